#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "frame/frameLoop.h"
#include "stages/Diode.h"

// The frame body as the straightforward composition of the original stages: the frame to HSV,
// then per colour thresholdBand, morph and trackColour (with referenceRunsac) on the 8-bit masks
// (in calibration mode inRange or thresholdBand, "Thresh", morph, "Morph" and trackCalibration).
// The fast body must give what this gives, bit for bit. With keepBands it leaves the bands as
// processFrame does; with the refined estimator the bands and detections come from the same stages
// and refineDetected takes over.
FrameResult referenceFrame(FrameImages& images, const FrameSettings& settings, Display& display);

// Random-sample consensus as the loop over copies of the markers that runsac replaces: the same
// draws, the same inliers.
std::vector<Diode> referenceRunsac(const std::vector<Diode>& diody);

// A cluttered 8-bit BGR scene: a textured background whose brightness lies mostly within the
// colour bands' values, many LEDs of both colours, stray blobs, bars and specks. The same seed
// gives the same scene.
cv::Mat busyScene(cv::Size size, unsigned seed);

// An 8-bit mask of 0 and 255 holding `shapes` random blocks, discs, rings, bars and specks of all
// sizes, some over the edges.
cv::Mat randomMask(cv::Size size, int shapes, cv::RNG& rng);
