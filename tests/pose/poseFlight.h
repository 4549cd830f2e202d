#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "camera/cameraModel.h"
#include "pose/ledModel.h"

// Truth for the pose tests: the copter flown in front of a downward-looking camera and its LEDs
// projected with cv::projectPoints.

// 1280x720, fx = fy about 1000, the centre a little off the middle, strong barrel distortion.
CameraModel testCamera();

struct PoseFlightOptions {
    int frames = 1000;
    // Gaussian noise on each centre coordinate, pixels.
    double sigma = 0.05;
    // Each bar loses up to this many LEDs in a frame (never below two).
    int maxMissing = 0;
    // A smooth flight, frame after frame, instead of independent random views.
    bool continuous = false;
    unsigned seed = 1;
};

struct PoseFrame {
    // Take body into camera coordinates.
    cv::Vec3d rvec, tvec;
    cv::Matx33d rotation;
    // Centres as measured: noisy, shuffled, some LEDs missing.
    std::vector<cv::Point2d> red, blue;
    // The true model LED of each centre.
    std::vector<int> redModel, blueModel;
};

// Distance 1.3 to 1.9 m, every yaw, pitch and roll up to 25 degrees, all LEDs inside the image.
std::vector<PoseFrame> poseFlight(const LedModel& model, const CameraModel& camera,
                                  const PoseFlightOptions& options);

// The rotation Rz(yaw) * Ry(pitch) * Rx(roll), degrees, built from axis rotations.
cv::Matx33d zyxRotation(double yaw, double pitch, double roll);

// The best a pose can do: cv::solvePnP's iterative refinement from the true pose with the true
// correspondences. Returns (rvec, tvec) through the arguments.
void idealPose(const LedModel& model, const CameraModel& camera, const PoseFrame& frame,
               cv::Vec3d& rvec, cv::Vec3d& tvec);

// Angle in degrees between two rotations, by cv::Rodrigues (which reads below about 6e-4 degrees
// as 0).
double rotationError(const cv::Matx33d& a, const cv::Matx33d& b);

// The q-quantile (0..1) of the values, by sorting a copy.
double quantile(std::vector<double> values, double q);
