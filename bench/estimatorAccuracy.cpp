// Accuracy of the exact and the refined estimator on the synthetic flight (seed 1), and how the
// refined one keeps both bars through a rolling flight, at three picture sizes; then the refined
// estimator under harder conditions, on LEDs drawn by the exact area of each disc in each pixel,
// beside the ideal estimator and the Cramer-Rao bound, as a Markdown table. Prints its findings;
// run it from anywhere.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ledScene.h"
#include "outputs/progress.h"
#include "synthetic/flightScore.h"

namespace {

// One row of the table: name is the label printed in the first column, options is what
// measureCondition gets for it.
struct Condition {
    const char* name;
    LedSceneOptions options;
};

// Builds the rows in print order: four noise levels at radius 10, four radii at noise 2, then five
// cases that each change one more setting.
std::vector<Condition> conditions() {
    const auto with = [](double radius, double noise) {
        LedSceneOptions options;
        options.radius = radius;
        options.noise = noise;
        return options;
    };
    std::vector<Condition> list;
    for (const double noise : {0.0, 2.0, 5.0, 10.0}) {
        // Comparing doubles with == holds here because noise takes exactly the literals of the
        // loop. A value added to the loop without its own case would get the last label, "noise
        // 10".
        list.push_back({noise == 0   ? "clean, r 10, no noise"
                        : noise == 2 ? "clean, r 10"
                        : noise == 5 ? "clean, r 10, noise 5"
                                     : "clean, r 10, noise 10",
                        with(10, noise)});
    }
    for (const double radius : {2.0, 3.0, 5.0, 8.0}) {
        // The labels are chosen as above: a new radius needs its own case, or its row would be
        // called "r 8".
        list.push_back({radius == 2   ? "r 2"
                        : radius == 3 ? "r 3"
                        : radius == 5 ? "r 5"
                                      : "r 8",
                        with(radius, 2)});
    }
    // All five start from the settings of the "clean, r 10" row, so the difference from that row
    // shows the effect of the one setting changed below.
    LedSceneOptions half = with(10, 2), edge = with(10, 2), blur = with(10, 2), jpeg = with(10, 2),
                    core = with(10, 2);
    half.damage = LedDamage::HalfCovered;
    edge.damage = LedDamage::EdgeCut;
    blur.blur = 1;
    jpeg.jpegQuality = 75;
    core.core = 0.4;
    list.push_back({"one LED half covered", half});
    list.push_back({"an LED cut by the edge", edge});
    list.push_back({"blur 1 px", blur});
    list.push_back({"JPEG quality 75", jpeg});
    list.push_back({"white-hot core, 0.4 r", core});
    return list;
}

// The quantile q as text with four decimals, or "-" for an empty list, for which quantile is not
// called.
std::string cell(const std::vector<double>& values, double q) {
    return values.empty() ? "-" : cv::format("%.4f", quantile(values, q));
}

// One row per condition, 300 frames each: the refined estimator's crossing error (median, 95th
// percentile), the frames with a crossing, the mean of (error / sigma)^2 and the share within
// sigma; the ideal estimator's error; the bound's root mean square.
void conditionTable() {
    std::printf(
        "\n800 x 600, noise sigma 2 grey levels unless given, 300 frames each, errors in px:\n\n"
        "| condition | refined median | p95 | crossing in | mean (e/sigma)^2 | within sigma "
        "| ideal median | p95 | bound (rms) |\n|---|---|---|---|---|---|---|---|---|\n");
    // Both the number of frames asked for and the divisor of the "crossing in" share. The heading
    // above has its 300 as plain text, so change the two together.
    constexpr int kFrames = 300;
    for (const Condition& c : conditions()) {
        std::vector<double> errors, ideal, bounds;
        double normalised = 0;
        int covered = 0;
        for (const ConditionFrame& f : measureCondition(c.options, kFrames, 1)) {
            if (f.idealError) ideal.push_back(*f.idealError);
            // Squares are kept, since the column is a root mean square: bounds of 3 and 4 give a
            // mean of 12.5 and print as 3.5355.
            if (f.bound) bounds.push_back(*f.bound * *f.bound);
            // This skip must stay below the two lines above: a frame where the refined estimator
            // has no error still counts for the ideal and bound columns.
            if (!f.error) continue;
            errors.push_back(*f.error);
            // Each error is measured in units of its own frame's sigma: an error of 0.02 with
            // sigma 0.01 adds 4.
            normalised += (*f.error / f.sigma) * (*f.error / f.sigma);
            covered += *f.error < f.sigma ? 1 : 0;
        }
        // A double, so the shares below are not cut to whole numbers by integer division.
        const double n = static_cast<double>(errors.size());
        double bound = 0;
        // With no bounds the loop does not run, so nothing is divided by zero, and the row prints
        // "-".
        for (const double b : bounds) bound += b / bounds.size();
        // The strings behind the c_str() calls are temporaries that live until the whole printf
        // statement ends, so the pointers stay valid while it prints.
        std::printf("| %s | %s | %s | %.0f %% | %s | %s | %s | %s | %s |\n", c.name,
                    cell(errors, 0.5).c_str(), cell(errors, 0.95).c_str(), 100 * n / kFrames,
                    n > 0 ? cv::format("%.2f", normalised / n).c_str() : "-",
                    n > 0 ? cv::format("%.0f %%", 100 * covered / n).c_str() : "-",
                    cell(ideal, 0.5).c_str(), cell(ideal, 0.95).c_str(),
                    bounds.empty() ? "-" : cv::format("%.4f", std::sqrt(bound)).c_str());
    }
}

// Prints the scores of one run. The lines on crossing error and sigma appear only when refined is
// true; the int intersection and the tracked bars are printed for both estimators.
void report(const char* name, const std::vector<FrameScore>& scores, bool refined) {
    std::vector<double> intersection, crossing;
    int valid = 0, covered = 0, redTracked = 0, blueTracked = 0, redFour = 0, blueFour = 0;
    double normalised = 0;
    for (const FrameScore& s : scores) {
        // Taken from each frame, whether or not its intersection is valid, so the median and
        // percentile cover them all.
        intersection.push_back(s.intersectionError);
        valid += s.intersectionValid ? 1 : 0;
        if (s.crossingError) {
            crossing.push_back(*s.crossingError);
            covered += *s.crossingError <= s.sigma ? 1 : 0;
            normalised += (*s.crossingError / s.sigma) * (*s.crossingError / s.sigma);
        }
        // The && order matters: angleError is read only once it is known to hold a value.
        const auto tracked = [](const BarScore& bar) {
            return bar.fitted && bar.angleError && *bar.angleError < 1.0;
        };
        // A frame with fewer than 4 visible LEDs of a bar enters neither of its counts, so red
        // 90/100 means 90 of the 100 frames with enough red LEDs.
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

// Each setting is run with the exact and then the refined estimator on equal options, so
// neighbouring reports can be compared.
int main() {
    FlightOptions flight;
    report("exact, default flight", scoreFlight(flight, Estimator::Exact, 1), false);
    report("refined, default flight", scoreFlight(flight, Estimator::Refined, 1), true);
    // Changes the same options object, so the default-flight reports have to come before this
    // line.
    flight.roll = true;
    report("exact, rolling flight", scoreFlight(flight, Estimator::Exact, 1), false);
    report("refined, rolling flight", scoreFlight(flight, Estimator::Refined, 1), true);
    // Other picture sizes scale the copter and its spacing, not the LEDs.
    for (const cv::Size size : {cv::Size(320, 240), cv::Size(1280, 720)}) {
        for (const bool roll : {false, true}) {
            // Fresh options each round, so the roll set on flight above does not carry over.
            FlightOptions other;
            other.size = size;
            other.roll = roll;
            const std::string name = std::to_string(size.width) + "x" +
                                     std::to_string(size.height) + (roll ? " rolling" : "");
            report(("exact, " + name).c_str(), scoreFlight(other, Estimator::Exact, 1), false);
            report(("refined, " + name).c_str(), scoreFlight(other, Estimator::Refined, 1), true);
        }
    }
    conditionTable();
    return 0;
}
