#include "stages/overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "stages/lineModel.h"
#include "testSupport.h"

namespace {

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const cv::Scalar kBlue(255, 0, 0, 0);
const cv::Scalar kRed(0, 0, 255, 0);
const cv::Scalar kGreen(0, 255, 0, 0);

cv::Mat blackFrame() { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)); }

bool sameImage(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF) == 0; }

bool allBlack(const cv::Mat& frame) { return sameImage(frame, blackFrame()); }

cv::Vec3b colourOf(const cv::Scalar& s) {
    return cv::Vec3b(static_cast<uchar>(s[0]), static_cast<uchar>(s[1]), static_cast<uchar>(s[2]));
}

cv::Vec3b at(const cv::Mat& frame, int x, int y) { return frame.at<cv::Vec3b>(y, x); }

Diode marker(int x, int y, const std::string& type) {
    Diode d;
    d.setXPos(x);
    d.setYPos(y);
    d.setType(type);
    return d;
}

// The reference drawing of one text, as the overlay tables give it.
void text(cv::Mat& frame, const std::string& s, cv::Point origin, const cv::Scalar& colour) {
    cv::putText(frame, s, origin, cv::FONT_HERSHEY_PLAIN, 1.0, colour, 1, 8, false);
}

TEST(IntToString, WritesPlainDecimal) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "0"},
        {7, "7"},
        {312, "312"},
        {-15, "-15"},
        {1000000, "1000000"},
        {kIntMax, "2147483647"},
        {kIntMin, "-2147483648"},
    };
    for (const auto& c : cases) EXPECT_EQ(intToString(c.first), c.second);
}

TEST(DrawMarkers, EmptyListDrawsNothing) {
    cv::Mat frame = blackFrame();
    drawToVideo(std::vector<Diode>{}, frame);
    EXPECT_TRUE(allBlack(frame));
}

TEST(DrawMarkers, OnlyTheLabelBlueDrawsInBlue) {
    const std::vector<std::pair<std::string, cv::Scalar>> cases = {
        {"blue", kBlue}, {"red", kRed},   {"", kRed},
        {"Blue", kRed},  {"blue ", kRed}, {"green", kRed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("label \"" + c.first + "\"");
        cv::Mat frame = blackFrame();
        drawToVideo({marker(100, 100, c.first)}, frame);
        // A thin ring of radius 10 around an untouched centre.
        for (const cv::Point p :
             {cv::Point(110, 100), cv::Point(90, 100), cv::Point(100, 110), cv::Point(100, 90)}) {
            EXPECT_EQ(at(frame, p.x, p.y), colourOf(c.second));
        }
        EXPECT_EQ(at(frame, 100, 100), cv::Vec3b(0, 0, 0));
        EXPECT_EQ(at(frame, 104, 100), cv::Vec3b(0, 0, 0));
    }
}

TEST(DrawMarkers, CircleCoordinatesBelowAndLabelAbove) {
    cv::Mat frame = blackFrame();
    drawToVideo({marker(312, 47, "blue")}, frame);
    cv::Mat expected = blackFrame();
    cv::circle(expected, cv::Point(312, 47), 10, kBlue, 1, 8, 0);
    text(expected, "312 , 47", cv::Point(312, 67), kBlue);
    text(expected, "blue", cv::Point(312, 27), kBlue);
    EXPECT_TRUE(sameImage(frame, expected));
}

TEST(DrawMarkers, LabelsThatLeaveNoMark) {
    // An empty label draws nothing; a label 20 pixels above a marker near the top edge lies
    // wholly outside the frame.
    const std::vector<Diode> cases = {marker(200, 200, ""), marker(5, 10, "red")};
    for (const Diode& d : cases) {
        const int x = d.getXPos();
        const int y = d.getYPos();
        SCOPED_TRACE(testing::Message() << "marker at " << x << ", " << y);
        cv::Mat frame = blackFrame();
        drawToVideo({d}, frame);
        cv::Mat expected = blackFrame();
        cv::circle(expected, cv::Point(x, y), 10, kRed, 1, 8, 0);
        text(expected, intToString(x) + " , " + intToString(y), cv::Point(x, y + 20), kRed);
        EXPECT_TRUE(sameImage(frame, expected));
    }
}

TEST(DrawMarkers, LaterMarkersCoverEarlierOnes) {
    cv::Mat redLast = blackFrame();
    drawToVideo({marker(50, 50, "blue"), marker(50, 50, "red")}, redLast);
    EXPECT_EQ(at(redLast, 60, 50), colourOf(kRed));
    cv::Mat blueLast = blackFrame();
    drawToVideo({marker(50, 50, "red"), marker(50, 50, "blue")}, blueLast);
    EXPECT_EQ(at(blueLast, 60, 50), colourOf(kBlue));
}

struct LineCase {
    const char* name;
    equation eqn;
    cv::Point from;
    cv::Point to;
};

// Both end points truncate toward zero; nothing rounds to nearest.
const std::vector<LineCase> kLineCases = {
    {"falling line", {0.5, 10.3}, {0, 10}, {640, 330}},
    {"fractions above one half", {0.5, 10.6}, {0, 10}, {640, 330}},
    {"negative end truncates up", {-0.01, 3.2}, {0, 3}, {640, -3}},
    {"zero line", {0, 0}, {0, 0}, {640, 0}},
};

TEST(DrawLine, RunsFromXZeroToXWidthAtTruncatedHeights) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame = blackFrame();
        drawToVideo(c.eqn, frame);
        cv::Mat expected = blackFrame();
        cv::line(expected, c.from, c.to, kGreen, 2, cv::LINE_AA, 0);
        EXPECT_FALSE(allBlack(frame));
        EXPECT_TRUE(sameImage(frame, expected));
    }
}

