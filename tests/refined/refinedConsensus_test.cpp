#include "refined/refinedConsensus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using Indices = std::vector<int>;

// LEDs of radius 10 and light 1 at the points, each centre known to `sigma`.
std::vector<BarPoint> leds(const std::vector<cv::Point2d>& points, double sigma = 0.01) {
    std::vector<BarPoint> bar;
    for (const cv::Point2d& p : points) bar.push_back({p, sigma, 10, 1});
    return bar;
}

// Every case has one bar that more LEDs agree on than any other.
TEST(CoarseBar, FindsTheLineMostLedsAlikeAgreeOnSamplesIncluded) {
    struct Case {
        const char* name;
        std::vector<BarPoint> points;
        Indices expected;
    };
    std::vector<BarPoint> speckOnTheLine = leds({{0, 0}, {40, 0}, {80, 0}, {120, 0}, {60, 0.5}});
    speckOnTheLine[4].light = 0.05;
    speckOnTheLine[4].radius = 1.5;
    std::vector<BarPoint> brighter =
        leds({{0, 0}, {40, 0}, {80, 0}, {20, 50}, {60, 50}, {100, 50}});
    for (int i = 3; i < 6; ++i) brighter[i].light = 10;
    const std::vector<Case> cases = {
        {"three on a line and a stray",
         leds({{10, 10}, {38, 38.5}, {66, 66}, {120, 10}}),
         {0, 1, 2}},
        {"vertical",
         leds({{100.2, 10}, {300, 200}, {99.9, 60}, {100.1, 110}, {100, 160}}),
         {0, 2, 3, 4}},
        {"horizontal",
         leds({{10, 50.3}, {60, 50.1}, {110, 49.8}, {160, 50}, {135, 90}}),
         {0, 1, 2, 3}},
        // The gate is 0.3 of the LEDs' radius across the line: 2.9 px is in, 3.1 out.
        {"just within the gate",
         leds({{0, 100}, {40, 100}, {80, 100}, {120, 100}, {60, 102.9}}),
         {0, 1, 2, 3, 4}},
        {"just beyond the gate",
         leds({{0, 100}, {40, 100}, {80, 100}, {120, 100}, {60, 103.1}}),
         {0, 1, 2, 3}},
        // A speck is no LED of the bar, on the line or not; nor are LEDs ten times as bright.
        {"a speck on the line", speckOnTheLine, {0, 1, 2, 3}},
        {"two bars of different LEDs", brighter, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        std::srand(1);
        EXPECT_EQ(coarseBar(c.points), c.expected) << c.name;
    }
}

// With more pairs than iterations, pairs are drawn from rand(): the same seed repeats the choice
// and leaves rand() in the same state. With fewer, no number is drawn; fewer than three centres
// come back whole.
TEST(CoarseBar, DrawsOnlyWhenThereAreMorePairsThanIterations) {
    std::vector<cv::Point2d> points;
    cv::RNG rng(4);
    for (int i = 0; i < 8; ++i) points.emplace_back(40.0 * i, 100 + rng.uniform(-0.1, 0.1));
    for (int i = 0; i < 10; ++i)
        points.emplace_back(rng.uniform(0.0, 300.0), rng.uniform(150.0, 400.0));
    const std::vector<BarPoint> scattered = leds(points);
    const Indices bar = {0, 1, 2, 3, 4, 5, 6, 7};

    std::srand(99);
    const Indices drawn = coarseBar(scattered);
    const int after = std::rand();
    std::srand(99);
    EXPECT_EQ(coarseBar(scattered), drawn);
    EXPECT_EQ(std::rand(), after);
    EXPECT_EQ(drawn, bar);

    ConsensusOptions every;
    every.iterations = 18 * 17 / 2;
    std::srand(99);
    const int first = std::rand();
    std::srand(99);
    EXPECT_EQ(coarseBar(scattered, every), bar);
    EXPECT_EQ(std::rand(), first);

    for (const std::vector<BarPoint>& few :
         {std::vector<BarPoint>{}, leds({{5, 5}}), leds({{1, 2}, {3, 4}})}) {
        std::srand(99);
        EXPECT_EQ(coarseBar(few).size(), few.size());
        EXPECT_EQ(std::rand(), first);
    }
    // Centres that all coincide span no line.
    EXPECT_TRUE(coarseBar(leds({{4, 4}, {4, 4}, {4, 4}})).empty());
}

// The fine gate comes from the data: a centre 1 px off a bar whose others scatter by hundredths
// is left out, one among centres that all scatter by a pixel is kept; each centre is judged in
// its own sigma, so that an uncertain centre may lie further off.
TEST(TightenBar, GatesByTheMeasuredScatterAndEachCentresSigma) {
    const std::vector<cv::Point2d> tight = {{0, 0.01},  {40, -0.01},   {80, 0.005},
                                            {120, 1.0}, {160, -0.005}, {200, 0.0}};
    EXPECT_EQ(tightenBar(leds(tight), {0, 1, 2, 3, 4, 5}), (Indices{0, 1, 2, 4, 5}));

    const std::vector<cv::Point2d> loose = {{0, 0.9},   {40, -1.1},  {80, 0.8},
                                            {120, 1.0}, {160, -1.2}, {200, 0.7}};
    EXPECT_EQ(tightenBar(leds(loose), {0, 1, 2, 3, 4, 5}), (Indices{0, 1, 2, 3, 4, 5}));

    std::vector<BarPoint> uncertain = leds(tight);
    uncertain[3].sigma = 0.5;
    EXPECT_EQ(tightenBar(uncertain, {0, 1, 2, 3, 4, 5}), (Indices{0, 1, 2, 3, 4, 5}));

    // Only members of the bar are judged, and three of them leave nothing to judge by.
    EXPECT_EQ(tightenBar(leds(tight), {0, 2, 3}), (Indices{0, 2, 3}));
    EXPECT_EQ(tightenBar(leds(tight), {1, 4}), (Indices{1, 4}));
}

}  // namespace
