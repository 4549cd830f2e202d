#pragma once

#include <array>
#include <functional>

#include "frame/frameTypes.h"

// The bands of rows a frame's packed stages are worked on with `threads` threads: 1 (the calling
// thread alone) for one thread or a frame under 1280x720 pixels, otherwise three bands per
// thread, each at least 48 rows high, and so at most as many as the frame has rows for.
int frameBands(const cv::Mat& frame, int threads);
// The threads the pool is made of for `bands` bands: threads beyond the bands would have nothing
// to do.
int bandThreads(int bands, int threads);

// The tracking-mode detections of both templates in images.cameraOut, red first, from packed
// masks straight from the BGR frame: exactly detectMarkers of morph of thresholdBand of the HSV
// frame. With settings.keepBands the bands before clean-up are left in images.redBand and
// images.blueBand, with keepPackedBands packed in images.workspace.redBand and blueBand. With a
// window (settings.roi) only its part of the frame is looked at, and the packed masks are the
// window's; the markers and outlines lie in the whole frame's pixels, and the kept band masks are
// the whole frame's, 0 outside the window. With settings.threads above 1, a part of 1280x720
// pixels and more is classified, cleaned and counted in bands of rows on the workspace's pool and
// both templates are traced at once, with the same results bit for bit.
std::array<MarkerDetection, 2> detectTemplates(FrameImages& images, const FrameSettings& settings,
                                               bool keepPackedBands);

// The detections of `frame`, looked at whole and without band masks kept, exactly as
// detectTemplates gives them, with `beside` run beside the bands on the workspace's threads (or
// first, when the frame is not worked in bands): work that touches neither the frame nor the
// workspace, such as the end of the frame before.
std::array<MarkerDetection, 2> detectBeside(const cv::Mat& frame, FrameWorkspace& work,
                                            const FrameSettings& settings,
                                            const std::function<void()>& beside);

// The part of the frame that settings.roi says to look at: a view of it, no copy.
cv::Mat lookedAt(const cv::Mat& frame, const FrameSettings& settings);

// Unpacks the band masks of the part looked at into images.redBand and blueBand, masks of the
// whole frame.
void keepBandMasks(const BitMask& red, const BitMask& blue, FrameImages& images,
                   const FrameSettings& settings);
