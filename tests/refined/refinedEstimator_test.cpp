#include "refined/refinedEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "frame/lineValidity.h"
#include "stages/colourMask.h"
#include "testSupport.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// One colour's band mask and its detection, as a frame gives them: LEDs as discs of radius 10
// every 40 px along the direction at `degrees` through `centre`.
struct Colour {
    cv::Mat band = cv::Mat::zeros(480, 640, CV_8UC1);
    MarkerDetection detection;
};

Colour bar(cv::Point2d centre, double degrees, int leds, const std::string& type) {
    Colour colour;
    const cv::Point2d along(std::cos(degrees * kPi / 180), std::sin(degrees * kPi / 180));
    for (int i = 0; i < leds; ++i) {
        const cv::Point2d at = centre + along * (40 * (i - (leds - 1) / 2.0));
        fillDisc(colour.band, at, 10, 255);
    }
    cv::Mat cleaned = colour.band.clone();
    morph(cleaned);
    colour.detection = detectMarkers(cleaned, type);
    return colour;
}

Colour none(const std::string& type) { return bar({0, 0}, 0, 0, type); }

RefinedFrame run(RefinedState& state, const Colour& red, const Colour& blue) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(0, 0, 0));
    BitMask redBand;
    BitMask blueBand;
    packMask(red.band, redBand);
    packMask(blue.band, blueBand);
    return refineFrame(state, redBand, red.detection, blueBand, blue.detection, frame);
}

// The exact estimator's line y = slope * x + intercept cannot hold the vertical bar at all.
TEST(RefineFrame, TracksAVerticalAndAHorizontalBar) {
    std::srand(1);
    RefinedState state;
    const RefinedFrame frame =
        run(state, bar({200.3, 250.6}, 90, 6, "red"), bar({200.3, 250.6}, 0, 5, "blue"));
    ASSERT_TRUE(frame.red.found && frame.red.fitted);
    ASSERT_TRUE(frame.blue.found && frame.blue.fitted);
    EXPECT_EQ(frame.red.centres.size(), 6u);
    EXPECT_EQ(frame.red.inliers.size(), 6u);
    EXPECT_NEAR(frame.lineRed->angle, 90, 0.02);
    EXPECT_NEAR(frame.lineBlue->angle, 0, 0.02);
    EXPECT_LT(frame.lineRed->rms, 0.05);
    // The red line was stored while blue had none yet.
    EXPECT_FALSE(frame.red.crossingUpdated);
    EXPECT_TRUE(frame.blue.crossingUpdated);
    ASSERT_TRUE(frame.crossing.found);
    EXPECT_NEAR(frame.crossing.point.x, 200.3, 0.05);
    EXPECT_NEAR(frame.crossing.point.y, 250.6, 0.05);
    EXPECT_LT(frame.crossing.sigma, 0.1);
    EXPECT_EQ(frame.intersection, cv::Point(200, 251));
}

TEST(RefineFrame, NearlyParallelBarsHaveNoCrossing) {
    std::srand(1);
    RefinedState state;
    const RefinedFrame frame =
        run(state, bar({320, 150}, 10, 5, "red"), bar({320, 300}, 13, 5, "blue"));
    EXPECT_TRUE(frame.red.fitted && frame.blue.fitted);
    EXPECT_FALSE(frame.blue.crossingUpdated);
    EXPECT_FALSE(frame.crossing.found);
    EXPECT_EQ(frame.intersection, cv::Point(0, 0));
    ValidityTracker validity;
    EXPECT_FALSE(validity.update(frame).intersectionValid);
}

// Lines and crossing persist as the exact estimator's do: a colour not found keeps its line, a
// colour found without a proper line loses it, and the crossing follows the stored lines.
TEST(RefineFrame, KeepsLinesAndCrossingFromFrameToFrame) {
    std::srand(1);
    RefinedState state;
    ValidityTracker validity;
    RefinedFrame frame = run(state, bar({300, 200}, 30, 5, "red"), bar({300, 200}, 120, 5, "blue"));
    EXPECT_TRUE(validity.update(frame).intersectionValid);
    EXPECT_NEAR(frame.crossing.point.x, 300, 0.05);

    // Blue is not seen; red moves: the new red line crosses the stored blue one.
    frame = run(state, bar({320, 200 + 20 * std::tan(30 * kPi / 180)}, 30, 5, "red"), none("blue"));
    EXPECT_FALSE(frame.blue.found);
    ASSERT_TRUE(frame.lineBlue);
    EXPECT_NEAR(frame.lineBlue->angle, -60, 0.05);
    EXPECT_TRUE(frame.red.crossingUpdated);
    const FrameValidity kept = validity.update(frame);
    EXPECT_TRUE(kept.intersectionValid);
    EXPECT_EQ(kept.blue.age, 1);
    // Moved along its own line, the red bar still crosses blue at the same point.
    EXPECT_NEAR(frame.crossing.point.x, 300, 0.05);
    EXPECT_NEAR(frame.crossing.point.y, 200, 0.05);

    // Two red LEDs give no proper line: red loses its line and the crossing goes, while the
    // intersection keeps the last crossing that existed.
    frame = run(state, bar({300, 200}, 30, 2, "red"), bar({300, 200}, 120, 5, "blue"));
    EXPECT_TRUE(frame.red.found);
    EXPECT_FALSE(frame.red.fitted);
    EXPECT_FALSE(frame.lineRed);
    EXPECT_FALSE(frame.crossing.found);
    EXPECT_EQ(frame.intersection, cv::Point(300, 200));
    const FrameValidity lost = validity.update(frame);
    EXPECT_FALSE(lost.intersectionValid);
    EXPECT_FALSE(lost.red.age);

    // Three LEDs on a line are enough for a proper line: every one of them counts.
    frame = run(state, bar({300, 200}, 30, 3, "red"), none("blue"));
    EXPECT_TRUE(frame.red.fitted);
    EXPECT_EQ(frame.red.inliers.size(), 3u);
    EXPECT_TRUE(frame.crossing.found);
}

// Every blob the detection accepted counts, also when the walk's last contour was too small and
// its success flag is false; a stray blob off the bar is drawn but left out of the line.
TEST(RefineFrame, UsesEveryAcceptedBlobAndLeavesOutStrays) {
    std::srand(1);
    Colour red = bar({300, 250}, 20, 5, "red");
    fillDisc(red.band, {500, 60}, 10, 255);
    // A 9 by 9 block survives the clean-up but is too small; the walk visits it last.
    cv::rectangle(red.band, cv::Rect(100, 20, 9, 9), 255, cv::FILLED);
    cv::Mat cleaned = red.band.clone();
    morph(cleaned);
    red.detection = detectMarkers(cleaned, "red");
    ASSERT_FALSE(red.detection.objectFound);
    RefinedState state;
    const RefinedFrame frame = run(state, red, none("blue"));
    ASSERT_TRUE(frame.red.found);
    EXPECT_EQ(frame.red.centres.size(), 6u);
    EXPECT_EQ(frame.red.inliers.size(), 5u);
    EXPECT_NEAR(frame.lineRed->angle, 20, 0.05);
}

}  // namespace
