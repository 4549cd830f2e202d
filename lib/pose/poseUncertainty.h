#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "camera/cameraModel.h"

// How far a pose from LED centres can be trusted.
struct PoseUncertainty {
    // Of (rvec, tvec), radians and metres.
    cv::Matx66d covariance;
    // 1-sigma per camera axis, metres.
    cv::Vec3d positionSigma;
    // The root of the expected squared rotation angle between the pose and the truth, degrees.
    double rotationSigma = 0;
    // The per-coordinate scatter of the centres that was propagated, pixels.
    double scatter = 0;
    // Root mean square distance between the centres and the projected LEDs, pixels.
    double rms = 0;
};

// The centres' scatter s propagated through the Jacobian of cv::projectPoints at the pose:
// covariance = s^2 (J^T J)^-1. s^2 pools the squared residuals over their 2n - 6 degrees of freedom
// with priorSigma^2 weighted as priorDegreesOfFreedom more (none when priorSigma is 0). A
// Jacobian without full rank leaves infinite sigmas.
PoseUncertainty poseUncertainty(const std::vector<cv::Point3d>& object,
                                const std::vector<cv::Point2d>& image, const CameraModel& camera,
                                const cv::Vec3d& rvec, const cv::Vec3d& tvec, double priorSigma,
                                double priorDegreesOfFreedom);
