#include "refined/orthogonalFit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Points along the direction at `degrees` through `centre`, offset across the line by +-0.5 so
// that the offsets cancel: the fit must find the line itself, with an rms of 0.5.
std::vector<cv::Point2d> barAt(cv::Point2d centre, double degrees) {
    const cv::Point2d along(std::cos(degrees * kPi / 180), std::sin(degrees * kPi / 180));
    const cv::Point2d across(-along.y, along.x);
    const double steps[] = {-3, -1, 1, 3};
    const double offsets[] = {0.5, -0.5, -0.5, 0.5};
    std::vector<cv::Point2d> points;
    for (int i = 0; i < 4; ++i)
        points.push_back(centre + along * steps[i] * 20 + across * offsets[i]);
    return points;
}

TEST(OrthogonalFit, FitsBarsAtAnyAngle) {
    for (const double degrees : {0.0, 17.5, 45.0, 89.0, 90.0, -30.0, -89.5}) {
        SCOPED_TRACE(degrees);
        const cv::Point2d centre(320.25, 240.75);
        const LineFit fit = orthogonalFit(barAt(centre, degrees));
        ASSERT_TRUE(fit.ok);
        EXPECT_EQ(fit.count, 4);
        EXPECT_NEAR(fit.angle, degrees, 1e-9);
        EXPECT_NEAR(fit.point.x, centre.x, 1e-9);
        EXPECT_NEAR(fit.point.y, centre.y, 1e-9);
        EXPECT_NEAR(std::hypot(fit.direction.x, fit.direction.y), 1, 1e-12);
        EXPECT_NEAR(fit.rms, 0.5, 1e-9);
        EXPECT_NEAR(fit.alongSpread, 2 * (60 * 60 + 20 * 20), 1e-6);
    }
}

// Points sharing one x or one y give a direction that is exactly vertical or horizontal: the
// slope of a vertical line is not finite, and its angle is 90, not -90.
TEST(OrthogonalFit, AxisAlignedPointsGiveExactDirections) {
    const LineFit vertical = orthogonalFit({{100, 300}, {100, 10}, {100, 200}});
    EXPECT_EQ(vertical.direction, cv::Point2d(0, 1));
    EXPECT_EQ(vertical.angle, 90);
    EXPECT_EQ(vertical.rms, 0);
    EXPECT_FALSE(std::isfinite(slopeIntercept(vertical).slope));

    const LineFit horizontal = orthogonalFit({{300, 50}, {10, 50}, {200, 50}});
    EXPECT_EQ(horizontal.direction, cv::Point2d(1, 0));
    EXPECT_EQ(horizontal.angle, 0);
    const equation line = slopeIntercept(horizontal);
    EXPECT_EQ(line.slope, 0);
    EXPECT_EQ(line.intercept, 50);

    const equation diagonal = slopeIntercept(orthogonalFit({{0, 10}, {10, 15}, {20, 20}}));
    EXPECT_NEAR(diagonal.slope, 0.5, 1e-12);
    EXPECT_NEAR(diagonal.intercept, 10, 1e-12);
}

TEST(OrthogonalFit, FewerThanTwoDistinctPointsFitNothing) {
    EXPECT_FALSE(orthogonalFit({}).ok);
    EXPECT_FALSE(orthogonalFit({{5, 7}}).ok);
    EXPECT_FALSE(orthogonalFit({{5, 7}, {5, 7}}).ok);
    EXPECT_TRUE(std::isnan(slopeIntercept(orthogonalFit({{5, 7}})).slope));
}

// Each point weighs by its sigma: an uncertain point barely pulls the line, equal sigmas give the
// unweighted line, and the variances are those the sigmas give.
TEST(OrthogonalFit, WeighsEachPointByItsSigma) {
    const std::vector<cv::Point2d> points = {{0, 2}, {10, 2}, {20, 2}, {30, 3}};
    const LineFit fit = orthogonalFit(points, {0.1, 0.1, 0.1, 100});
    ASSERT_TRUE(fit.ok && fit.weighted);
    EXPECT_NEAR(fit.angle, 0, 1e-4);
    EXPECT_NEAR(fit.point.y, 2, 1e-5);
    EXPECT_NEAR(fit.offsetVariance, 1 / (3 / 0.01 + 1e-4), 1e-9);
    EXPECT_NEAR(fit.turnVariance, 1 / (2 * 100 / 0.01), 1e-6);
    EXPECT_NEAR(fit.chiSquare, 1e-4, 1e-6);

    const LineFit equal = orthogonalFit(barAt({50.5, 60.25}, 33), {0.2, 0.2, 0.2, 0.2});
    const LineFit plain = orthogonalFit(barAt({50.5, 60.25}, 33));
    EXPECT_NEAR(equal.angle, plain.angle, 1e-9);
    EXPECT_NEAR(equal.point.x, plain.point.x, 1e-9);
    EXPECT_NEAR(equal.rms, plain.rms, 1e-9);
    EXPECT_NEAR(equal.chiSquare, 4 * 0.25 / 0.04, 1e-6);
    EXPECT_FALSE(plain.weighted);
    EXPECT_FALSE(orthogonalFit({{1, 1}}, {0.1}).ok);
}

// Centred sums keep a bar far from the origin as exact as one near it.
TEST(OrthogonalFit, LargeCoordinatesLoseNoPrecision) {
    const LineFit fit = orthogonalFit(barAt({1e7 + 0.25, -3e6 + 0.75}, 30));
    EXPECT_NEAR(fit.angle, 30, 1e-6);
    EXPECT_NEAR(fit.rms, 0.5, 1e-6);
}

}  // namespace
