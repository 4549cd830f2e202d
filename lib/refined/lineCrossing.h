#pragma once

#include <opencv2/core.hpp>

#include "refined/orthogonalFit.h"

// Where two fitted lines cross, with how far that point can be trusted.
struct Crossing {
    bool found = false;
    cv::Point2d point;
    // 1-sigma uncertainty in pixels: the square root of the expected squared distance of `point`
    // from the true crossing, propagated from each line's variances. For a Gaussian error the
    // truth lies within sigma of the point 63 to 68 percent of the time.
    double sigma = 0;
};

// Lines crossing at a smaller angle than this, in degrees, are taken as parallel.
constexpr double MIN_CROSSING_ANGLE = 5.0;

// The crossing of two proper fits in double precision; none when either fit failed, when either
// has fewer than three points (its residuals then say nothing) or when the lines are within
// minAngle degrees of parallel.
Crossing crossLines(const LineFit& a, const LineFit& b, double minAngle = MIN_CROSSING_ANGLE);
