#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "frame/frameTypes.h"
#include "pose/poseTypes.h"

// Each colour's blobs of the exact detection measured from the frame's grey levels (see
// greyCentres), in detection order; taken before anything is drawn on the frame.
using BlobCentres = std::array<std::vector<cv::Point2d>, 2>;
BlobCentres measureBlobCentres(const cv::Mat& frame,
                               const std::array<MarkerDetection, 2>& detections);

// The centres of each colour that a pose may use: as the lens shows them, only those of a line
// fitted in this frame.
struct PoseCentres {
    std::vector<cv::Point2d> red;
    std::vector<cv::Point2d> blue;
};

// For the refined estimator: its own grey-level centres of each colour's consensus set, where it
// fitted a line in this frame.
PoseCentres refinedPoseCentres(const RefinedFrame& frame);
// For the exact estimator, whose consensus keeps integer markers and never counts its samples:
// every blob of each colour found this frame; a stray one is left out by the pose itself. Draws
// nothing from rand().
PoseCentres exactPoseCentres(const FrameResult& result, const BlobCentres& blobs);

// The copter's pose from the centres with settings.camera and settings.model; none when this
// frame gives none. The centres' scatter is measured about each bar's line in undistorted pixels,
// and a centre far from where the pose puts its LED (two LEDs merged into one blob, an LED half
// covered) is left out. `last` is the latest pose found, which predicts the LEDs' order and
// settles an ambiguous view; it is updated when a pose is found.
std::optional<Pose> framePose(const PoseCentres& centres, const FrameSettings& settings,
                              Pose& last);
