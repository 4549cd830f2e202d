#include "refined/refinedConsensus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using Points = std::vector<cv::Point2d>;
using Indices = std::vector<int>;

// The next number rand() would give, without disturbing the sequence for the caller's check.
int nextDraw() { return std::rand(); }

struct Case {
    const char* name;
    Points points;
    Indices expected;
};

// Every case has one line that more points agree on than any other, so any seed finds it.
TEST(SelectInliers, FindsTheLineMostPointsAgreeOnSamplesIncluded) {
    const std::vector<Case> cases = {
        // The exact consensus would keep one of these three: its samples never count.
        {"three on a line and a stray", {{10, 10}, {20, 20.1}, {30, 30}, {80, 10}}, {0, 1, 2}},
        {"vertical", {{100.2, 10}, {300, 200}, {99.9, 60}, {100.1, 110}, {100, 160}}, {0, 2, 3, 4}},
        {"horizontal", {{10, 50.3}, {60, 50.1}, {110, 49.8}, {160, 50}, {135, 90}}, {0, 1, 2, 3}},
        // Perpendicular distance from the line y = 100 through the others: 1.9 is in, 2.1 out.
        {"just within the distance",
         {{0, 100}, {25, 100}, {50, 100}, {75, 100}, {100, 100}, {30, 101.9}},
         {0, 1, 2, 3, 4, 5}},
        {"just beyond the distance",
         {{0, 100}, {25, 100}, {50, 100}, {75, 100}, {100, 100}, {30, 102.1}},
         {0, 1, 2, 3, 4}},
        // Along a steep line the distance is measured across it: 1.5 px to the side is 60 px
        // along y.
        {"steep line, a point beside it",
         {{200, 0}, {201, 40}, {202, 80}, {203, 120}, {204, 160}, {204, 100}},
         {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        for (const unsigned seed : {1u, 7u, 12345u}) {
            std::srand(seed);
            EXPECT_EQ(selectInliers(c.points), c.expected) << c.name << ", seed " << seed;
        }
    }
}

TEST(SelectInliers, FewerThanThreePointsComeBackWholeWithoutADraw) {
    const Points two = {{1, 2}, {3, 4}};
    for (const Points& points : {Points{}, Points{{5, 5}}, two}) {
        std::srand(3);
        const int untouched = nextDraw();
        std::srand(3);
        const Indices inliers = selectInliers(points);
        EXPECT_EQ(nextDraw(), untouched);
        EXPECT_EQ(inliers.size(), points.size());
    }
}

// Points that all coincide span no line: no set is found, and the draws still end.
TEST(SelectInliers, CoincidentPointsGiveNoSet) {
    std::srand(1);
    EXPECT_TRUE(selectInliers({{4, 4}, {4, 4}, {4, 4}}).empty());
}

// Scattered points leave the choice to the draws: the same seed repeats the choice and leaves
// rand() in the same state; the iteration count and distance are honoured.
TEST(SelectInliers, IsReproducibleForASeed) {
    Points scattered;
    cv::RNG rng(4);
    for (int i = 0; i < 12; ++i)
        scattered.emplace_back(rng.uniform(0.0, 100.0), rng.uniform(0.0, 100.0));
    const ConsensusOptions options{30, 8.0};
    std::srand(99);
    const Indices first = selectInliers(scattered, options);
    const int after = nextDraw();
    std::srand(99);
    EXPECT_EQ(selectInliers(scattered, options), first);
    EXPECT_EQ(nextDraw(), after);
    EXPECT_GE(first.size(), 2u);

    // One iteration tests exactly one pair, which is always in its own set.
    std::srand(99);
    const int a = std::rand() % 12;
    int b = std::rand() % 12;
    while (b == a) b = std::rand() % 12;
    std::srand(99);
    const Indices single = selectInliers(scattered, {1, 0.001});
    EXPECT_EQ(single, (Indices{std::min(a, b), std::max(a, b)}));
}

}  // namespace
