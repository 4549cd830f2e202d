#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

// Where the floor is: the pose of a board lying on it, taking floor coordinates (metres, the
// board's own frame: x along its columns, y along its rows, z into the floor) into camera
// coordinates.
struct FloorPose {
    cv::Matx33d rotation = cv::Matx33d::eye();
    cv::Vec3d translation;
};

// A calibrated pinhole camera with OpenCV's lens distortion, for frames of one size.
struct CameraModel {
    cv::Size imageSize;
    cv::Matx33d cameraMatrix = cv::Matx33d::eye();
    // k1, k2, p1, p2[, k3[, k4, k5, k6]] as cv::calibrateCamera gives them.
    std::vector<double> distortion;
    std::optional<FloorPose> floor;
};
