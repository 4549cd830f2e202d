#include "stages/consensus.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

std::vector<Diode> runsac(const std::vector<Diode>& diody, cv::Mat& /*frame*/) {
    std::vector<Diode> finalInliners;
    const int n = static_cast<int>(diody.size());
    if (n <= 2) return finalInliners;
    // The iterations work on the positions and keep indices; only the winning set is copied.
    std::vector<cv::Point> points(diody.size());
    for (int j = 0; j < n; ++j) points[j] = {diody[j].getXPos(), diody[j].getYPos()};
    std::vector<int> inliner;
    std::vector<int> best;
    std::size_t maxInliners = 0;

    for (int iteration = 0; iteration < MAX_ITER; ++iteration) {
        bool vertical = false;
        const int pointer1 = std::rand() % n;
        int pointer2 = std::rand() % n;
        while (pointer2 == pointer1) pointer2 = std::rand() % n;

        const int x1 = points[pointer1].x;
        const int y1 = points[pointer1].y;
        const int x2 = points[pointer2].x;
        const int y2 = points[pointer2].y;
        double slope = 0;
        double intercept = 0;
        if (x1 == x2) {
            vertical = true;
        } else {
            // Differences in 64 bits: equal to the int difference wherever that one is defined.
            const double num = static_cast<double>(std::int64_t{y2} - y1);
            const double den = static_cast<double>(std::int64_t{x2} - x1);
            slope = num / den;
            intercept = y1 - x1 * slope;
        }

        for (int j = 0; j < n; ++j) {
            if (j == pointer1 || j == pointer2) continue;
            const int xj = points[j].x;
            const int yj = points[j].y;
            double dist;
            if (vertical) {
                dist = static_cast<double>(std::llabs(std::int64_t{x1} - xj));
            } else {
                dist = std::abs((slope * xj - yj) + intercept) / std::sqrt(slope * slope + 1);
            }
            if (dist < MAX_DIST) inliner.push_back(j);
        }

        // Strictly greater: the first iteration that reaches the largest count keeps its set.
        if (inliner.size() > maxInliners) {
            maxInliners = inliner.size();
            best.swap(inliner);
        }
        inliner.clear();
    }
    finalInliners.reserve(best.size());
    for (const int j : best) finalInliners.push_back(diody[j]);
    return finalInliners;
}
