#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "stages/consensus.h"

struct ConsensusOptions {
    int iterations = MAX_ITER;
    // A point is an inlier if it lies closer than this to the sampled line, measured perpendicular
    // to it, in pixels.
    double maxDistance = 2.0;
};

// Random-sample consensus over sub-pixel points, drawing from rand(): each iteration samples two
// points and counts every point near the line through them, the two samples included, so the line
// may be vertical or horizontal alike. Returns the indices of the largest set found, ascending; of
// sets of one size, the first one found. Stops early once a set holds every point. Fewer than three
// points are returned whole without a draw.
std::vector<int> selectInliers(const std::vector<cv::Point2d>& points,
                               const ConsensusOptions& options = {});
