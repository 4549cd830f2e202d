#include "stages/colourMask.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "stages/Diode.h"

namespace {

// The mask value that thresholding between a template's bounds gives one HSV pixel.
int bandValue(const Diode& colour, const cv::Vec3b& hsv) {
    const cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(hsv[0], hsv[1], hsv[2]));
    cv::Mat mask;
    cv::inRange(pixel, colour.getHSVmin(), colour.getHSVmax(), mask);
    return mask.at<uchar>(0, 0);
}

struct BandCase {
    std::string colour;
    cv::Vec3b hsv;
    int expected;
};

const std::vector<BandCase> kBandCases = {
    {"blue", {25, 37, 91}, 255}, {"blue", {51, 137, 165}, 255}, {"blue", {24, 37, 91}, 0},
    {"blue", {51, 138, 165}, 0}, {"blue", {38, 36, 120}, 0},    {"blue", {38, 90, 166}, 0},
    {"red", {0, 0, 98}, 255},    {"red", {139, 31, 140}, 255},  {"red", {140, 0, 100}, 0},
    {"red", {10, 32, 100}, 0},   {"red", {10, 20, 97}, 0},      {"red", {10, 20, 141}, 0},
    {"Blue", {0, 0, 0}, 255},    {"Blue", {0, 0, 1}, 0},        {"Blue", {1, 0, 0}, 0},
};

TEST(ColourBand, BothEndsOfEveryChannelAreInclusive) {
    for (const BandCase& c : kBandCases) {
        SCOPED_TRACE(c.colour + " at HSV (" + std::to_string(c.hsv[0]) + ", " +
                     std::to_string(c.hsv[1]) + ", " + std::to_string(c.hsv[2]) + ")");
        EXPECT_EQ(bandValue(Diode(c.colour), c.hsv), c.expected);
    }
}

cv::Mat bgrFrom(const cv::Mat& hsv) {
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    return bgr;
}

// Saturated red discs on both sides of the hue circle's wrap, a green one, and dim red glow: a
// band from hue 170 round to 8 keeps exactly the two red discs, whichever side they lie on.
TEST(ColourBand, AHueLowerBoundAboveTheUpperWrapsAroundTheCircle) {
    cv::Mat hsv(60, 200, CV_8UC3, cv::Scalar(0, 0, 10));
    cv::circle(hsv, {30, 30}, 12, cv::Scalar(177, 230, 120), cv::FILLED);
    cv::circle(hsv, {30, 30}, 9, cv::Scalar(177, 230, 240), cv::FILLED);
    cv::circle(hsv, {80, 30}, 9, cv::Scalar(3, 230, 240), cv::FILLED);
    cv::circle(hsv, {130, 30}, 9, cv::Scalar(60, 230, 240), cv::FILLED);
    cv::circle(hsv, {175, 30}, 9, cv::Scalar(177, 100, 240), cv::FILLED);
    // The round trip through BGR is what a camera frame goes through.
    cv::Mat converted;
    cv::cvtColor(bgrFrom(hsv), converted, cv::COLOR_BGR2HSV);

    cv::Mat mask;
    cv::Mat scratch;
    const HsvBounds wrapping{cv::Scalar(170, 150, 150, 0), cv::Scalar(8, 256, 256, 0)};
    ASSERT_TRUE(hueWraps(wrapping));
    thresholdBand(converted, wrapping, mask, scratch);
    cv::Mat expected(hsv.size(), CV_8UC1, cv::Scalar(0));
    cv::circle(expected, {30, 30}, 9, cv::Scalar(255), cv::FILLED);
    cv::circle(expected, {80, 30}, 9, cv::Scalar(255), cv::FILLED);
    EXPECT_EQ(cv::countNonZero(mask != expected), 0);

    // A band that does not wrap is inRange itself.
    const HsvBounds plain{cv::Scalar(0, 150, 150, 0), cv::Scalar(8, 256, 256, 0)};
    cv::Mat reference;
    cv::inRange(converted, plain.lower, plain.upper, reference);
    thresholdBand(converted, plain, mask, scratch);
    EXPECT_EQ(cv::countNonZero(mask != reference), 0);
}

cv::Mat blankMask(int value = 0) { return cv::Mat(120, 160, CV_8UC1, cv::Scalar(value)); }

cv::Mat maskWith(const std::vector<cv::Rect>& blocks) {
    cv::Mat mask = blankMask();
    for (const cv::Rect& block : blocks) cv::rectangle(mask, block, cv::Scalar(255), cv::FILLED);
    return mask;
}

bool sameMask(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }

struct MorphCase {
    const char* name;
    std::vector<cv::Rect> before;
    std::vector<cv::Rect> after;
};

const std::vector<MorphCase> kMorphCases = {
    {"a 6 by 6 square vanishes", {{40, 40, 6, 6}}, {}},
    {"a 7 by 7 square moves by +2, +2", {{40, 40, 7, 7}}, {{42, 42, 7, 7}}},
    {"columns 100-111, rows 50-61 move to 102-113, 52-63",
     {{100, 50, 12, 12}},
     {{102, 52, 12, 12}}},
    {"a 7 by 6 block vanishes", {{40, 40, 7, 6}}, {}},
    {"a 6 pixel wide line vanishes however long", {{20, 10, 6, 100}, {10, 80, 140, 6}}, {}},
    {"a small blob beside a large one vanishes alone",
     {{20, 20, 30, 20}, {70, 20, 5, 5}},
     {{22, 22, 30, 20}}},
    // Outside the image counts as white for erosion and black for dilation, so a corner block
    // survives whole and gains the two pixels of shift on its inner sides.
    {"a 7 by 7 block in the top-left corner becomes 9 by 9", {{0, 0, 7, 7}}, {{0, 0, 9, 9}}},
};

TEST(Morph, RemovesWhatHoldsNoSevenBySevenBlockAndShiftsTheRest) {
    for (const MorphCase& c : kMorphCases) {
        SCOPED_TRACE(c.name);
        cv::Mat mask = maskWith(c.before);
        morph(mask);
        EXPECT_TRUE(sameMask(mask, maskWith(c.after)));
    }
}

TEST(Morph, UniformMasksStayAsTheyAre) {
    for (const int value : {0, 255}) {
        SCOPED_TRACE(value);
        cv::Mat mask = blankMask(value);
        morph(mask);
        EXPECT_TRUE(sameMask(mask, blankMask(value)));
    }
}

}  // namespace
