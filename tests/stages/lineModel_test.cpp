/*
 * Pins down the arithmetic on lines: evaluating one at an x, deciding whether a double may become
 * an int, and crossing the red line with the blue one. setIntersection takes no arguments, so its
 * tests write the globals lineRed, lineBlue and lineIntersect, call it, and then read
 * lineIntersect. What a call leaves there depends on the point stored before it as well as on the
 * two lines.
 */
#include "stages/lineModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "testSupport.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// Defined first, so that it sees the globals before any test below writes them.
TEST(LineGlobals, StartAsTheZeroLineAndTheOrigin) {
    EXPECT_EQ(lineRed.slope, 0.0);
    EXPECT_EQ(lineRed.intercept, 0.0);
    EXPECT_EQ(lineBlue.slope, 0.0);
    EXPECT_EQ(lineBlue.intercept, 0.0);
    EXPECT_EQ(lineIntersect, cv::Point(0, 0));
}

TEST(CalcCoo, EvaluatesSlopeTimesXPlusIntercept) {
    for (const double x : {-1e6, -3.5, 0.0, 640.0, 1e9}) EXPECT_EQ(calcCoo({0, 0}, x), 0.0);
    EXPECT_EQ(calcCoo({0.5, 10}, 0.0), 10.0);
    EXPECT_EQ(calcCoo({0.5, 10}, 640.0), 330.0);
    // The expected value repeats the same double operations, because exact equality with a written
    // -3.2 could fail on the last bit.
    EXPECT_EQ(calcCoo({-0.01, 3.2}, 640.0), -0.01 * 640.0 + 3.2);
    EXPECT_TRUE(std::isnan(calcCoo({kNaN, kNaN}, 0.0)));
}

// The range ends one whole unit past each int limit: kIntMax + 0.5 truncates to kIntMax and fits,
// kIntMax + 1.0 does not. Converting a double whose truncated value lies outside int is undefined
// behaviour, so the decision has to come before the cast.
TEST(TruncatesToInt, AcceptsExactlyWhatTruncatesIntoTheIntRange) {
    struct Case {
        double value;
        bool fits;
    };
    const std::vector<Case> cases = {
        {0.0, true},
        {-0.0, true},
        {-2.5, true},
        {kIntMax + 0.5, true},
        {kIntMax + 1.0, false},
        {kIntMin - 0.5, true},
        {kIntMin - 1.0, false},
        {1e300, false},
        {-1e300, false},
        {kInf, false},
        {-kInf, false},
        {kNaN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(truncatesToInt(c.value), c.fits);
    }
}

class SetIntersection : public LineGlobalsTest {};

struct IntersectionCase {
    const char* name;
    equation red;
    equation blue;
    cv::Point expected;  // kUnchanged where lineIntersect keeps its previous value
};

// A previous value that no case below computes.
const cv::Point kUnchanged(7, -8);

// In the third case 2x + 1 = -x + 6 gives x = 1.67, truncated to 1, and y is then 2 * 1 + 1 = 3,
// not the 4 of the exact crossing. Two zero slopes or two zero intercepts keep the old point, as
// do parallel lines. With slopes 1e6 and 1e6 - 1, x = 10000 fits an int but y = 1e10 does not, so
// neither coordinate is stored.
const std::vector<IntersectionCase> kIntersectionCases = {
    {"both zero lines", {0, 0}, {0, 0}, kUnchanged},
    {"crossing at (100, 60)", {0.5, 10}, {-0.5, 110}, {100, 60}},
    {"y from the red line at the truncated x", {2, 1}, {-1, 6}, {1, 3}},
    {"negative crossing truncates toward zero", {1, 0}, {-1, -5}, {-2, -2}},
    {"blue still the zero line", {0.25, 200}, {0, 0}, {-800, 0}},
    {"only the red slope zero", {0, 100}, {1, 0}, {100, 100}},
    {"only the red intercept zero", {1, 0}, {-1, 50}, {25, 25}},
    {"two horizontal lines", {0, 100}, {0, 200}, kUnchanged},
    {"negative zero counts as zero", {-0.0, 100}, {0.0, 200}, kUnchanged},
    {"both through the origin", {0.5, 0}, {-0.5, 0}, kUnchanged},
    {"both intercepts negative zero", {0.5, -0.0}, {-0.5, 0.0}, kUnchanged},
    {"parallel lines", {0.5, 10}, {0.5, 20}, kUnchanged},
    {"identical lines", {0.5, 10}, {0.5, 10}, kUnchanged},
    {"red line NaN", {kNaN, kNaN}, {1, 5}, kUnchanged},
    {"blue line NaN", {1, 5}, {kNaN, kNaN}, kUnchanged},
    {"nearly parallel, x beyond the int range", {1, 0}, {1 + 1e-9, 10}, kUnchanged},
    {"x fits, y beyond the int range", {1e6, 0}, {1e6 - 1, 1e4}, kUnchanged},
    {"x just inside the upper int limit", {0, 5}, {-1, 5 + (kIntMax + 0.5)}, {kIntMax, 5}},
    {"x one past the upper int limit", {0, 5}, {-1, 5 + (kIntMax + 1.0)}, kUnchanged},
    {"x just inside the lower int limit", {0, 5}, {-1, 5 + (kIntMin - 0.5)}, {kIntMin, 5}},
    {"x one past the lower int limit", {0, 5}, {-1, 5 + (kIntMin - 1.0)}, kUnchanged},
};

TEST_F(SetIntersection, ComputesTheCrossingOrKeepsThePreviousPoint) {
    for (const IntersectionCase& c : kIntersectionCases) {
        SCOPED_TRACE(c.name);
        lineRed = c.red;
        lineBlue = c.blue;
        // Reset for each case, since a point left by the case before would blur whether this call
        // wrote or kept it.
        lineIntersect = kUnchanged;
        setIntersection();
        EXPECT_EQ(lineIntersect, c.expected);
    }
}

TEST_F(SetIntersection, LaterCallsFollowTheLatestLines) {
    lineRed = {0.5, 10};
    lineBlue = {-0.5, 110};
    setIntersection();
    EXPECT_EQ(lineIntersect, cv::Point(100, 60));
    lineRed = {0.5, 0};
    lineBlue = {0.5, 20};
    setIntersection();
    EXPECT_EQ(lineIntersect, cv::Point(100, 60));
    // Only the red line changes: x = 0.5x + 20 gives 40, so a point kept for a parallel pair is
    // replaced as soon as the lines cross again.
    lineRed = {1, 0};
    setIntersection();
    EXPECT_EQ(lineIntersect, cv::Point(40, 40));
}

}  // namespace
