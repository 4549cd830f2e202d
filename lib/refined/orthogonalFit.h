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
    // The variances of the line's perpendicular position at `point` (square pixels) and of its
    // direction (square radians) per unit variance of the points' offsets, independent of each
    // other: the line's position at a distance d along it from `point` has the variance
    // (offsetVariance + d^2 turnVariance) times that unit. With sigmas, the unit is theirs;
    // without, the points' scatter, which the residuals tell.
    double offsetVariance = 0;
    double turnVariance = 0;
    // The sum of the squared residuals, each in its point's sigma (in pixels without sigmas).
    double chiSquare = 0;
    // The points came with their sigmas.
    bool weighted = false;
};

// Every point weighs the same.
LineFit orthogonalFit(const std::vector<cv::Point2d>& points);

// Each point weighs 1 / sigma^2, sigma being the 1-sigma uncertainty of each of its coordinates
// (positive). `rms` and `alongSpread` stay unweighted, about the weighted centroid.
LineFit orthogonalFit(const std::vector<cv::Point2d>& points, const std::vector<double>& sigmas);

// The line as y = slope * x + intercept: both infinite or NaN when it is vertical, and NaN when the
// fit failed.
equation slopeIntercept(const LineFit& line);
