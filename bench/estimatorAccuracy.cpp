// Accuracy of the exact and the refined estimator on the synthetic flight (seed 1), and how the
// refined one keeps both bars through a rolling flight, at three picture sizes. Prints its
// findings; run it from anywhere.
#include <cstdio>
#include <string>
#include <vector>

#include "outputs/progress.h"
#include "synthetic/flightScore.h"

namespace {

void report(const char* name, const std::vector<FrameScore>& scores, bool refined) {
    std::vector<double> intersection, crossing;
    int valid = 0, covered = 0, redTracked = 0, blueTracked = 0, redFour = 0, blueFour = 0;
    double normalised = 0;
    for (const FrameScore& s : scores) {
        intersection.push_back(s.intersectionError);
        valid += s.intersectionValid ? 1 : 0;
        if (s.crossingError) {
            crossing.push_back(*s.crossingError);
            covered += *s.crossingError <= s.sigma ? 1 : 0;
            normalised += (*s.crossingError / s.sigma) * (*s.crossingError / s.sigma);
        }
        const auto tracked = [](const BarScore& bar) {
            return bar.fitted && bar.angleError && *bar.angleError < 1.0;
        };
        if (s.red.visible >= 4) {
            ++redFour;
            redTracked += tracked(s.red) ? 1 : 0;
        }
        if (s.blue.visible >= 4) {
            ++blueFour;
            blueTracked += tracked(s.blue) ? 1 : 0;
        }
    }
    std::printf("%s: %zu frames, valid crossing in %d\n", name, scores.size(), valid);
    std::printf("  int intersection error, all frames: median %.3f px, 95th percentile %.3f px\n",
                quantile(intersection, 0.5), quantile(intersection, 0.95));
    if (refined) {
        const double n = static_cast<double>(crossing.size());
        std::printf(
            "  crossing error (%zu frames with a crossing): median %.3f px, 95th percentile "
            "%.3f px, max %.3f px\n",
            crossing.size(), quantile(crossing, 0.5), quantile(crossing, 0.95),
            quantile(crossing, 1.0));
        std::printf("  truth within sigma in %.1f%% of them; mean (error/sigma)^2 %.2f\n",
                    100 * covered / n, normalised / n);
    }
    std::printf(
        "  bars tracked (proper fit within 1 degree) where 4+ LEDs visible: red %d/%d, "
        "blue %d/%d\n",
        redTracked, redFour, blueTracked, blueFour);
}

}  // namespace

int main() {
    FlightOptions flight;
    report("exact, default flight", scoreFlight(flight, Estimator::Exact, 1), false);
    report("refined, default flight", scoreFlight(flight, Estimator::Refined, 1), true);
    flight.roll = true;
    report("exact, rolling flight", scoreFlight(flight, Estimator::Exact, 1), false);
    report("refined, rolling flight", scoreFlight(flight, Estimator::Refined, 1), true);
    // Other picture sizes scale the copter and its spacing, not the LEDs.
    for (const cv::Size size : {cv::Size(320, 240), cv::Size(1280, 720)}) {
        for (const bool roll : {false, true}) {
            FlightOptions other;
            other.size = size;
            other.roll = roll;
            const std::string name = std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + (roll ? " rolling" : "");
            report(("exact, " + name).c_str(), scoreFlight(other, Estimator::Exact, 1), false);
            report(("refined, " + name).c_str(), scoreFlight(other, Estimator::Refined, 1), true);
        }
    }
    return 0;
}
