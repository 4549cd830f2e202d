#include "refined/refinedEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "frame/lineValidity.h"
#include "packed/colourClassifier.h"
#include "stages/Diode.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Vec3b hsvColour(int h, int s, int v) {
    cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(h, s, v));
    cv::cvtColor(pixel, pixel, cv::COLOR_HSV2BGR);
    return pixel.at<cv::Vec3b>(0, 0);
}

// The middles of the "red" and "blue" presets' bands.
const cv::Vec3b kRed = hsvColour(70, 16, 119);
const cv::Vec3b kBlue = hsvColour(38, 87, 128);

// Every pixel whose centre lies within `radius` of `centre`.
void drawDisc(cv::Mat& frame, cv::Point2d centre, double radius, const cv::Vec3b& colour) {
    for (int y = cvFloor(centre.y - radius); y <= cvCeil(centre.y + radius); ++y) {
        for (int x = cvFloor(centre.x - radius); x <= cvCeil(centre.x + radius); ++x) {
            if (x < 0 || y < 0 || x >= frame.cols || y >= frame.rows) continue;
            if (std::hypot(x - centre.x, y - centre.y) <= radius)
                frame.at<cv::Vec3b>(y, x) = colour;
        }
    }
}

// How far two line directions in degrees are apart, 180 degrees being the same line.
double angleOff(double degrees, double expected) { return std::remainder(degrees - expected, 180); }

cv::Point2d unit(double degrees) {
    return {std::cos(degrees * kPi / 180), std::sin(degrees * kPi / 180)};
}

// LEDs of radius 10 every 40 px along the direction at `degrees` through `centre`.
std::vector<cv::Point2d> barLeds(cv::Point2d centre, double degrees, int leds) {
    std::vector<cv::Point2d> points;
    for (int i = 0; i < leds; ++i)
        points.push_back(centre + unit(degrees) * (40 * (i - (leds - 1) / 2.0)));
    return points;
}

// A dark frame to draw LEDs on, run through the refined estimator as a frame is: both bands
// classified from it, the presets' channel weights.
struct Frame {
    cv::Mat image = cv::Mat(480, 640, CV_8UC3, cv::Scalar(20, 20, 20));
    void leds(const std::vector<cv::Point2d>& centres, const cv::Vec3b& colour,
              double radius = 10) {
        for (const cv::Point2d& c : centres) drawDisc(image, c, radius, colour);
    }
};

RefinedFrame run(RefinedState& state, const Frame& frame, const RefinedOptions& options = {}) {
    const Diode red("red");
    const Diode blue("blue");
    const HsvBounds redBounds{red.getHSVmin(), red.getHSVmax()};
    const HsvBounds blueBounds{blue.getHSVmin(), blue.getHSVmax()};
    ColourClassifier classifier;
    classifier.prepare(redBounds, blueBounds);
    BitMask redBand, blueBand;
    classifier.classify(frame.image, redBand, blueBand);
    cv::Mat cameraOut = frame.image.clone();
    return refineFrame(state, {&redBand, bandChannelWeights(redBounds), "red"},
                       {&blueBand, bandChannelWeights(blueBounds), "blue"}, cameraOut, options);
}

// The exact estimator's line y = slope * x + intercept cannot hold the vertical bar at all.
TEST(RefineFrame, TracksAVerticalAndAHorizontalBar) {
    Frame frame;
    frame.leds(barLeds({200.3, 250.6}, 90, 6), kRed);
    frame.leds(barLeds({200.3, 250.6}, 0, 4), kBlue);
    RefinedState state;
    const RefinedFrame refined = run(state, frame);
    ASSERT_TRUE(refined.red.found && refined.red.fitted);
    ASSERT_TRUE(refined.blue.found && refined.blue.fitted);
    EXPECT_EQ(refined.red.centres.size(), 6u);
    EXPECT_EQ(refined.red.inliers.size(), 6u);
    EXPECT_NEAR(angleOff(refined.lineRed->angle, 90), 0, 0.02);
    EXPECT_NEAR(angleOff(refined.lineBlue->angle, 0), 0, 0.02);
    EXPECT_LT(refined.lineRed->rms, 0.05);
    // The red line was stored before blue's of this frame.
    EXPECT_FALSE(refined.red.crossingUpdated);
    EXPECT_TRUE(refined.blue.crossingUpdated);
    ASSERT_TRUE(refined.crossing.found);
    EXPECT_NEAR(refined.crossing.point.x, 200.3, 0.05);
    EXPECT_NEAR(refined.crossing.point.y, 250.6, 0.05);
    EXPECT_LT(refined.crossing.sigma, 0.1);
    EXPECT_EQ(refined.intersection, cv::Point(200, 251));
}

