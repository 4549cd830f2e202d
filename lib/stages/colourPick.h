#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "stages/colourMask.h"

// A colour's bounds picked from the pixels of one LED: the blob of pixels like the one clicked,
// and the band that lets them through.

struct ColourPickOptions {
    // The click's pixel is replaced by the most vivid (saturation times value) within this radius,
    // for a click on an LED's washed-out core or just beside it.
    int seedRadius = 4;
    // A seed less saturated or darker than this is no LED.
    int minSaturation = 40;
    int minValue = 60;
    // How far a blob pixel may lie from the seed: hue on the hue circle, saturation and value.
    int hueTolerance = 12;
    int saturationTolerance = 110;
    int valueTolerance = 110;
    // The blob is looked for within this distance of the click, in x and in y: a click on a
    // large uniform area takes a bounded part of it.
    int maxRadius = 60;
    // Added outside the hue arc that covers the blob's hues.
    int hueMargin = 3;
    // The saturation and value lower bounds: this percentile of the blob's values, less the
    // margin. The upper bounds are 256, the top.
    double lowPercentile = 5;
    int saturationMargin = 25;
    int valueMargin = 25;
};

// The bounds that let the HSV pixels through: the hues' shortest covering arc on the circle of
// 180 with the margin either side (a lower bound above the upper one where the arc wraps past
// 0, as a red's does; 0 to 180 where the arc and its margins cover the circle), and the
// saturation and value lower bounds from the percentile less the margins. The pixels must not be
// empty.
HsvBounds boundsOfPixels(const std::vector<cv::Vec3b>& hsv, const ColourPickOptions& options = {});

struct ColourPick {
    bool success = false;
    // Why there is no pick, in a phrase.
    std::string reason;
    HsvBounds bounds;
    // The blob's pixels and the box around them.
    int pixels = 0;
    cv::Rect box;
};

// The bounds of the LED under `click` in the BGR frame: from the seed (see ColourPickOptions) the
// 4-connected pixels whose hue, saturation and value lie within the tolerances of the seed's,
// and boundsOfPixels of them. No pick for a click outside the frame or on a seed that is too dark
// or too grey.
ColourPick pickColour(const cv::Mat& bgr, cv::Point click, const ColourPickOptions& options = {});
