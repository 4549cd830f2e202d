#include "stages/consensus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "referenceFrame.h"
#include "testSupport.h"

namespace {

std::vector<cv::Point> positions(const std::vector<Diode>& markers) {
    std::vector<cv::Point> out;
    for (const Diode& d : markers) out.emplace_back(d.getXPos(), d.getYPos());
    return out;
}

std::vector<cv::Point> runsacOn(const std::vector<cv::Point>& points, unsigned seed) {
    cv::Mat frame;
    std::srand(seed);
    return positions(runsac(markersAt(points), frame));
}

// The sample pairs that runsac draws after srand(seed) for n markers, and the generator's next
// value after the last iteration.
struct Draws {
    std::vector<std::pair<int, int>> pairs;
    int next;
};

Draws replayDraws(unsigned seed, int n) {
    Draws draws;
    std::srand(seed);
    for (int i = 0; i < MAX_ITER; ++i) {
        const int first = std::rand() % n;
        int second = std::rand() % n;
        while (second == first) second = std::rand() % n;
        draws.pairs.emplace_back(first, second);
    }
    draws.next = std::rand();
    return draws;
}

// The points in list order without the two sampled indices.
std::vector<cv::Point> without(const std::vector<cv::Point>& points, std::pair<int, int> pair) {
    std::vector<cv::Point> out;
    for (int j = 0; j < static_cast<int>(points.size()); ++j) {
        if (j != pair.first && j != pair.second) out.push_back(points[j]);
    }
    return out;
}

const std::vector<unsigned> kSeeds = {1, 2, 3, 42, 2024};

TEST(Runsac, FewerThanThreeMarkersGiveNothingAndDrawNothing) {
    const std::vector<cv::Point> points = {{10, 10}, {20, 20}};
    for (std::size_t n = 0; n <= points.size(); ++n) {
        SCOPED_TRACE(n);
        const std::vector<cv::Point> some(points.begin(), points.begin() + n);
        EXPECT_TRUE(runsacOn(some, 7).empty());
        const int next = std::rand();
        std::srand(7);
        EXPECT_EQ(next, std::rand());
    }
}

TEST(Runsac, DrawsTwoIndicesPerIterationRedrawingTheSecondUntilItDiffers) {
    const std::vector<cv::Point> points = {{0, 0}, {100, 7}, {30, 300}, {400, 20}, {5, 90}};
    for (const int n : {3, 5}) {
        for (const unsigned seed : kSeeds) {
            SCOPED_TRACE(testing::Message() << n << " markers, seed " << seed);
            const Draws draws = replayDraws(seed, n);
            runsacOn({points.begin(), points.begin() + n}, seed);
            EXPECT_EQ(std::rand(), draws.next);
        }
    }
}

// On one line every iteration finds all unsampled markers; later iterations only tie, so the
// first one's set is kept.
TEST(Runsac, CollinearMarkersGiveAllButTheFirstSamples) {
    const std::vector<std::vector<cv::Point>> lists = {
        {{10, 21}, {50, 101}, {300, 601}},
        {{10, 21}, {50, 101}, {300, 601}, {120, 241}, {0, 1}, {200, 401}},
    };
    for (const auto& points : lists) {
        for (const unsigned seed : kSeeds) {
            SCOPED_TRACE(testing::Message() << points.size() << " markers, seed " << seed);
            const Draws draws = replayDraws(seed, static_cast<int>(points.size()));
            EXPECT_EQ(runsacOn(points, seed), without(points, draws.pairs.front()));
        }
    }
}

TEST(Runsac, KeepsTheFirstIterationThatReachesTheLargestSet) {
    // Four markers on y = 100 and two outliers: a pair from the line finds the other two, a pair
    // with an outlier finds nothing.
    const std::vector<cv::Point> points = {{100, 100}, {150, 400}, {200, 100},
                                           {300, 100}, {350, 250}, {400, 100}};
    const auto onLine = [](int j) { return j != 1 && j != 4; };
    for (const unsigned seed : kSeeds) {
        SCOPED_TRACE(seed);
        const Draws draws = replayDraws(seed, static_cast<int>(points.size()));
        std::pair<int, int> best = draws.pairs.front();
        for (const auto& pair : draws.pairs) {
            if (onLine(pair.first) && onLine(pair.second)) {
                best = pair;
                break;
            }
        }
        ASSERT_TRUE(onLine(best.first) && onLine(best.second));
        std::vector<cv::Point> expected;
        for (const cv::Point& p : without(points, best)) {
            if (p.y == 100) expected.push_back(p);
        }
        EXPECT_EQ(runsacOn(points, seed), expected);
    }
}

struct DistanceCase {
    const char* name;
    std::vector<cv::Point> points;  // two samples, then the marker under test
    bool inlier;
};

// Every pair that includes the marker under test leaves the third marker further than 20 away,
// so the result is that marker exactly when it lies within 20 of the other two's line.
const std::vector<DistanceCase> kDistanceCases = {
    {"horizontal, distance 19", {{0, 100}, {50, 100}, {30, 119}}, true},
    {"horizontal, distance exactly 20", {{0, 100}, {50, 100}, {30, 120}}, false},
    {"slope 4/3, distance 15", {{0, 0}, {30, 40}, {30, 15}}, true},
    {"slope 4/3, distance 30", {{0, 0}, {30, 40}, {60, 30}}, false},
    {"vertical, x distance 19", {{100, 10}, {100, 300}, {119, 50}}, true},
    {"vertical, x distance exactly 20", {{100, 10}, {100, 300}, {80, 50}}, false},
    {"no marker near any sampled line", {{0, 0}, {100, 0}, {50, 300}}, false},
};

TEST(Runsac, CountsMarkersStrictlyCloserThanTheMaximumDistance) {
    for (const DistanceCase& c : kDistanceCases) {
        for (const unsigned seed : kSeeds) {
            SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
            const std::vector<cv::Point> expected =
                c.inlier ? std::vector<cv::Point>{c.points[2]} : std::vector<cv::Point>{};
            EXPECT_EQ(runsacOn(c.points, seed), expected);
        }
    }
}

TEST(Runsac, TwoSamplesAtOnePositionAreAVerticalPair) {
    // A seed whose first iteration samples the two coincident markers: the far marker at x
    // distance 10 is then an inlier of the vertical line, and no later set is larger.
    const std::vector<cv::Point> points = {{100, 100}, {100, 100}, {110, 500}};
    unsigned seed = 1;
    for (;; ++seed) {
        const std::pair<int, int> first = replayDraws(seed, 3).pairs.front();
        if (first.first + first.second == 1) break;
    }
    EXPECT_EQ(runsacOn(points, seed), std::vector<cv::Point>{cv::Point(110, 500)});
}

TEST(Runsac, SameGeneratorStateGivesTheSameResult) {
    const std::vector<cv::Point> points = {{10, 10},   {60, 35},  {110, 62},  {160, 80},
                                           {210, 300}, {260, 20}, {310, 160}, {360, 190}};
    for (const unsigned seed : kSeeds) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(runsacOn(points, seed), runsacOn(points, seed));
    }
}