TEST(RefineFrame, NearlyParallelBarsHaveNoCrossing) {
    Frame frame;
    frame.leds(barLeds({320, 150}, 10, 5), kRed);
    frame.leds(barLeds({320, 300}, 13, 5), kBlue);
    RefinedState state;
    const RefinedFrame refined = run(state, frame);
    EXPECT_TRUE(refined.red.fitted && refined.blue.fitted);
    EXPECT_FALSE(refined.blue.crossingUpdated);
    EXPECT_FALSE(refined.crossing.found);
    EXPECT_EQ(refined.intersection, cv::Point(0, 0));
    ValidityTracker validity;
    EXPECT_FALSE(validity.update(refined).intersectionValid);
}

// A colour not found keeps its line, a colour found without a proper line loses it; but a
// crossing comes only from two lines of this frame, unless the options allow older ones.
TEST(RefineFrame, KeepsLinesButNeverCrossesAStaleOne) {
    const cv::Point2d hub(300, 200);
    Frame both;
    both.leds(barLeds(hub, 30, 5), kRed);
    both.leds(barLeds(hub, 120, 5), kBlue);
    Frame redOnly;
    redOnly.leds(barLeds(hub + unit(30) * 20, 30, 5), kRed);
    Frame twoRedAndBlue;
    twoRedAndBlue.leds(barLeds(hub, 30, 2), kRed);
    twoRedAndBlue.leds(barLeds(hub, 120, 5), kBlue);

    RefinedState state;
    RefinedFrame refined = run(state, both);
    ASSERT_TRUE(refined.crossing.found);
    EXPECT_NEAR(refined.crossing.point.x, 300, 0.05);

    // Blue is gone: its line is kept, one frame old, and crosses nothing.
    refined = run(state, redOnly);
    EXPECT_FALSE(refined.blue.found);
    ASSERT_TRUE(refined.lineBlue);
    EXPECT_NEAR(angleOff(refined.lineBlue->angle, -60), 0, 0.05);
    EXPECT_EQ(state.blueAge, 1);
    EXPECT_TRUE(refined.red.fitted);
    EXPECT_FALSE(refined.red.crossingUpdated);
    EXPECT_FALSE(refined.crossing.found);
    EXPECT_EQ(refined.intersection, cv::Point(300, 200));

    // Neither colour: still no crossing, both lines older.
    refined = run(state, Frame{});
    EXPECT_FALSE(refined.red.found || refined.blue.found);
    EXPECT_FALSE(refined.crossing.found);
    EXPECT_EQ(state.redAge, 1);
    EXPECT_EQ(state.blueAge, 2);

    // Two red LEDs give no proper line: red loses its line.
    refined = run(state, twoRedAndBlue);
    EXPECT_TRUE(refined.red.found);
    EXPECT_FALSE(refined.red.fitted);
    EXPECT_FALSE(refined.lineRed);
    EXPECT_TRUE(refined.blue.fitted);
    EXPECT_FALSE(refined.crossing.found);

    // With lines of the frame before allowed, the stored blue line crosses the new red one.
    RefinedOptions older;
    older.maxLineAge = 1;
    RefinedState kept;
    run(kept, both, older);
    refined = run(kept, redOnly, older);
    EXPECT_TRUE(refined.red.crossingUpdated);
    ASSERT_TRUE(refined.crossing.found);
    // Moved along its own line, the red bar still crosses blue at the same point.
    EXPECT_NEAR(refined.crossing.point.x, 300, 0.05);
    EXPECT_NEAR(refined.crossing.point.y, 200, 0.05);
}

