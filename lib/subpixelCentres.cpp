#include "subpixelCentres.h"

#include <opencv2/imgproc.hpp>

namespace {

// The clean-up moves blobs by this much right and down.
constexpr int kCleanUpShift = 2;
// How far beyond its cleaned outline a blob's band pixels may reach: the clean-up wears off what
// holds no 7 by 7 block, which on a round blob, even one with a hot spot off its centre, lies
// within that block's size of what it keeps. A neighbouring LED that the band joins to this one
// by a thin bridge contributes at most what lies within this reach.
constexpr int kRimReach = 7;

}  // namespace

std::vector<cv::Point2d> subpixelCentres(const cv::Mat& band,
                                         const std::vector<std::vector<cv::Point>>& outlines) {
    CV_Assert(band.type() == CV_8UC1);
    std::vector<cv::Point2d> centres;
    centres.reserve(outlines.size());
    const cv::Rect picture(0, 0, band.cols, band.rows);
    cv::Mat enclosed;
    cv::Mat region;
    std::vector<std::vector<cv::Point>> outer;
    const cv::Mat reach =
        cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kRimReach + 1, 2 * kRimReach + 1));
    for (const std::vector<cv::Point>& outline : outlines) {
        const cv::Rect cleaned = cv::boundingRect(outline);
        const cv::Rect grown(cleaned.x - kCleanUpShift - kRimReach,
                             cleaned.y - kCleanUpShift - kRimReach, cleaned.width + 2 * kRimReach,
                             cleaned.height + 2 * kRimReach);
        const cv::Rect window = grown & picture;
        // The outline, moved back and filled: the blob with its holes, in the window.
        enclosed.create(window.size(), CV_8UC1);
        enclosed.setTo(0);
        const std::vector<std::vector<cv::Point>> one{outline};
        cv::drawContours(enclosed, one, 0, 255, cv::FILLED, cv::LINE_8, cv::noArray(), 0,
                         cv::Point(-kCleanUpShift - window.x, -kCleanUpShift - window.y));
        cv::dilate(enclosed, region, reach, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, 0);
        cv::bitwise_and(region, band(window), region);
        cv::bitwise_or(region, enclosed, region);
        // Of those pixels, only the ones connected to the blob: a neighbouring LED within reach
        // but apart in the band stays out.
        const cv::Point seed = outline.front() - cv::Point(kCleanUpShift, kCleanUpShift);
        if (window.contains(seed)) {
            cv::floodFill(region, seed - window.tl(), 128, nullptr, 0, 0, 8);
            cv::compare(region, 128, region, cv::CMP_EQ);
        }
        // The clean-up may have broken a thin ring around a core, so its outline need not enclose
        // the core: fill whatever the band pixels themselves enclose.
        cv::findContours(region.clone(), outer, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        cv::drawContours(region, outer, -1, 255, cv::FILLED);
        const cv::Moments m = cv::moments(region, true);
        if (m.m00 > 0) {
            centres.emplace_back(window.x + m.m10 / m.m00, window.y + m.m01 / m.m00);
        } else {
            // A sliver along the left or top edge that the clean-up grew out of the border
            // alone: only its outline says where it is.
            const cv::Moments polygon = cv::moments(outline, false);
            centres.emplace_back(polygon.m10 / polygon.m00 - kCleanUpShift,
                                 polygon.m01 / polygon.m00 - kCleanUpShift);
        }
    }
    return centres;
}
