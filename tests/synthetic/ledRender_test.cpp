/*
 * Checks the rendering of discs with exact pixel coverage, from the geometry up to the drawn
 * picture. The area of a disc in a rectangle is held against closed forms, and the coverage per
 * pixel against a separate numeric integration. Those results then serve as the expected values
 * for clipping and blending. The last test measures how well a thresholded picture gives back the
 * disc's centre. Pixel (x, y) is throughout the unit square centred on (x, y), so a picture starts
 * at -0.5.
 */
#include "synthetic/ledRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The disc's area in pixel (x, y), integrated along x by the midpoint rule over `steps` columns,
// each column's chord cut to the pixel exactly.
double integratedArea(cv::Point2d centre, double radius, int x, int y, int steps = 4000) {
    double area = 0;
    for (int i = 0; i < steps; ++i) {
        // Middle of column i, measured from the disc's centre. With 4 steps and x = 10 the first
        // column lies at 9.5 + 0.125 = 9.625.
        const double u = x - 0.5 + (i + 0.5) / steps - centre.x;
        // The column misses the disc; going on would take the root of a negative number.
        if (std::abs(u) >= radius) continue;
        const double half = std::sqrt(radius * radius - u * u);
        const double low = std::max(y - 0.5, centre.y - half);
        const double high = std::min(y + 0.5, centre.y + half);
        // A chord wholly above or below the pixel leaves high under low and must not subtract
        // area.
        if (high > low) area += (high - low) / steps;
    }
    return area;
}

double coverageSum(const DiscCoverage& coverage) {
    // A disc that misses the picture has no coverage matrix to sum, and its area counts as zero.
    return coverage.area.empty() ? 0 : cv::sum(coverage.area)[0];
}

cv::Point2d coverageCentroid(const DiscCoverage& coverage) {
    const cv::Moments m = cv::moments(coverage.area);
    // The moments count from the corner of the box, so its offset is added to get picture
    // coordinates. Each pixel weighs in with its covered area.
    return {coverage.box.x + m.m10 / m.m00, coverage.box.y + m.m01 / m.m00};
}

TEST(LedRender, AreaInRectangleHasTheClosedFormsOfKnownShapes) {
    const cv::Point2d c(3.25, -1.5);
    const double r = 3;
    struct Case {
        std::string name;
        cv::Rect2d rect;
        double area;
    };
    // The rectangles are placed relative to the centre, so each area is known without the code
    // under test. The inside square's farthest corner is about 1.41 from the centre, well within
    // radius 3, so its full 2 * 1.5 counts. The rectangle apart starts at c.x + r and just touches
    // the disc, which must give zero.
    const std::vector<Case> cases = {
        {"whole disc", {-10, -10, 30, 30}, kPi * r * r},
        {"quadrant", {c.x, c.y, 10, 10}, kPi * r * r / 4},
        {"half", {c.x - 10, c.y, 20, 10}, kPi * r * r / 2},
        // The band |x - cx| <= r / 2: r^2 (sqrt(3) / 2 + pi / 3).
        {"middle band", {c.x - r / 2, -20, r, 40}, r * r * (std::sqrt(3.0) / 2 + kPi / 3)},
        {"square inside", {c.x - 1, c.y - 0.5, 2, 1.5}, 3},
        {"apart", {c.x + r, c.y - 5, 4, 10}, 0},
        {"empty rectangle", {c.x, c.y, 0, 4}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_NEAR(discAreaInRect(c, r, test.rect), test.area, 1e-12);
    }
}

TEST(LedRender, PixelAreasSumToTheDiscAndMatchFineIntegration) {
    struct Case {
        std::string name;
        cv::Point2d centre;
        double radius;
    };
    // These discs lie wholly inside the 40x40 picture, so their sums must reach the full area. The
    // corner case splits a tiny disc over four pixels, while the one of radius 0.3 at (9.1, 9.2)
    // stays within a single one.
    const std::vector<Case> cases = {
        {"LED size", {20.37, 18.81}, 11.6},     {"small", {14.5, 13.0}, 2.2},
        {"inside one pixel", {9.1, 9.2}, 0.3},  {"on a pixel corner", {9.5, 10.5}, 0.3},
        {"on a pixel edge", {12.0, 11.5}, 3.7},
    };
    const cv::Size picture(40, 40);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const DiscCoverage coverage = discCoverage(test.centre, test.radius, picture);
        EXPECT_NEAR(coverageSum(coverage), kPi * test.radius * test.radius, 1e-9);
        // One pixel more on every side: the disc covers nothing outside the box.
        for (int y = coverage.box.y - 1; y <= coverage.box.br().y; ++y) {
            for (int x = coverage.box.x - 1; x <= coverage.box.br().x; ++x) {
                const bool inBox = coverage.box.contains({x, y});
                // Pixels in the added margin have no entry in the matrix and are expected to be
                // uncovered.
                const double area =
                    inBox ? coverage.area.at<double>(y - coverage.box.y, x - coverage.box.x) : 0;
                // The looser tolerance allows for the error of the midpoint rule; the sum above is
                // compared with a closed form and can be held to 1e-9.
                ASSERT_NEAR(area, integratedArea(test.centre, test.radius, x, y), 1e-4)
                    << "pixel " << x << ", " << y;
            }
        }
    }
}

