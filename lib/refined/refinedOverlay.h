#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "camera/cameraModel.h"
#include "refined/lineCrossing.h"
#include "refined/orthogonalFit.h"

// Fractional bits of the coordinates handed to OpenCV's drawing calls: positions to 1/16 pixel.
constexpr int OVERLAY_SHIFT = 4;

// The part of the infinite line through `point` along `direction` that lies within `area`, as its
// two end points; false when the line misses the area or `direction` is zero.
bool clipLine(const cv::Point2d& point, const cv::Point2d& direction, const cv::Rect2d& area,
              cv::Point2d& from, cv::Point2d& to);

// Every centre: a circle around it, its coordinates to a tenth of a pixel below and the label
// above, in blue for "blue" and in red for any other label, as the exact overlay colours them.
// The circles and the crossing's are drawn without anti-aliasing, as cheaply as the exact
// overlay's, from their sub-pixel centres; the lines are anti-aliased, as the exact ones are.
void drawCentres(const std::vector<cv::Point2d>& centres, const std::string& label, cv::Mat& frame);
// The fitted line across the whole frame, at any angle; nothing for a failed fit.
void drawFittedLine(const LineFit& line, cv::Mat& frame);
// The same for a line fitted in undistorted pixels, drawn as the camera's lens bends it.
void drawBentLine(const LineFit& line, const CameraModel& camera, cv::Mat& frame);

// The crossing with its coordinates and sigma; nothing when there is none or when it lies so far
// outside the frame that none of it would show.
void drawCrossing(const Crossing& crossing, cv::Mat& frame);
