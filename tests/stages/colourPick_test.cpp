#include "stages/colourPick.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

cv::Vec3b bgrOf(int hue, int saturation, int value) {
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(hue, saturation, value));
    cv::cvtColor(pixel, pixel, cv::COLOR_HSV2BGR);
    return pixel.at<cv::Vec3b>(0, 0);
}

// A dark frame with an LED: a disc whose rings from the centre out run through `hues`, with
// saturation and value falling towards its rim.
cv::Mat frameWithLed(cv::Point centre, const std::vector<int>& hues) {
    cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(12, 10, 14));
    const int rings = static_cast<int>(hues.size());
    for (int i = 0; i < rings; ++i) {
        const cv::Vec3b colour = bgrOf(hues[i], 240 - 10 * i, 250 - 10 * i);
        cv::circle(frame, centre, 3 * (rings - i), cv::Scalar(colour[0], colour[1], colour[2]), -1);
    }
    return frame;
}

std::vector<int> everyFifthHue() {
    std::vector<int> hues;
    for (int hue = 0; hue < 180; hue += 5) hues.push_back(hue);
    return hues;
}

TEST(BoundsOfPixels, TakeTheShortestArcRoundTheHueCircle) {
    ColourPickOptions options;
    options.hueMargin = 2;
    const struct {
        const char* name;
        std::vector<int> hues;
        int lower;
        int upper;
    } cases[] = {
        {"plain", {100, 110, 120}, 98, 122},
        // Red across 0: 178, 179, 0 … 3 is an arc of 6, not one of 176.
        {"wrapping", {178, 179, 0, 1, 3}, 176, 5},
        // The margin alone carries the arc past 0.
        {"margin wraps", {1, 5}, 179, 7},
        {"one hue", {60}, 58, 62},
        // Spread evenly, the gaps are all 44 long: the arc leaves out the first of them.
        {"spread", {0, 45, 90, 135}, 43, 2},
        // With gaps no longer than the margins, every hue goes through.
        {"everywhere", everyFifthHue(), 0, 180},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cv::Vec3b> pixels;
        for (int hue : c.hues) pixels.emplace_back(hue, 200, 220);
        const HsvBounds bounds = boundsOfPixels(pixels, options);
        EXPECT_EQ(bounds.lower[0], c.lower);
        EXPECT_EQ(bounds.upper[0], c.upper);
    }
}

TEST(BoundsOfPixels, SaturationAndValueFromALowPercentileLessTheMargin) {
    ColourPickOptions options;
    options.lowPercentile = 10;
    options.saturationMargin = 20;
    options.valueMargin = 5;
    // 100 pixels with saturations 101 … 200 and values 200 … 101, and a few dark strays, which
    // the percentile leaves out.
    std::vector<cv::Vec3b> pixels;
    for (int i = 1; i <= 100; ++i) pixels.emplace_back(30, 100 + i, 201 - i);
    for (int i = 0; i < 3; ++i) pixels.emplace_back(30, 2, 3);
    const HsvBounds bounds = boundsOfPixels(pixels, options);
    EXPECT_NEAR(bounds.lower[1], 108 - 20, 1);
    EXPECT_NEAR(bounds.lower[2], 108 - 5, 1);
    EXPECT_EQ(bounds.upper[1], 256);
    EXPECT_EQ(bounds.upper[2], 256);
    // The margin never takes a bound below 0.
    options.saturationMargin = 250;
    EXPECT_EQ(boundsOfPixels(pixels, options).lower[1], 0);
}

// A red LED whose hues straddle 0 (178 at the centre out to 3 at the rim), beside a blue one:
// a click anywhere on it gives a wrapping band that lets the whole red LED through and
// nothing of the blue one or the background.
TEST(PickColour, TakesTheLedUnderTheClick) {
    cv::Mat frame = frameWithLed({50, 60}, {178, 179, 0, 1, 2, 3});
    const cv::Mat blue = frameWithLed({120, 60}, {118, 120, 122});
    blue(cv::Rect(100, 0, 60, 120)).copyTo(frame(cv::Rect(100, 0, 60, 120)));
    for (const cv::Point click : {cv::Point(50, 60), cv::Point(62, 60), cv::Point(50, 45)}) {
        SCOPED_TRACE(cv::format("click at %d,%d", click.x, click.y));
        const ColourPick pick = pickColour(frame, click);
        ASSERT_TRUE(pick.success) << pick.reason;
        EXPECT_TRUE(hueWraps(pick.bounds));
        EXPECT_GE(pick.bounds.lower[0], 170);
        EXPECT_LE(pick.bounds.upper[0], 10);
        cv::Mat hsv;
        cv::Mat mask;
        cv::Mat scratch;
        cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
        thresholdBand(hsv, pick.bounds, mask, scratch);
        cv::Mat led = cv::Mat::zeros(frame.size(), CV_8UC1);
        cv::circle(led, {50, 60}, 18, cv::Scalar(255), -1);
        EXPECT_EQ(cv::countNonZero(mask != led), 0);
        EXPECT_EQ(pick.box, cv::Rect(32, 42, 37, 37));
    }
}

TEST(PickColour, RefusesAClickOffTheFrameOrOnTheDarkBackground) {
    const cv::Mat frame = frameWithLed({50, 60}, {60, 61});
    for (const cv::Point click : {cv::Point(-1, 5), cv::Point(160, 5), cv::Point(140, 100)}) {
        const ColourPick pick = pickColour(frame, click);
        EXPECT_FALSE(pick.success);
        EXPECT_FALSE(pick.reason.empty());
    }
}

// A click on a large area of one colour takes no more of it than lies within reach.
TEST(PickColour, StaysWithinItsReach) {
    const cv::Mat frame(400, 400, CV_8UC3, cv::Scalar(bgrOf(60, 200, 200)));
    ColourPickOptions options;
    options.maxRadius = 20;
    const ColourPick pick = pickColour(frame, {200, 200}, options);
    ASSERT_TRUE(pick.success);
    EXPECT_EQ(pick.pixels, 41 * 41);
}

}  // namespace