TEST(LedRender, PictureEdgesClipTheCoverage) {
    const cv::Size picture(30, 20);
    // The picture's own rectangle, pixel squares included.
    const cv::Rect2d frame(-0.5, -0.5, picture.width, picture.height);
    struct Case {
        std::string name;
        cv::Point2d centre;
        double radius;
    };
    const std::vector<Case> cases = {
        {"cut by the left edge", {1.3, 10.2}, 6},
        {"cut by the bottom right corner", {28.6, 19.9}, 5},
        {"larger than the picture", {14.2, 9.7}, 40},
        {"outside", {-9, 5}, 6},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const DiscCoverage coverage = discCoverage(test.centre, test.radius, picture);
        // Intersecting with the picture must change nothing, so the box lies inside it. OpenCV
        // returns an all-zero rectangle for an empty intersection, so a disc outside must have
        // exactly that box.
        EXPECT_EQ(coverage.box & cv::Rect(cv::Point(), picture), coverage.box);
        // Clipping must drop only what lies outside: the remaining sum equals the disc's area
        // within the picture's rectangle.
        EXPECT_NEAR(coverageSum(coverage), discAreaInRect(test.centre, test.radius, frame), 1e-9);
    }
    const DiscCoverage whole = discCoverage({14.2, 9.7}, 40, picture);
    EXPECT_EQ(whole.box, cv::Rect(cv::Point(), picture));
    // The picture's farthest corner is about 18 from the centre, far inside radius 40, so each
    // pixel must be fully covered.
    EXPECT_EQ(cv::countNonZero(cv::abs(whole.area - 1.0) > 1e-12), 0);
    EXPECT_TRUE(discCoverage({-9, 5}, 6, picture).box.empty());
    // A zero radius covers nothing, even with the centre inside the picture.
    EXPECT_TRUE(discCoverage({10, 10}, 0, picture).box.empty());
}

// The coverage is the disc box-filtered by the pixel and sampled at pixel centres; that keeps the
// area exactly but leaves the first moment a ripple of about 1e-3 px, which the symmetry of a
// centre on the pixel grid or halfway between cancels.
TEST(LedRender, CoverageCentroidIsTheCentre) {
    const cv::Size picture(60, 60);
    // Whole and half coordinates only: the errors on both sides of such a centre cancel, which
    // permits 1e-9 here against 3e-3 for arbitrary centres below.
    const std::vector<cv::Point2d> symmetric = {{30, 30}, {30.5, 29.5}, {30, 31.5}};
    for (const cv::Point2d& centre : symmetric) {
        for (const double radius : {3.3, 9.0, 12.7}) {
            const cv::Point2d found = coverageCentroid(discCoverage(centre, radius, picture));
            EXPECT_NEAR(found.x, centre.x, 1e-9) << centre << " r " << radius;
            EXPECT_NEAR(found.y, centre.y, 1e-9) << centre << " r " << radius;
        }
    }
    cv::RNG rng(11);
    for (int i = 0; i < 100; ++i) {
        // With centres from 25 to 35 and radii below 13 the disc stays between 12 and 48, so no
        // edge cuts it and shifts the centroid.
        const cv::Point2d centre(rng.uniform(25.0, 35.0), rng.uniform(25.0, 35.0));
        const double radius = rng.uniform(8.0, 13.0);
        const cv::Point2d found = coverageCentroid(discCoverage(centre, radius, picture));
        EXPECT_LT(cv::norm(found - centre), 3e-3) << centre << " r " << radius;
    }
}

