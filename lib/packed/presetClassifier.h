#pragma once

#include <opencv2/core.hpp>

#include "packed/bitMask.h"
#include "packed/classifierKernel.h"
#include "packed/presetBytes.h"
#include "stages/colourMask.h"

// One HSV band tested in closed form on a pixel's bytes, without the HSV image and without a
// table: V is the largest byte, diff the largest less the smallest, and the saturation and hue
// bounds become products compared without a division. cvtColor rounds S and H through tables of
// reciprocals, which this follows exactly for the built-in presets only, with the corrections
// listed here; other bounds are not made.
struct PresetBand {
    int valueLow = 0;
    int valueHigh = 0;
    // S >= lower bound  iff  510 diff >= saturationLow V (no test when 0);
    // S > upper bound   iff  510 diff >= saturationHigh V (no test when 0).
    int saturationLow = 0;
    int saturationHigh = 0;
    // A diff this large passes the saturation test whatever V is in the band, so the products fit
    // 16 bits once diff is clamped to it.
    int saturationLowDiff = 0;
    int saturationHighDiff = 0;
    // With h the largest channel's delta (g - b, b - r, r - g for red, else green, else blue;
    // ties go in that order) plus 2 m diff for the m-th (red 0, green 1, blue 2), H is 30 h / diff
    // rounded half up, so the hue is in the band iff 60 h >= hueLow diff and 60 h < hueHigh diff.
    // Both products fit 16 bits wherever the saturation and value tests pass.
    int hueLow = 0;
    int hueHigh = 0;
    // Whether a grey pixel (diff 0, whose S and H are 0) is in the band's hue.
    bool greyHue = false;
    // Pixels whose hue the products put on the wrong side of a bound.
    struct Correction {
        int largest;
        int diff;
        int delta;
        bool inside;
    };
    int corrections = 0;
    Correction correction[2] = {};
    // The same test as thresholds looked up in tables, for the kernel of 8-bit lanes.
    ByteLanes bytes;
};

// The closed-form test for bounds that are exactly the "red" or the "blue" preset; false for any
// other bounds.
bool presetBand(const HsvBounds& bounds, PresetBand& band);

// Both bands' masks of an 8-bit BGR frame, each exactly thresholdBand of cvtColor's HSV image for
// the preset, with the kernel asked for, which the processor must run.
void classifyPresets(const PresetBand& first, const PresetBand& second, const cv::Mat& bgr,
                     BitMask& firstMask, BitMask& secondMask, ClassifierKernel kernel);
