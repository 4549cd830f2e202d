#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "stages/consensus.h"

// A centre as the consensus weighs it.
struct BarPoint {
    cv::Point2d point;
    // 1-sigma uncertainty of each coordinate, pixels; positive.
    double sigma = 1;
    // The size and the brightness of its LED: centres of one bar come from LEDs alike.
    double radius = 1;
    double light = 1;
};

struct ConsensusOptions {
    // The coarse search tries every pair of centres when there are no more pairs than this, and
    // as many pairs drawn from rand() otherwise.
    int iterations = MAX_ITER;
    // In the coarse search a centre belongs to the bar of two samples when it lies within this
    // fraction of their LEDs' mean radius of their line, and its light is within lightRatio of
    // theirs: far wider than the centres' scatter, and blind to specks and blobs of another size.
    double coarseGate = 0.3;
    double lightRatio = 3.0;
    // The fine gate, in robust scales of the measured scatter.
    double gate = 3.0;
    // At most this many weighted refits, each with the gate of its own residuals.
    int refits = 3;
};

// The largest set of centres that lie on one line by the coarse gate, ascending indices; of sets
// of one size, the one nearest its line. Fewer than three centres come back whole without a draw.
std::vector<int> coarseBar(const std::vector<BarPoint>& points,
                           const ConsensusOptions& options = {});

// The members of `bar` within the gate the data give, ascending. First the pair of members whose
// line the others lie closest to (least median distance), and the robust scale of those
// distances, no smaller than the centres' own typical sigma; then fits weighted by each centre's
// uncertainty, each keeping the members whose distance in their own sigmas lies within the gate
// of the robust scale of those, until the set holds. Draws nothing; a bar of fewer than three
// comes back as it was.
std::vector<int> tightenBar(const std::vector<BarPoint>& points, const std::vector<int>& bar,
                            const ConsensusOptions& options = {});