TEST(LedRender, BlendsTheColourOverTheFrameByCoverage) {
    const cv::Vec3b background(20, 30, 40);
    const cv::Vec3b colour(200, 100, 50);
    const cv::Point2d centre(10.3, 8.7);
    const double radius = 4.6;
    cv::Mat frame(20, 24, CV_8UC3, cv::Scalar(background));
    drawLed(frame, centre, radius, colour);

    // Expected pixels come from the coverage tested above, so a failure here points to the
    // blending or its rounding.
    const DiscCoverage coverage = discCoverage(centre, radius, frame.size());
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            const double a = coverage.box.contains({x, y})
                                 ? coverage.area.at<double>(y - coverage.box.y, x - coverage.box.x)
                                 : 0;
            for (int c = 0; c < 3; ++c) {
                // A half-covered pixel would turn channel 0 into 20 * 0.5 + 200 * 0.5 = 110.
                // Equality is exact, so drawLed has to round as cvRound does.
                const int expected = cvRound(background[c] * (1 - a) + colour[c] * a);
                ASSERT_EQ(frame.at<cv::Vec3b>(y, x)[c], expected) << x << ", " << y;
            }
        }
    }
    // at() takes the row first: this is x = 10, y = 9, whose farthest corner is about 1.13 from
    // the centre and so fully covered.
    EXPECT_EQ(frame.at<cv::Vec3b>(9, 10), colour);
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 0), background);

    // Cut by the corner, or missing the picture: what lies outside it is left out.
    cv::Mat edge(20, 24, CV_8UC3, cv::Scalar(background));
    drawLed(edge, {-1.5, 21.0}, 4, colour);
    // The centre lies outside the picture, yet this pixel's farthest corner is about 3.2 away,
    // within radius 4, so it takes the pure colour.
    EXPECT_EQ(edge.at<cv::Vec3b>(19, 0), colour);
    EXPECT_EQ(edge.at<cv::Vec3b>(10, 5), background);
    const cv::Mat before = edge.clone();
    // The disc ends at x = -2, left of the picture's edge at -0.5, so no pixel may change.
    drawLed(edge, {-6.0, 5.0}, 4, colour);
    EXPECT_EQ(cv::norm(edge, before, cv::NORM_INF), 0);
}

// What a detector that thresholds the picture halfway sees: pixels more than half covered.
TEST(LedRender, ThresholdCentroidLandsNearTheCentre) {
    cv::RNG rng(5);
    std::vector<double> errors;
    for (int i = 0; i < 60; ++i) {
        const cv::Point2d centre(rng.uniform(30.0, 34.0), rng.uniform(30.0, 34.0));
        const double radius = rng.uniform(8.0, 13.0);
        cv::Mat frame = cv::Mat::zeros(64, 64, CV_8UC3);
        drawLed(frame, centre, radius, cv::Vec3b(255, 255, 255));
        cv::Mat grey;
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
        // White on black makes the grey value 255 times the coverage, so 128 is the halfway mark.
        // The binary flag counts each set pixel as 1, which makes m00 a number of pixels.
        const cv::Moments m = cv::moments(grey >= 128, true);
        const cv::Point2d found(m.m10 / m.m00, m.m01 / m.m00);
        errors.push_back(cv::norm(found - centre));
        // Allows a quarter of a pixel along the circumference: at radius 8 about 12.6 pixels on an
        // area of about 201.
        EXPECT_NEAR(m.m00, kPi * radius * radius, 2 * kPi * radius * 0.25);
    }
    // Sorted to read off the median and the worst case: half the discs must come within 0.08
    // pixels, while single ones may stray up to 0.25.
    std::sort(errors.begin(), errors.end());
    EXPECT_LT(errors[errors.size() / 2], 0.08);
    EXPECT_LT(errors.back(), 0.25);
}

}  // namespace