// A stray blob off the bar is drawn but left out of the line; so are a half-covered LED and a
// speck on the bar, whose centres the bar's other LEDs disown; an LED the frame's edge cuts gives
// no centre at all.
TEST(RefineFrame, LeavesOutStraysDamagedLedsAndLedsAtTheEdge) {
    Frame frame;
    const std::vector<cv::Point2d> bar = barLeds({300, 250}, 20, 5);
    frame.leds(bar, kRed);
    frame.leds({{500, 60}}, kRed);
    // Half of the second LED covered by a dark body whose edge runs through its centre.
    const cv::Point2d covered = bar[1];
    for (int y = cvFloor(covered.y) - 12; y <= cvCeil(covered.y) + 12; ++y) {
        for (int x = cvFloor(covered.x) - 12; x <= cvCeil(covered.x) + 12; ++x) {
            if ((cv::Point2d(x, y) - covered).dot(unit(65)) > 0) {
                frame.image.at<cv::Vec3b>(y, x) = cv::Vec3b(20, 20, 20);
            }
        }
    }
    // A 3 by 3 speck on the line between the last two LEDs.
    frame.leds({(bar[3] + bar[4]) * 0.5}, kRed, 1.5);
    // An LED half beyond the left edge.
    frame.leds({{3, 400}}, kRed);
    RefinedState state;
    const RefinedFrame refined = run(state, frame);
    ASSERT_TRUE(refined.red.found);
    ASSERT_EQ(refined.red.centres.size(), 7u);
    for (const cv::Point2d& c : refined.red.centres) EXPECT_GT(c.x, 20);
    ASSERT_EQ(refined.red.inliers.size(), 4u);
    for (const int i : refined.red.inliers) {
        const cv::Point2d c = refined.red.centres[i];
        EXPECT_TRUE(cv::norm(c - bar[0]) < 0.1 || cv::norm(c - bar[2]) < 0.1 ||
                    cv::norm(c - bar[3]) < 0.1 || cv::norm(c - bar[4]) < 0.1)
            << c;
    }
    EXPECT_NEAR(angleOff(refined.lineRed->angle, 20), 0, 0.05);
}

// LEDs of 2 px radius are found, and with no more pairs of centres than the consensus's
// iterations no number is drawn from rand().
TEST(RefineFrame, FindsSmallLedsWithoutDrawing) {
    Frame frame;
    frame.leds(barLeds({320, 240}, 35, 6), kRed, 2);
    frame.leds(barLeds({320, 240}, 115, 6), kBlue, 2);
    std::srand(5);
    const int next = std::rand();
    std::srand(5);
    RefinedState state;
    const RefinedFrame refined = run(state, frame);
    EXPECT_EQ(std::rand(), next);
    EXPECT_EQ(refined.red.inliers.size(), 6u);
    EXPECT_EQ(refined.blue.inliers.size(), 6u);
    ASSERT_TRUE(refined.crossing.found);
    EXPECT_NEAR(refined.crossing.point.x, 320, 0.1);
    EXPECT_NEAR(refined.crossing.point.y, 240, 0.1);
}

// A band of more blobs than the options allow finds nothing, as the exact detection gives up on
// a busy mask.
TEST(RefineFrame, ABusyBandFindsNothing) {
    Frame frame;
    std::vector<cv::Point2d> specks;
    for (int i = 0; i < 70; ++i) specks.emplace_back(20 + 8 * (i % 10) * 1.0, 20 + 8 * (i / 10));
    frame.leds(specks, kBlue, 1.5);
    frame.leds(barLeds({400, 300}, 0, 5), kRed);
    RefinedState state;
    const RefinedFrame refined = run(state, frame);
    EXPECT_FALSE(refined.blue.found);
    EXPECT_TRUE(refined.red.fitted);
}

}  // namespace
