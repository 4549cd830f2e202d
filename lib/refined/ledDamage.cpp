#include "refined/ledDamage.h"

#include <algorithm>
#include <cmath>

#include "refined/orthogonalFit.h"

namespace {

double median(std::vector<double> values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    if (values.size() % 2 == 1) return values[middle];
    const double upper = values[middle];
    return 0.5 * (upper + *std::max_element(values.begin(), values.begin() + middle));
}

// The size each member's LED should have at its position along the bar: a line fitted to the
// others' sizes, robust to a damaged few.
std::vector<double> expectedSizes(const std::vector<double>& along,
                                  const std::vector<double>& sizes) {
    const std::size_t n = sizes.size();
    double slope = 0;
    if (n >= 4) {
        std::vector<double> slopes;
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = i + 1; j < n; ++j) {
                if (along[j] != along[i])
                    slopes.push_back((sizes[j] - sizes[i]) / (along[j] - along[i]));
            }
        }
        if (!slopes.empty()) slope = median(slopes);
    }
    std::vector<double> intercepts;
    for (std::size_t i = 0; i < n; ++i) intercepts.push_back(sizes[i] - slope * along[i]);
    const double intercept = median(intercepts);
    std::vector<double> expected;
    for (std::size_t i = 0; i < n; ++i) expected.push_back(intercept + slope * along[i]);
    return expected;
}

}  // namespace

std::vector<int> wholeLeds(const std::vector<cv::Point2d>& centres,
                           const std::vector<LedMeasure>& leds, const std::vector<int>& bar,
                           const DamageOptions& options) {
    if (bar.size() < 3) return bar;
    // Shape first: it does not change along the bar, and an LED merged with another or with a
    // speck is then out of the way of the sizes' trend.
    std::vector<double> roundness;
    for (const int k : bar) {
        roundness.push_back(leds[k].major > 0 ? leds[k].minor / leds[k].major : 0);
    }
    const double round = median(roundness);
    std::vector<int> shaped;
    for (std::size_t i = 0; i < bar.size(); ++i) {
        if (roundness[i] >= options.roundness * round) shaped.push_back(bar[i]);
    }
    if (shaped.size() < 3) return shaped;
    std::vector<cv::Point2d> points;
    for (const int k : shaped) points.push_back(centres[k]);
    const LineFit line = orthogonalFit(points);
    if (!line.ok) return shaped;
    std::vector<double> along, sizes;
    for (const int k : shaped) {
        along.push_back(line.direction.dot(centres[k] - line.point));
        sizes.push_back(std::sqrt(leds[k].light));
    }
    const std::vector<double> expected = expectedSizes(along, sizes);
    std::vector<int> whole;
    for (std::size_t i = 0; i < shaped.size(); ++i) {
        if (std::abs(sizes[i] - expected[i]) <= options.sizeTolerance * expected[i]) {
            whole.push_back(shaped[i]);
        }
    }
    return whole;
}
