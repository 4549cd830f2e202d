#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "camera/cameraModel.h"

// Image pixels as the lens bends them and as a pinhole with the same camera matrix would see
// them: undistorted pixels keep the scale of the image, so that gates and sigmas in pixels still
// mean what they did.
std::vector<cv::Point2d> undistortPixels(const CameraModel& camera,
                                         const std::vector<cv::Point2d>& pixels);
cv::Point2d distortPixel(const CameraModel& camera, const cv::Point2d& undistorted);
std::vector<cv::Point2d> distortPixels(const CameraModel& camera,
                                       const std::vector<cv::Point2d>& undistorted);
