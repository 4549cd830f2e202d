#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "refined/ledMeasure.h"

struct DamageOptions {
    // An LED's linear size (the square root of its light) may differ from what the bar's others
    // give at its place by this fraction: a fifth of its light, where half an LED has lost
    // three tenths of its size.
    double sizeTolerance = 0.1;
    // Its roundness (the smaller moment over the larger) is at least this fraction of the bar's
    // median: 0.28 for half a disc, 1 for a whole one.
    double roundness = 0.7;
};

// The members of `bar` (indices into `centres` and `leds`) whose LEDs look whole beside the
// others of the bar, ascending. An LED partly covered gives a centre off its true one, by up to
// 0.42 of its radius for half a disc, and so does one merged with a speck; their light and shape
// tell them. The size along the bar may change, as perspective makes it: it is compared with the
// robust (Theil-Sen) line of size against position along the bar, or with the median for three
// LEDs. Fewer than three come back as they were.
std::vector<int> wholeLeds(const std::vector<cv::Point2d>& centres,
                           const std::vector<LedMeasure>& leds, const std::vector<int>& bar,
                           const DamageOptions& options = {});
