// The refined estimator against the synthetic flight's truth, next to the exact one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "outputs/progress.h"
#include "synthetic/flightScore.h"

namespace {

int validCrossings(const std::vector<FrameScore>& scores) {
    return static_cast<int>(std::count_if(scores.begin(), scores.end(),
                                          [](const FrameScore& s) { return s.intersectionValid; }));
}

// Grey-level centres, orthogonal fits and a crossing in doubles bring the crossing within a
// fraction of a pixel of the truth, where the exact estimator is a median 1.19 px off, in at
// least as many frames. The flight's LEDs are drawn without anti-aliasing, so that each centre is
// off by a few hundredths of a pixel, far more than the noise says; sigma follows the bars'
// residuals then, and covers the truth nearly as often as a sigma from the residuals alone would
// (59 percent with six LEDs a bar, see the crossing's tests).
TEST(RefinedFlight, CrossingIsCloseToTheTruthAndSigmaCoversIt) {
    const std::vector<FrameScore> refined = scoreFlight(FlightOptions{}, Estimator::Refined, 1);
    const std::vector<FrameScore> exact = scoreFlight(FlightOptions{}, Estimator::Exact, 1);
    std::vector<double> errors;
    int covered = 0;
    for (const FrameScore& s : refined) {
        if (!s.crossingError) continue;
        errors.push_back(*s.crossingError);
        covered += *s.crossingError <= s.sigma ? 1 : 0;
    }
    ASSERT_GE(errors.size(), 290u);
    EXPECT_LE(quantile(errors, 0.5), 0.15);
    EXPECT_LE(quantile(errors, 0.95), 0.4);
    EXPECT_GE(validCrossings(refined), validCrossings(exact));
    const double coverage = static_cast<double>(covered) / errors.size();
    EXPECT_GT(coverage, 0.45);
    EXPECT_LT(coverage, 0.75);
}

// A copter that rolls through vertical and on keeps both bars: wherever four LEDs of a bar are
// drawn whole, the frame fits a proper line along it.
TEST(RefinedFlight, RollingCopterKeepsBothBarsThroughVertical) {
    FlightOptions rolling;
    rolling.roll = true;
    const std::vector<FrameScore> scores = scoreFlight(rolling, Estimator::Refined, 1);
    int checked = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        for (const BarScore* bar : {&scores[i].red, &scores[i].blue}) {
            if (bar->visible < 4) continue;
            ++checked;
            EXPECT_TRUE(bar->fitted) << "frame " << i;
            ASSERT_TRUE(bar->angleError) << "frame " << i;
            EXPECT_LT(*bar->angleError, 1.0) << "frame " << i;
        }
    }
    EXPECT_GT(checked, 500);
}

}  // namespace
