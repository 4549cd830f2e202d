#pragma once

#include <array>

#include "frame/frameTypes.h"

// The tracking-mode detections of both templates in images.cameraOut, red first, from packed
// masks straight from the BGR frame: exactly detectMarkers of morph of thresholdBand of the HSV
// frame. With settings.keepBands the bands before clean-up are left in images.redBand and
// images.blueBand, with keepPackedBands packed in images.workspace.redBand and blueBand.
std::array<MarkerDetection, 2> detectTemplates(FrameImages& images, const FrameSettings& settings,
                                               bool keepPackedBands);
