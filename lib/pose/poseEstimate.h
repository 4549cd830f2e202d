#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "camera/cameraModel.h"
#include "pose/ledModel.h"
#include "pose/poseTypes.h"

// The copter's pose from this frame's LED centres of each colour (pixels as measured, distorted,
// in any order; the consensus inliers only). Each colour's centres are matched to its model LEDs
// in order along the bar: with a successful previous pose, first as the pose projected through
// it predicts, taken when the rms is at most options.acceptRms; otherwise the options.maxSolves
// most plausible assignments (see rankAssignments) are solved with IPPE and the one with the
// least reprojection error is kept. Then as solvePlanarPose. No pose when the model has a fault,
// a centre is not finite, a colour has fewer than two centres or more than its model LEDs
// (extra centres are not guessed away), or there are fewer than four centres in all.
Pose estimatePose(const LedModel& model, const CameraModel& camera,
                  const std::vector<cv::Point2d>& red, const std::vector<cv::Point2d>& blue,
                  const Pose* previous, const PoseOptions& options = {});
