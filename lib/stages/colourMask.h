#pragma once

#include <opencv2/core.hpp>

// Lower and upper HSV bounds (H, S, V, 0), both ends included. A hue lower bound above the upper
// one wraps around the hue circle: the band is then H >= lower or H <= upper.
struct HsvBounds {
    cv::Scalar lower;
    cv::Scalar upper;
};

bool hueWraps(const HsvBounds& bounds);

// The mask of the HSV pixels within the bounds: exactly inRange for a band that does not wrap,
// the union of the two hue ranges for one that does. `scratch` holds the second range.
void thresholdBand(const cv::Mat& hsv, const HsvBounds& bounds, cv::Mat& mask, cv::Mat& scratch);

// Removes every white region of the mask that holds no 7 by 7 white block and gives the larger
// blobs back at their size, two pixels further right and down. Works in place.
void morph(cv::Mat& image);
