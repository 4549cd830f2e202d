#include "stages/colourMask.h"

#include <opencv2/imgproc.hpp>

bool hueWraps(const HsvBounds& bounds) { return bounds.lower[0] > bounds.upper[0]; }

void thresholdBand(const cv::Mat& hsv, const HsvBounds& bounds, cv::Mat& mask, cv::Mat& scratch) {
    if (!hueWraps(bounds)) {
        cv::inRange(hsv, bounds.lower, bounds.upper, mask);
        return;
    }
    cv::Scalar highLower = bounds.lower;
    cv::Scalar highUpper = bounds.upper;
    highUpper[0] = 255;
    cv::Scalar lowLower = bounds.lower;
    lowLower[0] = 0;
    cv::inRange(hsv, highLower, highUpper, mask);
    cv::inRange(hsv, lowLower, bounds.upper, scratch);
    cv::bitwise_or(mask, scratch, mask);
}

void morph(cv::Mat& image) {
    // An even 4 by 4 element anchored at its centre cell (2, 2) is what shifts blobs by +2, +2.
    cv::Mat erodeElement = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(4, 4));
    cv::Mat dilateElement = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(4, 4));
    const cv::Point anchor(-1, -1);
    // The default border value makes pixels outside the image neither erode nor dilate.
    const cv::Scalar border = cv::morphologyDefaultBorderValue();
    cv::erode(image, image, erodeElement, anchor, 1, cv::BORDER_CONSTANT, border);
    cv::erode(image, image, erodeElement, anchor, 1, cv::BORDER_CONSTANT, border);
    cv::dilate(image, image, dilateElement, anchor, 1, cv::BORDER_CONSTANT, border);
    cv::dilate(image, image, dilateElement, anchor, 1, cv::BORDER_CONSTANT, border);
}
