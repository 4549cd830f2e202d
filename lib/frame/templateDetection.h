#pragma once

#include <array>

#include "frame/frameTypes.h"

// The tracking-mode detections of both templates in images.cameraOut, red first, from packed
// masks straight from the BGR frame: exactly detectMarkers of morph of thresholdBand of the HSV
// frame. With settings.keepBands the bands before clean-up are left in images.redBand and
// images.blueBand, with keepPackedBands packed in images.workspace.redBand and blueBand. With a
// window (settings.roi) only its part of the frame is looked at, and the packed masks are the
// window's; the markers and outlines lie in the whole frame's pixels, and the kept band masks are
// the whole frame's, 0 outside the window.
std::array<MarkerDetection, 2> detectTemplates(FrameImages& images, const FrameSettings& settings,
                                               bool keepPackedBands);

// The part of the frame that settings.roi says to look at: a view of it, no copy.
cv::Mat lookedAt(const cv::Mat& frame, const FrameSettings& settings);

// Unpacks the band masks of the part looked at into images.redBand and blueBand, masks of the
// whole frame.
void keepBandMasks(const BitMask& red, const BitMask& blue, FrameImages& images,
                   const FrameSettings& settings);