TEST(DrawLine, ZeroLineCoversTheTopRow) {
    cv::Mat frame = blackFrame();
    drawToVideo(equation{0, 0}, frame);
    for (int x = 0; x < frame.cols; ++x) ASSERT_EQ(at(frame, x, 0), colourOf(kGreen)) << x;
}

TEST(DrawLine, LinesWithoutIntEndPointsAreNotDrawn) {
    const std::vector<std::pair<const char*, equation>> cases = {
        {"NaN line", {kNaN, kNaN}},
        {"NaN intercept", {0.5, kNaN}},
        {"infinite slope", {kInf, 0}},
        {"infinite intercept", {0, -kInf}},
        {"intercept beyond the int range", {0, 3e9}},
        {"y at x = 640 beyond the int range", {1e7, 100}},
        // Drawn with its visible end at (640, 191) if the other end were clamped.
        {"y at x = 0 one past the lower int limit", {3355443.5, -2147483649.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        cv::Mat frame = blackFrame();
        drawToVideo(c.second, frame);
        EXPECT_TRUE(allBlack(frame));
    }
}

// The pixels lit by a line from (0, y0) to (640, y1) that lie more than 2.5 pixels from it, and
// those within half a pixel of it, between its end points' rows, that stay dark.
struct LineFit {
    int stray = 0;
    int missing = 0;
};

LineFit fitToLine(const cv::Mat& frame, double y0, double y1) {
    const double rise = y1 - y0;
    const double length = std::hypot(640.0, rise);
    LineFit fit;
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const double distance = std::abs(rise * x - 640.0 * (y - y0)) / length;
            const bool lit = at(frame, x, y) != cv::Vec3b(0, 0, 0);
            fit.stray += lit && distance > 2.5 ? 1 : 0;
            const bool between = y >= std::min(y0, y1) + 1 && y <= std::max(y0, y1) - 1;
            fit.missing += !lit && between && distance < 0.5 ? 1 : 0;
        }
    }
    return fit;
}

equation through(double y0, double y1) { return {(y1 - y0) / 640.0, y0}; }

// Steep lines with an end point beyond 2^20 pixels, which OpenCV still draws right when given
// whole: the cut line lights the same pixels to the last bit.
TEST(DrawLine, FarEndPointsDrawTheSamePixelsAsTheWholeLine) {
    const std::vector<std::pair<int, int>> cases = {
        {51, 13315638},
        {16431022, 39},
        {161, 2181843},
        {442, 2085666},
        {4404838, 80},
        {4670928, -109},
        {194, 3143151},
        {11571245, -88},
        {375, 8767657},
        {6803535, 4},
        {-103, 5987286},
        {8171180, 302},
        {30, 12705369},
        {11026509, 423},
        {-3000000, 3000000},
        {0, 1 << 22},
        {100, (1 << 21) + 12345},
        {(1 << 20) + 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " to " << c.second);
        cv::Mat whole = blackFrame();
        cv::line(whole, cv::Point(0, c.first), cv::Point(640, c.second), kGreen, 2, cv::LINE_AA, 0);
        const LineFit wholeFit = fitToLine(whole, c.first, c.second);
        ASSERT_EQ(wholeFit.stray + wholeFit.missing, 0) << "the whole line is not drawn right";
        cv::Mat frame = blackFrame();
        drawToVideo(through(c.first, c.second), frame);
        EXPECT_FALSE(allBlack(frame));
        EXPECT_TRUE(sameImage(frame, whole));
    }
}

