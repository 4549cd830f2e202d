#pragma once

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <vector>

#include "camera/boardViews.h"
#include "camera/cameraModel.h"
#include "synthetic/chessboardRender.h"

// The camera the tests render through: 1280x720, fx = fy = 1000, the centre a few pixels off
// the middle, strong barrel distortion (k1, k2, p1, p2, k3).
inline CameraModel renderCamera() {
    CameraModel camera;
    camera.imageSize = {1280, 720};
    camera.cameraMatrix = cv::Matx33d(1000, 0, 643.5, 0, 1000, 357.25, 0, 0, 1);
    camera.distortion = {-0.28, 0.09, 0.0005, -0.0004, -0.01};
    return camera;
}

// 9x6 inner corners, 25 mm squares.
inline BoardSpec testBoard() { return {{9, 6}, 0.025}; }

// The board's centre at `centre` (camera coordinates, metres), turned by `rotation`.
inline BoardPose poseAround(const BoardSpec& board, const cv::Matx33d& rotation, cv::Vec3d centre) {
    const cv::Vec3d middle((board.innerCorners.width - 1) * board.squareSize / 2,
                           (board.innerCorners.height - 1) * board.squareSize / 2, 0);
    BoardPose pose;
    cv::Rodrigues(rotation, pose.rvec);
    pose.tvec = centre - rotation * middle;
    return pose;
}

inline cv::Matx33d rotationOf(cv::Vec3d rvec) {
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    return rotation;
}

// Root mean square distance between corresponding points, pixels.
inline double rmsGap(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
    return cv::norm(a, b, cv::NORM_L2) / std::sqrt(double(a.size()));
}
