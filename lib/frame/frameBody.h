#pragma once

#include <array>

#include "frame/display.h"
#include "frame/frameTypes.h"

// One frame's work on the frame in images.cameraOut, which receives every overlay; the other
// images are working images. In calibration mode the mask within the calibration bounds is shown
// in "Thresh" before clean-up and in "Morph" after it; in tracking mode each template's band is
// thresholded, cleaned and tracked, and nothing is shown. Tracking mode works on packed masks
// straight from the BGR frame; the results and the overlay are those of thresholdBand on the HSV
// frame, morph and trackColour, bit for bit.
FrameResult processFrame(FrameImages& images, const FrameSettings& settings, Display& display);

// The tracking-mode rest of a frame, with the exact estimator, once its detections (red first) are
// known: the consensus, the fit and the overlay on images.cameraOut, and the pose where asked;
// what processFrame gives from them.
FrameResult finishFrame(FrameImages& images, const FrameSettings& settings,
                        std::array<MarkerDetection, 2> detections);
