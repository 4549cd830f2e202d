#include "refined/greyCentres.h"

#include <cmath>
#include <opencv2/imgproc.hpp>

namespace {

// Pixels beyond the LED's reach that still count towards it (its rim's blur), and the ring
// outside them that gives the background.
constexpr double kMargin = 2.0;
constexpr double kRing = 2.0;

struct Sums {
    double weight = 0, x = 0, y = 0;
};

int brightness(const cv::Vec3b& pixel) { return pixel[0] + pixel[1] + pixel[2]; }

cv::Point2d greyCentre(const cv::Mat& frame, const cv::Point2d& centre, double radius) {
    const double inner = radius + kMargin;
    const double outer = inner + kRing;
    const cv::Rect box(static_cast<int>(std::floor(centre.x - outer)),
                       static_cast<int>(std::floor(centre.y - outer)),
                       static_cast<int>(2 * outer) + 2, static_cast<int>(2 * outer) + 2);
    if ((box & cv::Rect(0, 0, frame.cols, frame.rows)) != box) return centre;
    double ringSum = 0;
    int ringCount = 0;
    for (int y = box.y; y < box.y + box.height; ++y) {
        const cv::Vec3b* row = frame.ptr<cv::Vec3b>(y);
        for (int x = box.x; x < box.x + box.width; ++x) {
            const double d = std::hypot(x - centre.x, y - centre.y);
            if (d >= inner && d < outer) {
                ringSum += brightness(row[x]);
                ++ringCount;
            }
        }
    }
    if (ringCount == 0) return centre;
    const double background = ringSum / ringCount;
    Sums sums;
    for (int y = box.y; y < box.y + box.height; ++y) {
        const cv::Vec3b* row = frame.ptr<cv::Vec3b>(y);
        for (int x = box.x; x < box.x + box.width; ++x) {
            if (std::hypot(x - centre.x, y - centre.y) >= inner) continue;
            // Unclipped, so that the background's noise averages out rather than pulling the
            // centre towards the middle of the disc.
            const double w = brightness(row[x]) - background;
            sums.weight += w;
            sums.x += w * x;
            sums.y += w * y;
        }
    }
    if (!(sums.weight > 0)) return centre;
    return {sums.x / sums.weight, sums.y / sums.weight};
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
