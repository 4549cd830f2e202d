#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "stages/Diode.h"

// Number of consensus iterations.
constexpr int MAX_ITER = 100;
// A marker is an inlier if it lies closer than this to the sampled line, in pixels.
constexpr int MAX_DIST = 20;

// Random-sample consensus over the marker positions, drawing from rand(). Returns copies of the
// markers close to the line through the best pair of samples, in list order; the two samples
// themselves are never included. Fewer than three markers give an empty list without a draw.
// `frame` is accepted and not used.
std::vector<Diode> runsac(const std::vector<Diode>& diody, cv::Mat& frame);