TEST(Runsac, CoordinatesAtTheIntLimitsDoNotOverflow) {
    // x differences of these samples exceed the int range, in the sampled line and in the
    // vertical distance alike.
    constexpr int kMin = std::numeric_limits<int>::min();
    constexpr int kMax = std::numeric_limits<int>::max();
    const std::vector<cv::Point> points = {{kMin, 0}, {kMin, 5}, {kMax, 0}};
    for (const unsigned seed : kSeeds) {
        SCOPED_TRACE(seed);
        const std::vector<cv::Point> result = runsacOn(points, seed);
        ASSERT_EQ(result.size(), 1u);
        EXPECT_EQ(result.front().x, kMin);
    }
}

// Random marker sets of every size up to past the contour limit, crowded so that pairs share a
// column or a position and many sets tie: the same inliers (positions and labels, in order) and
// the same draws as the loop over copies.
TEST(Runsac, MatchesTheLoopOverCopies) {
    cv::RNG rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        const int n = trial % 60;
        const int spread = trial % 3 == 0 ? 8 : 640;
        std::vector<Diode> markers(static_cast<std::size_t>(n));
        for (Diode& d : markers) {
            d.setXPos(rng.uniform(0, spread));
            d.setYPos(rng.uniform(0, spread) + (trial % 5 == 0 ? 1 << 30 : 0));
            d.setType(rng.uniform(0, 2) ? "red" : "blue");
        }
        cv::Mat frame;
        std::srand(trial);
        const std::vector<Diode> fast = runsac(markers, frame);
        const int nextFast = std::rand();
        std::srand(trial);
        const std::vector<Diode> reference = referenceRunsac(markers);
        const int nextReference = std::rand();
        ASSERT_EQ(positions(fast), positions(reference)) << "trial " << trial;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].getType(), reference[i].getType());
        }
        EXPECT_EQ(nextFast, nextReference) << "trial " << trial;
    }
}

}  // namespace
