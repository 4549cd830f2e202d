#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "camera/boardViews.h"
#include "camera/cameraModel.h"

// Where a board is: rvec and tvec take board coordinates (metres, boardCorners' frame) into
// camera coordinates, as cv::projectPoints takes them.
struct BoardPose {
    cv::Vec3d rvec;
    cv::Vec3d tvec;
};

// The ray through every pixel corner of a camera's frames: normalised, undistorted image
// coordinates (x/z, y/z) on a grid of (height + 1) x (width + 1), CV_64FC2, the corner at (col,
// row) being the image point (col - 0.5, row - 0.5). Costly: make it once per camera.
struct PixelRays {
    cv::Size imageSize;
    cv::Mat corners;
};

PixelRays pixelRays(const CameraModel& camera);

struct ChessboardLook {
    // White paper around the squares, in squares.
    double margin = 1.0;
    // Samples per pixel along each axis, for anti-aliased edges.
    int supersampling = 4;
    double black = 30;
    double white = 220;
    double background = 128;
    // Standard deviation of the Gaussian noise added to each pixel, grey levels; 0 adds none.
    double noise = 0;
    uint64 noiseSeed = 1;
};

// The board seen by the camera the rays were made for: 8-bit grey, each pixel the mean of its
// samples, each sample black or white by the square its ray meets on the board plane. The square
// at the first inner corner's upper left is black.
cv::Mat renderChessboard(const PixelRays& rays, const BoardSpec& board, const BoardPose& pose,
                         const ChessboardLook& look = {});

// Where the camera sees the board's inner corners, in boardCorners' order (cv::projectPoints).
std::vector<cv::Point2f> trueCorners(const CameraModel& camera, const BoardSpec& board,
                                     const BoardPose& pose);

struct PoseSetOptions {
    int count = 20;
    // Largest angle between the board's normal and the line of sight to its centre, degrees.
    double maxTilt = 40;
    // The board, margin included, spans this fraction of the frame's width or height, whichever
    // is more.
    double minFill = 0.2;
    double maxFill = 0.6;
    // Pixels kept clear between the paper and the frame's edges.
    double border = 8;
    double margin = 1.0;
};

// Poses that show the whole board and between them cover the frame: centres spread by a Halton
// sequence, tilts from a quarter of maxTilt to maxTilt turning round the line of sight,
// sizes spread over the fill range. The same options give the same poses.
std::vector<BoardPose> boardPoseSet(const CameraModel& camera, const BoardSpec& board,
                                    const PoseSetOptions& options = {});

// The paper's outer edge in the image, the box around it and how much of the frame that spans
// (see PoseSetOptions::minFill).
std::vector<cv::Point2d> paperOutline(const CameraModel& camera, const BoardSpec& board,
                                      const BoardPose& pose, double margin);
cv::Rect2d outlineBox(const std::vector<cv::Point2d>& outline);
double boardFill(const std::vector<cv::Point2d>& outline, cv::Size imageSize);
