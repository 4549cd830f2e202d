#include "refined/greyCentres.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// Pixels beyond the LED's reach that still count towards it (its rim's blur), and the ring
// outside them that gives the background.
constexpr double kMargin = 2.0;
constexpr double kRing = 2.0;

int brightness(const cv::Vec3b& pixel) { return pixel[0] + pixel[1] + pixel[2]; }

cv::Point2d greyCentre(const cv::Mat& frame, const cv::Point2d& centre, double radius) {
    const double inner = radius + kMargin;
    const double outer = inner + kRing;
    const cv::Rect box(static_cast<int>(std::floor(centre.x - outer)),
                       static_cast<int>(std::floor(centre.y - outer)),
                       static_cast<int>(2 * outer) + 2, static_cast<int>(2 * outer) + 2);
    if ((box & cv::Rect(0, 0, frame.cols, frame.rows)) != box) return centre;
    // One pass: the disc's sums of brightness, of its moments and of the pixel positions, and the
    // ring's brightness; the background is taken off afterwards, as a constant per pixel.
    const double inner2 = inner * inner;
    const double outer2 = outer * outer;
    double ringSum = 0, discSum = 0, discX = 0, discY = 0, sumX = 0, sumY = 0;
    int ringCount = 0, discCount = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        const cv::Vec3b* row = frame.ptr<cv::Vec3b>(y);
        const double dy = y - centre.y;
        for (int x = box.x; x < box.x + box.width; ++x) {
            const double dx = x - centre.x;
            const double d2 = dx * dx + dy * dy;
            if (d2 >= outer2) continue;
            const int b = brightness(row[x]);
            if (d2 >= inner2) {
                ringSum += b;
                ++ringCount;
                continue;
            }
            discSum += b;
            discX += static_cast<double>(b) * x;
            discY += static_cast<double>(b) * y;
            sumX += x;
            sumY += y;
            ++discCount;
        }
    }
    if (ringCount == 0) return centre;
    // Unclipped, so that the background's noise averages out rather than pulling the centre
    // towards the middle of the disc.
    const double background = ringSum / ringCount;
    const double weight = discSum - background * discCount;
    if (!(weight > 0)) return centre;
    return {(discX - background * sumX) / weight, (discY - background * sumY) / weight};
}

}  // namespace

std::vector<cv::Point2d> greyCentres(const cv::Mat& frame, const std::vector<cv::Point2d>& centres,
                                     const std::vector<double>& radii) {
    std::vector<cv::Point2d> measured;
    measured.reserve(centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i) {
        measured.push_back(greyCentre(frame, centres[i], radii[i]));
    }
    return measured;
}

std::vector<double> outlineRadii(const std::vector<std::vector<cv::Point>>& outlines) {
    std::vector<double> radii;
    radii.reserve(outlines.size());
    for (const std::vector<cv::Point>& outline : outlines) {
        const cv::Rect box = cv::boundingRect(outline);
        radii.push_back(0.5 * std::max(box.width, box.height));
    }
    return radii;
}
