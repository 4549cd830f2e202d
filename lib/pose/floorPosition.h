#pragma once

#include <opencv2/core.hpp>

#include "camera/cameraModel.h"
#include "pose/poseTypes.h"

// Where the copter is over the floor.
struct FloorPosition {
    // The pose it came from was a success.
    bool success = false;
    // The model's origin in the floor board's frame, metres.
    cv::Vec3d position;
    // The copter's heading about the floor's normal in degrees, (-180, 180]: the angle from the
    // board's x axis to the copter's forward axis projected onto the floor, towards the board's
    // y axis.
    double yaw = 0;
};

FloorPosition onFloor(const Pose& pose, const FloorPose& floor);