// Lines that OpenCV draws pixels away from where they run, or not at all (SIGFPE), when given
// whole, down to the int limits: the cut line lies where the line runs.
TEST(DrawLine, LinesFarBeyondTheFrameAreDrawnWhereTheyRun) {
    const std::vector<std::pair<double, double>> cases = {
        {1 << 30, -(1 << 30)}, {kIntMax, kIntMin + 1}, {kIntMin + 1, kIntMax},
        {200, -1989013},       {4109531, -8367945},    {2248802, -4624311},
        {kIntMax, 240},        {-100, kIntMax},        {5000000, -5000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " to " << c.second);
        cv::Mat frame = blackFrame();
        drawToVideo(through(c.first, c.second), frame);
        const LineFit fit = fitToLine(frame, c.first, c.second);
        EXPECT_EQ(fit.stray, 0);
        EXPECT_EQ(fit.missing, 0);
        EXPECT_FALSE(allBlack(frame));
    }
    // Far above the frame from end to end: nothing to draw.
    for (const equation far : {equation{0, -3e6}, equation{1, 1.5e9}, equation{-100, -2e6}}) {
        cv::Mat frame = blackFrame();
        drawToVideo(far, frame);
        EXPECT_TRUE(allBlack(frame)) << far.slope << " " << far.intercept;
    }
}

// A text position beyond the int range is skipped; nothing overflows on the way there.
TEST(DrawMarkers, TextsNearTheIntLimitsAreSkipped) {
    const std::vector<cv::Point> cases = {{5, kIntMax},      {5, kIntMax - 19}, {5, kIntMax - 20},
                                          {5, kIntMin},      {5, kIntMin + 19}, {kIntMax, kIntMin},
                                          {kIntMin, kIntMax}};
    for (const cv::Point& p : cases) {
        SCOPED_TRACE(testing::Message() << p);
        cv::Mat frame = blackFrame();
        drawToVideo({marker(p.x, p.y, "red")}, frame);
        EXPECT_TRUE(allBlack(frame));
    }
    // Near the top of the frame the coordinate text still shows although the label cannot.
    cv::Mat frame = blackFrame();
    drawToVideo({marker(5, kIntMin + 19, "red"), marker(300, 10, "red")}, frame);
    EXPECT_FALSE(allBlack(frame));
}

class DrawIntersection : public LineGlobalsTest {};

TEST_F(DrawIntersection, ThickCircleAndCoordinatesBelowLeft) {
    const std::vector<std::pair<cv::Point, std::string>> cases = {
        {{320, 240}, "320 , 240"},
        {{0, 0}, "0 , 0"},
        {{-15, 200}, "-15 , 200"},
    };
    for (const auto& c : cases) {
        const cv::Point p = c.first;
        SCOPED_TRACE(c.second);
        lineIntersect = p;
        cv::Mat frame = blackFrame();
        drawToVideo(frame);
        cv::Mat expected = blackFrame();
        cv::circle(expected, p, 10, kGreen, 5, 8, 0);
        text(expected, c.second, cv::Point(p.x - 40, p.y + 30), kGreen);
        EXPECT_TRUE(sameImage(frame, expected));
    }
}

TEST_F(DrawIntersection, TextIsSkippedWhereItsPositionLeavesTheIntRange) {
    // Each circle and any text lie far outside the frame; what matters is that no position
    // overflows on the way there.
    const std::vector<cv::Point> cases = {
        {kIntMin + 39, 100}, {kIntMin + 40, 100}, {100, kIntMax - 29},
        {100, kIntMax - 30}, {kIntMin, kIntMax},  {kIntMax, kIntMin},
    };
    for (const cv::Point& p : cases) {
        SCOPED_TRACE(testing::Message() << p);
        lineIntersect = p;
        cv::Mat frame = blackFrame();
        drawToVideo(frame);
        EXPECT_TRUE(allBlack(frame));
    }
}

}  // namespace
