#pragma once

#include <array>

#include "frame/frameTypes.h"
#include "stages/markerDetection.h"

// One tracking-mode frame with the refined estimator, on the frame in images.cameraOut: each
// template's band is thresholded and kept packed (images.workspace.redBand and blueBand), and
// the refined estimator (its state in images.refined) finds its own blobs there. No clean-up and
// no contour walk. With settings.keepBands the bands are also left in images.redBand and
// images.blueBand. The first template is red, the second blue. With a window (settings.roi) only
// its part of the frame is looked at, as processFrame says. With settings.threads above 1, a part
// of 1280x720 pixels and more is classified in bands of rows on the workspace's pool, with the
// same bands bit for bit.
FrameResult processRefinedFrame(FrameImages& images, const FrameSettings& settings);
// The refined estimator's part of such a frame, for packed bands already in
// images.workspace.redBand and blueBand.
FrameResult refineBands(FrameImages& images, const FrameSettings& settings);
// The same for a caller that detected the blobs of the cleaned masks too: the refined estimator
// no longer needs them.
FrameResult refineDetected(FrameImages& images, const FrameSettings& settings,
                           const std::array<MarkerDetection, 2>& detections);
