/*
 * Feeds point lists through markersAt into leastSquare and compares the fitted slope and intercept
 * with expected values, with zeros for an empty list and NaN when the markers share one x.
 */
#include "stages/leastSquares.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "testSupport.h"

namespace {

struct FitCase {
    const char* name;
    std::vector<cv::Point> points;
    double slope;
    double intercept;
};

// For the scattered points the means are x = 1 and y = 2, the products of the deviations sum to 1
// and the squared x deviations to 2, so the slope is 0.5 and the intercept 2 - 0.5 * 1 = 1.5.
const std::vector<FitCase> kFitCases = {
    {"empty list gives the zero line", {}, 0, 0},
    {"diagonal through the origin", {{0, 0}, {10, 10}, {20, 20}}, 1, 0},
    {"two points", {{100, 50}, {200, 100}}, 0.5, 0},
    {"scattered points", {{0, 1}, {1, 3}, {2, 2}}, 0.5, 1.5},
    {"falling line", {{100, 200}, {300, 100}, {500, 0}}, -0.5, 250},
    {"list order does not matter", {{500, 0}, {100, 200}, {300, 100}}, -0.5, 250},
    {"negative coordinates", {{-10, 5}, {-20, 25}}, -2, -15},
    // x * x exceeds the int range here; the products must not wrap.
    {"coordinates whose squares exceed an int", {{100000, 0}, {200000, 100000}}, 1, -100000},
};

TEST(LeastSquare, FitsYOnX) {
    for (const FitCase& c : kFitCases) {
        SCOPED_TRACE(c.name);
        const equation fit = leastSquare(markersAt(c.points));
        EXPECT_DOUBLE_EQ(fit.slope, c.slope);
        EXPECT_DOUBLE_EQ(fit.intercept, c.intercept);
    }
}

TEST(LeastSquare, MarkersSharingOneXGiveNaNInBothFields) {
    const std::vector<std::vector<cv::Point>> cases = {
        {{5, 7}},
        {{10, 5}, {10, 40}},
        {{-3, 0}, {-3, 0}, {-3, 9}},
    };
    for (const auto& points : cases) {
        SCOPED_TRACE(points.size());
        const equation fit = leastSquare(markersAt(points));
        // NaN compares unequal even to itself, so these checks need isnan where the table above
        // can use EXPECT_DOUBLE_EQ.
        EXPECT_TRUE(std::isnan(fit.slope));
        EXPECT_TRUE(std::isnan(fit.intercept));
    }
}

}  // namespace
