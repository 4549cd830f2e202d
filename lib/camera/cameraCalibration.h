#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "camera/boardViews.h"
#include "camera/cameraModel.h"

struct CalibrationOptions {
    BoardSpec board;
    // Fewer views than this are not calibrated from: the program's default --views.
    int minViews = 20;
    // A calibration whose reprojection error (rms, pixels) is larger fails.
    double maxRms = 1.0;
};

enum class CalibrationFault {
    None,
    TooFewViews,
    // A view without exactly the board's corners.
    BadViews,
    // cv::calibrateCamera refused the views or found no finite camera in them.
    Unsolvable,
    RmsAboveMax,
};

struct CalibrationResult {
    bool success = false;
    // Filled whenever cv::calibrateCamera ran, also when its rms is too large.
    CameraModel camera;
    // Over all corners of all views, and per view in the views' order; pixels.
    double rms = 0;
    std::vector<double> perViewErrors;
    int views = 0;
    CalibrationFault fault = CalibrationFault::None;
    // One line, empty on success.
    std::string reason;
};

// The camera behind the views (k1, k2, p1, p2, k3), all of frames of imageSize.
CalibrationResult calibrateFromViews(const std::vector<BoardView>& views, cv::Size imageSize,
                                     const CalibrationOptions& options);

struct FloorResult {
    bool success = false;
    FloorPose pose;
    // Reprojection error of the floor view's corners through the pose, rms pixels.
    double rms = 0;
    // One line, empty on success.
    std::string reason;
};

// The floor under a board lying on it, from one view of the board (its corners as findBoard
// gives them) through the calibrated camera; a pose whose rms is above maxRms fails. The axes
// follow the board's colours only on a board with an odd and an even number of inner corners: on
// another the detector may start from either end, and the pose turns half round its normal.
FloorResult floorFromView(const CameraModel& camera, const std::vector<cv::Point2f>& corners,
                          const BoardSpec& board, double maxRms = 1.0);
