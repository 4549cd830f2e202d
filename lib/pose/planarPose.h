#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "camera/cameraModel.h"
#include "pose/poseTypes.h"

// The poses that IPPE finds for points on a plane, with the reprojection rms of each.
struct IppeSolutions {
    int count = 0;
    cv::Vec3d rvec[2], tvec[2];
    double rms[2] = {0, 0};
};

// cv::solvePnPGeneric with SOLVEPNP_IPPE: the camera's distortion goes to OpenCV, the centres are
// passed as measured. Needs four points or more on one plane.
IppeSolutions solveIppe(const std::vector<cv::Point3d>& object,
                        const std::vector<cv::Point2d>& image, const CameraModel& camera);

// The solutions refined with cv::solvePnPRefineLM, their rms now the root mean square distance in
// pixels between the centres and the projected LEDs. IPPE's own errors are rougher than the
// refined ones: both solutions are refined when the larger of IPPE's errors is less than
// ambiguityThreshold^2 times the smaller, otherwise only the better one is kept. Two that refine
// into the same pose are kept as one.
IppeSolutions refineSolutions(const std::vector<cv::Point3d>& object,
                              const std::vector<cv::Point2d>& image, const CameraModel& camera,
                              const IppeSolutions& solutions, double ambiguityThreshold);

// Which of the solutions to take: the one with the smaller reprojection error, unless the other's
// is less than ambiguityThreshold times as large and there is a previous pose, in which case the
// one that turns least from the previous pose.
int chooseSolution(const IppeSolutions& solutions, const Pose* previous, double ambiguityThreshold);

// The pose from matched points: IPPE's solutions refined and chosen as above, with the chosen
// one's uncertainty. Leaves the model indices empty; no pose when IPPE finds none.
Pose solvePlanarPose(const std::vector<cv::Point3d>& object, const std::vector<cv::Point2d>& image,
                     const CameraModel& camera, const Pose* previous, const PoseOptions& options);
