#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "packed/bitMask.h"
#include "packed/classifierKernel.h"
#include "packed/presetClassifier.h"
#include "stages/colourMask.h"

// The band masks of two HSV bands straight from a BGR frame, without the HSV image. A table gives
// both answers for every one of the 2^24 colours, two bits each; it is made by converting every
// colour with cvtColor and thresholding it with thresholdBand, so it is exact for any bounds.
// When both bands are built-in presets, a closed-form test of each pixel takes the table's place:
// no table to make and no memory lookups per pixel.
class ColourClassifier {
  public:
    // Makes the table for these bands, unless it is already the table for them or both are
    // presets.
    void prepare(const HsvBounds& first, const HsvBounds& second);
    // Both bands' masks of an 8-bit BGR frame, each exactly thresholdBand of its HSV image, with
    // the kernel asked for, which the processor must run. Safe to call from several threads.
    void classify(const cv::Mat& bgr, BitMask& first, BitMask& second,
                  ClassifierKernel kernel = ClassifierKernel::Best) const;

  private:
    bool ready_ = false;
    HsvBounds first_;
    HsvBounds second_;
    bool presets_ = false;
    PresetBand firstPreset_;
    PresetBand secondPreset_;
    // Bit 0 of a colour's pair: the first band, bit 1: the second; colour b | g << 8 | r << 16.
    std::vector<std::uint32_t> table_;
    // The largest channel of every colour in either band lies within these, so a pixel without a
    // channel inside them is in neither band. Empty (low > high) when both bands are.
    int valueLow_ = 0;
    int valueHigh_ = 255;
};
