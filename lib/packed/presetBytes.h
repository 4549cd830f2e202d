#pragma once

#include <cstdint>
#include <opencv2/core.hpp>

#include "packed/bitMask.h"

// A preset band's closed-form test as thresholds looked up in tables of 128 bytes, for a kernel
// that works on 8-bit lanes. Usable when the band's values span fewer than 128 and its saturation
// bounds keep diff below 128 (so that the deltas fit a signed byte), and when the hues in the band
// are, for each largest channel and diff, one run of deltas.
struct ByteLanes {
    bool usable = false;
    int valueLow = 0;
    int valueHigh = 0;
    // By V - valueLow: the smallest and the largest diff whose saturation is in the band.
    std::uint8_t diffLow[128] = {};
    std::uint8_t diffHigh[128] = {};
    // By diff, for the largest channel m (red 0, green 1, blue 2): the deltas in the band's hue
    // are deltaLow[m][diff] .. deltaHigh[m][diff]; none where low > high. Diff 0 is grey.
    std::int8_t deltaLow[3][128] = {};
    std::int8_t deltaHigh[3][128] = {};
    // Whether any pixel whose largest channel is m is in the band's hue.
    bool anyHue[3] = {};
};

// Both bands' masks of an 8-bit BGR frame, 64 pixels at a time in 8-bit lanes with AVX-512 VBMI:
// the saturation's products become the diffs looked up by V, and the hue's the deltas looked up
// by diff, each a permutation of a 128-byte table. Both tables must be usable and the processor
// must have AVX-512 VBMI.
void classifyPresetBytes(const ByteLanes& first, const ByteLanes& second, const cv::Mat& bgr,
                         BitMask& firstMask, BitMask& secondMask);
