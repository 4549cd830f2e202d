#pragma once

#include <array>

#include "frame/frameTypes.h"
#include "stages/markerDetection.h"

// One tracking-mode frame with the refined estimator, on the frame in images.cameraOut: each
// template's band is thresholded and kept packed (images.workspace.redBand and blueBand), cleaned
// and walked for blobs as the exact estimator does it, and the refined estimator (its state in
// images.refined) takes over from there. The first template is red, the second blue.
FrameResult processRefinedFrame(FrameImages& images, const FrameSettings& settings);
// The refined estimator's part of such a frame, for packed bands already in
// images.workspace.redBand and blueBand and the detections on their cleaned masks.
FrameResult refineDetected(FrameImages& images, const FrameSettings& settings,
                           const std::array<MarkerDetection, 2>& detections);
