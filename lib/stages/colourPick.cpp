/*
 * Turns a click on an LED into HSV bounds. pickColour cuts a window around the click, moves to the
 * most vivid pixel nearby, flood-fills from it on hues turned about the seed's, and hands the
 * blob's original pixels to boundsOfPixels. That function covers the hues with an arc on the
 * circle and takes low percentiles for saturation and value. Work inside the window uses its own
 * coordinates; only the reported box is moved back to the frame's.
 */
#include "stages/colourPick.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

constexpr int kHues = 180;
constexpr int kTop = 256;

// The first hue and the length of the shortest arc that covers every hue of the histogram:
// the circle less its longest run of empty hues.
std::pair<int, int> coveringArc(const std::array<int, kHues>& count) {
    // With hues 178, 179, 0 and 1 present, the longest gap is 2 to 177, 176 long, so the arc
    // starts at 178 and has length 4.
    int longestGap = 0;
    int gapEnd = 0;
    // Twice round, so that a run of empty hues across 0 is measured whole.
    int run = 0;
    for (int i = 0; i < 2 * kHues; ++i) {
        if (count[i % kHues] == 0) {
            ++run;
            if (run > longestGap) {
                longestGap = std::min(run, kHues);
                gapEnd = i % kHues;
            }
        } else {
            run = 0;
        }
    }
    return {(gapEnd + 1) % kHues, kHues - longestGap};
}

// Takes its own copy because nth_element reorders it. The rank rounds down: 50 values at 5 percent
// give 0.05 * 49 = 2.45, so the third smallest.
int percentile(std::vector<int> values, double percent) {
    const std::size_t rank = static_cast<std::size_t>(
        std::floor(percent / 100.0 * static_cast<double>(values.size() - 1)));
    std::nth_element(values.begin(), values.begin() + rank, values.end());
    return values[rank];
}

// The seed: the most vivid pixel near the click, the click's own among equals.
cv::Point seedNear(const cv::Mat& hsv, cv::Point click, int radius) {
    const auto vividness = [&](cv::Point p) {
        const cv::Vec3b& pixel = hsv.at<cv::Vec3b>(p);
        return static_cast<int>(pixel[1]) * pixel[2];
    };
    cv::Point seed = click;
    const cv::Rect near =
        cv::Rect(click.x - radius, click.y - radius, 2 * radius + 1, 2 * radius + 1) &
        cv::Rect(0, 0, hsv.cols, hsv.rows);
    for (int y = near.y; y < near.y + near.height; ++y) {
        for (int x = near.x; x < near.x + near.width; ++x) {
            if (vividness({x, y}) > vividness(seed)) seed = {x, y};
        }
    }
    return seed;
}

// The area's hues turned so that the seed's lies in the middle of the range: a plain
// difference to it is then its distance on the circle.
cv::Mat turnedHues(const cv::Mat& hsv, int seedHue) {
    // A clone, since the blob's true hues are read from `hsv` afterwards. For a seed hue of 5 the
    // shift is 85: the seed lands on 90 and hue 175 on 80, a distance of 10.
    cv::Mat turned = hsv.clone();
    const int shift = kHues / 2 - seedHue;
    turned.forEach<cv::Vec3b>([shift](cv::Vec3b& pixel, const int*) {
        pixel[0] = static_cast<uchar>(((pixel[0] + shift) % kHues + kHues) % kHues);
    });
    return turned;
}

// Collects the filled pixels from `hsv` and grows `box` around them, both in the window's
// coordinates.
std::vector<cv::Vec3b> blobPixels(const cv::Mat& hsv, const cv::Mat& mask, cv::Rect& box) {
    std::vector<cv::Vec3b> pixels;
    box = cv::Rect();
    for (int y = 0; y < hsv.rows; ++y) {
        for (int x = 0; x < hsv.cols; ++x) {
            // The flood fill's mask has a border of one pixel.
            if (mask.at<uchar>(y + 1, x + 1) == 0) continue;
            pixels.push_back(hsv.at<cv::Vec3b>(y, x));
            box |= cv::Rect(x, y, 1, 1);
        }
    }
    return pixels;
}

}  // namespace

HsvBounds boundsOfPixels(const std::vector<cv::Vec3b>& hsv, const ColourPickOptions& options) {
    std::array<int, kHues> hues{};
    std::vector<int> saturations;
    std::vector<int> values;
    for (const cv::Vec3b& pixel : hsv) {
        ++hues[std::min<int>(pixel[0], kHues - 1)];
        saturations.push_back(pixel[1]);
        values.push_back(pixel[2]);
    }
    const auto [first, length] = coveringArc(hues);
    int lower = 0;
    int upper = kHues;
    // The arc must leave at least one hue out once widened, or its ends would meet or overlap.
    // With a margin of 3, a length of 173 still gives a band and 174 gives the full range.
    if (length + 2 * options.hueMargin < kHues) {
        // The second modulo brings a negative start back onto the circle: an arc from 178 of
        // length 4 with margin 3 gives 175 to 4, and one starting at 1 begins at 178.
        lower = ((first - options.hueMargin) % kHues + kHues) % kHues;
        upper = (first + length - 1 + options.hueMargin) % kHues;
    }
    const int saturation =
        std::max(0, percentile(saturations, options.lowPercentile) - options.saturationMargin);
    const int value = std::max(0, percentile(values, options.lowPercentile) - options.valueMargin);
    return HsvBounds{cv::Scalar(lower, saturation, value, 0), cv::Scalar(upper, kTop, kTop, 0)};
}

ColourPick pickColour(const cv::Mat& bgr, cv::Point click, const ColourPickOptions& options) {
    ColourPick pick;
    if (!cv::Rect(0, 0, bgr.cols, bgr.rows).contains(click)) {
        pick.reason = "the click is outside the frame";
        return pick;
    }
    const int reach = options.maxRadius;
    const cv::Rect area = cv::Rect(click.x - reach, click.y - reach, 2 * reach + 1, 2 * reach + 1) &
                          cv::Rect(0, 0, bgr.cols, bgr.rows);
    cv::Mat hsv;
    cv::cvtColor(bgr(area), hsv, cv::COLOR_BGR2HSV);
    const cv::Point seed = seedNear(hsv, click - area.tl(), options.seedRadius);
    const cv::Vec3b seedPixel = hsv.at<cv::Vec3b>(seed);
    if (seedPixel[1] < options.minSaturation || seedPixel[2] < options.minValue) {
        pick.reason = "no LED under the click: its pixels are too dark or too grey";
        return pick;
    }
    cv::Mat turned = turnedHues(hsv, seedPixel[0]);
    cv::Mat mask = cv::Mat::zeros(hsv.rows + 2, hsv.cols + 2, CV_8UC1);
    const cv::Scalar tolerance(options.hueTolerance, options.saturationTolerance,
                               options.valueTolerance);
    // The fixed range compares each pixel with the seed, not with its neighbour, so a gradual
    // change cannot carry the fill away. Only the mask is written, with 255, and the seed itself
    // is always filled, so the blob is never empty.
    cv::floodFill(turned, mask, seed, cv::Scalar(), nullptr, tolerance, tolerance,
                  4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (255 << 8));
    const std::vector<cv::Vec3b> pixels = blobPixels(hsv, mask, pick.box);
    pick.bounds = boundsOfPixels(pixels, options);
    pick.pixels = static_cast<int>(pixels.size());
    pick.box += area.tl();
    pick.success = true;
    return pick;
}
