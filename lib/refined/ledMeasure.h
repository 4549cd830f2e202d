#pragma once

#include <cmath>
#include <opencv2/core.hpp>

#include "packed/bitMask.h"
#include "refined/bandBlobs.h"
#include "stages/colourMask.h"

// How the three channels of a pixel add up to an LED colour's brightness: each channel weighs as
// much as the colour holds of it, so that a saturated colour is seen in its own channel and a
// weakly saturated one in all three, with the least noise either way. Integers, the largest 64.
struct ChannelWeights {
    int blue = 64;
    int green = 64;
    int red = 64;
};

// The weights of the colour in the middle of the HSV band (hue taken round the circle where the
// band wraps), at the band's highest value.
ChannelWeights bandChannelWeights(const HsvBounds& band);

struct LedWindowOptions {
    // The disc that always counts reaches this far beyond the blob (half its box's longer side),
    // pixels: the rim's partly covered pixels the band leaves out. A rim of a pixel around it
    // counts when it holds light significantly above the background, for blur takes an LED's
    // light further, and every pixel of mere background adds its noise.
    double margin = 1.0;
    // The rim counts when its light exceeds this many times its noise.
    double significance = 3.0;
    // The ring outside the rim that gives the local background.
    double ring = 2.0;
};

// An LED measured from the frame's grey levels around its blob in the band mask.
struct LedMeasure {
    // The LED lies inside the frame, its rim (a pixel beyond the blob's reach about its centroid)
    // included, and its disc holds light above the ring; an LED the frame's edge cuts never
    // counts. The disc and the ring are cut to the frame, where they hold only background.
    bool ok = false;
    // The centroid of the brightness above the background.
    cv::Point2d centre;
    // 1-sigma of each coordinate of the centre, propagated from the pixel noise that the ring
    // shows (no less than the rounding to whole levels leaves), pixels.
    double sigma = 0;
    // The brightness above the background, summed over the disc.
    double light = 0;
    // The larger and the smaller eigenvalue of the brightness's second moments about the centre,
    // square pixels: r^2 / 4 each for a whole disc of radius r.
    double major = 0;
    double minor = 0;
};

// The LED's size from its moments: the radius of a whole disc with the same spread.
inline double ledRadius(const LedMeasure& led) { return std::sqrt(2 * (led.major + led.minor)); }

// One pass over the square around the blob of `band`: every pixel within the disc of the blob's
// reach plus the margin about its centroid, and of the rim around it if that holds light, weighs
// its brightness above the background, a plane fitted to the ring outside the rim. Inside the band,
// where the LED covers the background, the plane's value at the centroid is taken off, elsewhere
// the plane's own value, so that a background that changes across the LED tilts nothing. Unclipped,
// so that the background's noise averages out; a flat saturated interior weighs as the band does,
// and the rim's grey levels say where the edge lies within each pixel. A white-hot core is part of
// the LED.
LedMeasure measureLed(const cv::Mat& bgr, const BitMask& band, const BandBlob& blob,
                      const ChannelWeights& weights, const LedWindowOptions& options = {});
