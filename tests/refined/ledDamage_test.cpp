#include "refined/ledDamage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Indices = std::vector<int>;

// A bar of LEDs 40 px apart; each LED of radius `radii[i]` with the light and the moments of a
// whole disc of that radius, or as the case changes them.
struct Bar {
    std::vector<cv::Point2d> centres;
    std::vector<LedMeasure> leds;
};

Bar wholeBar(const std::vector<double>& radii) {
    Bar bar;
    for (std::size_t i = 0; i < radii.size(); ++i) {
        bar.centres.emplace_back(100 + 40.0 * i, 200 + 10.0 * i);
        LedMeasure led;
        led.ok = true;
        led.light = 1000 * radii[i] * radii[i];
        led.major = led.minor = radii[i] * radii[i] / 4;
        bar.leds.push_back(led);
    }
    return bar;
}

Indices all(const Bar& bar) {
    Indices indices;
    for (std::size_t i = 0; i < bar.leds.size(); ++i) indices.push_back(static_cast<int>(i));
    return indices;
}

TEST(WholeLeds, LeavesOutLedsUnlikeTheirBar) {
    struct Case {
        const char* name;
        Bar bar;
        Indices expected;
    };
    Bar halfCovered = wholeBar({10, 10, 10, 10, 10, 10});
    halfCovered.leds[2].light *= 0.5;
    halfCovered.leds[2].minor = 0.07 * 100;
    Bar withSpeck = wholeBar({10, 10, 10, 10, 10});
    withSpeck.leds[4].light *= 1.3;
    Bar sliver = wholeBar({9, 9, 9, 9});
    sliver.leds[0].minor *= 0.5;
    Bar twoMerged = wholeBar({10, 10, 10, 10, 10});
    twoMerged.leds[0].light *= 2;
    twoMerged.leds[0].major *= 4;
    const std::vector<Case> cases = {
        {"whole", wholeBar({10, 10, 10, 10, 10, 10}), {0, 1, 2, 3, 4, 5}},
        // Perspective: the LEDs grow along the bar, by half from one end to the other.
        {"growing along the bar", wholeBar({8, 8.8, 9.6, 10.4, 11.2, 12}), {0, 1, 2, 3, 4, 5}},
        {"half covered", halfCovered, {0, 1, 3, 4, 5}},
        {"merged with a speck", withSpeck, {0, 1, 2, 3}},
        {"a sliver", sliver, {1, 2, 3}},
        {"two LEDs as one", twoMerged, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wholeLeds(c.bar.centres, c.bar.leds, all(c.bar)), c.expected) << c.name;
    }
}

// Three LEDs are compared with their median; fewer are not compared at all; only the bar's
// members are judged.
TEST(WholeLeds, FewLedsAndMembersOnly) {
    Bar three = wholeBar({10, 10, 10});
    three.leds[1].light *= 0.6;
    EXPECT_EQ(wholeLeds(three.centres, three.leds, {0, 1, 2}), (Indices{0, 2}));
    EXPECT_EQ(wholeLeds(three.centres, three.leds, {0, 1}), (Indices{0, 1}));
    Bar others = wholeBar({10, 10, 10, 10, 3});
    EXPECT_EQ(wholeLeds(others.centres, others.leds, {0, 1, 2, 3}), (Indices{0, 1, 2, 3}));
}

}  // namespace
