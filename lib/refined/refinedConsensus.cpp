#include "refined/refinedConsensus.h"

#include <cmath>
#include <cstdlib>
#include <numeric>

std::vector<int> selectInliers(const std::vector<cv::Point2d>& points,
                               const ConsensusOptions& options) {
    const int n = static_cast<int>(points.size());
    std::vector<int> best;
    if (n < 3) {
        best.resize(n);
        std::iota(best.begin(), best.end(), 0);
        return best;
    }

    std::vector<int> inliers;
    for (int iteration = 0; iteration < options.iterations; ++iteration) {
        // The same draw order as the exact consensus: one draw, then redraws until they differ.
        const int first = std::rand() % n;
        int second = std::rand() % n;
        while (second == first) second = std::rand() % n;

        const cv::Point2d anchor = points[first];
        const cv::Point2d along = points[second] - anchor;
        const double length = std::sqrt(along.dot(along));
        // Two blobs with one centre span no line.
        if (length == 0) continue;
        const double limit = options.maxDistance * length;
        inliers.clear();
        for (int j = 0; j < n; ++j) {
            const cv::Point2d d = points[j] - anchor;
            // |along x d| is the distance from the line times the length of `along`.
            if (std::abs(along.x * d.y - along.y * d.x) < limit) inliers.push_back(j);
        }
        if (inliers.size() > best.size()) {
            best = inliers;
            if (static_cast<int>(best.size()) == n) break;
        }
    }
    return best;
}
