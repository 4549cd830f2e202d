#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "stages/lineModel.h"

// A straight line fitted by total least squares: it minimises the squared distances measured
// perpendicular to the line, so a line at any angle, vertical included, fits as well as another.
struct LineFit {
    // At least two points that do not all coincide.
    bool ok = false;
    // The centroid of the points; the fitted line passes through it.
    cv::Point2d point;
    // Unit vector along the line, pointing right, or down when the line is vertical.
    cv::Point2d direction{1, 0};
    // Of the direction, in degrees, in (-90, 90]; y grows downwards, so a positive angle runs down
    // the picture from left to right.
    double angle = 0;
    // Root mean square perpendicular distance of the points from the line, in pixels.
    double rms = 0;
    int count = 0;
    // Sum of the squared offsets of the points along the line from `point`: how far the points
    // spread, which sets how well the direction is known.
    double alongSpread = 0;
};

LineFit orthogonalFit(const std::vector<cv::Point2d>& points);

// The line as y = slope * x + intercept: both infinite or NaN when it is vertical, and NaN when the
// fit failed.
equation slopeIntercept(const LineFit& line);
