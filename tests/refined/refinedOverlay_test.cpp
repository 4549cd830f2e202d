#include "refined/refinedOverlay.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace {

cv::Mat blackFrame() { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)); }

// The intensity-weighted mean column of one channel over the given rows.
double meanColumn(const cv::Mat& frame, int channel, int firstRow, int lastRow) {
    double sum = 0, weight = 0;
    for (int y = firstRow; y <= lastRow; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const double w = frame.at<cv::Vec3b>(y, x)[channel];
            sum += w * x;
            weight += w;
        }
    }
    return sum / weight;
}

TEST(ClipLine, KeepsThePartOfALineInsideTheArea) {
    const cv::Rect2d area(-1, -1, 641, 481);
    struct Case {
        cv::Point2d point, direction;
        bool inside;
        cv::Point2d from, to;
    };
    const Case cases[] = {
        {{100.5, 7}, {0, 1}, true, {100.5, -1}, {100.5, 480}},
        {{3, 240.25}, {1, 0}, true, {-1, 240.25}, {640, 240.25}},
        {{0, 0}, {1, 1}, true, {-1, -1}, {480, 480}},
        // A point far outside along a line that crosses the frame: no huge coordinate survives.
        {{1e12, 1e12 + 5}, {-1, -1}, true, {475, 480}, {-1, 4}},
        {{700, 0}, {0, 1}, false, {}, {}},
        {{0, -5}, {1, 0}, false, {}, {}},
        {{10, 10}, {0, 0}, false, {}, {}},
    };
    for (const Case& c : cases) {
        cv::Point2d from, to;
        ASSERT_EQ(clipLine(c.point, c.direction, area, from, to), c.inside) << c.point;
        if (!c.inside) continue;
        // Either order of the end points will do.
        if (cv::norm(from - c.from) > cv::norm(to - c.from)) std::swap(from, to);
        EXPECT_NEAR(cv::norm(from - c.from), 0, 1e-3) << c.point << " " << from;
        EXPECT_NEAR(cv::norm(to - c.to), 0, 1e-3) << c.point << " " << to;
    }
}

// A vertical line is drawn as one, top to bottom, where its fractional x says.
TEST(RefinedOverlay, DrawsAVerticalLineAtItsSubPixelPosition) {
    cv::Mat frame = blackFrame();
    drawFittedLine(orthogonalFit({{100.5, 30}, {100.5, 200}, {100.5, 400}}), frame);
    for (const int y : {0, 240, 479}) {
        EXPECT_GT(frame.at<cv::Vec3b>(y, 100)[1], 0) << y;
        EXPECT_GT(frame.at<cv::Vec3b>(y, 101)[1], 0) << y;
        EXPECT_EQ(frame.at<cv::Vec3b>(y, 97)[1], 0) << y;
        EXPECT_EQ(frame.at<cv::Vec3b>(y, 104)[1], 0) << y;
    }
    EXPECT_NEAR(meanColumn(frame, 1, 0, 479), 100.5, 0.05);

    cv::Mat untouched = blackFrame();
    drawFittedLine(LineFit{}, untouched);
    EXPECT_EQ(cv::countNonZero(untouched.reshape(1)), 0);
}

// The circle around a centre follows the centre's fraction, not a truncated pixel: drawn without
// anti-aliasing, to keep the overlay cheap, it moves with it to within a quarter of a pixel. Its
// upper half is clear of the texts, which sit 20 px above and below.
TEST(RefinedOverlay, DrawsCentresAtTheirSubPixelPositions) {
    double previous = 0;
    for (const double x : {50.0, 50.25, 50.5, 50.75}) {
        cv::Mat frame = blackFrame();
        drawCentres({{x, 60.0}}, "red", frame);
        const double column = meanColumn(frame, 2, 48, 60);
        EXPECT_NEAR(column, x, 0.25) << x;
        EXPECT_GT(column, previous) << x;
        previous = column;
    }
    cv::Mat blue = blackFrame();
    drawCentres({{300.5, 200.5}}, "blue", blue);
    cv::Mat channels[3];
    cv::split(blue, channels);
    EXPECT_GT(cv::countNonZero(channels[0]), 0);
    EXPECT_EQ(cv::countNonZero(channels[2]), 0);
}

TEST(RefinedOverlay, DrawsACrossingOnlyWhereOneShows) {
    cv::Mat frame = blackFrame();
    Crossing crossing;
    crossing.point = {320.5, 240.5};
    crossing.sigma = 0.05;
    drawCrossing(crossing, frame);
    EXPECT_EQ(cv::countNonZero(frame.reshape(1)), 0) << "drawn without a crossing";

    crossing.found = true;
    drawCrossing(crossing, frame);
    EXPECT_NEAR(meanColumn(frame, 1, 228, 240), 320.5, 0.05);

    for (const cv::Point2d far : {cv::Point2d(1e9, 240), cv::Point2d(320, -2e9)}) {
        cv::Mat empty = blackFrame();
        crossing.point = far;
        drawCrossing(crossing, empty);
        EXPECT_EQ(cv::countNonZero(empty.reshape(1)), 0) << far;
    }
}

}  // namespace
