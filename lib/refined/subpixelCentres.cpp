#include "refined/subpixelCentres.h"

#include <opencv2/imgproc.hpp>

namespace {

// The clean-up moves blobs by this much right and down.
constexpr int kCleanUpShift = 2;
// How far beyond its cleaned outline's bounding box a blob's band pixels may reach: the clean-up
// wears off what holds no 7 by 7 block, which on a round blob, even one with a hot spot off its
// centre, lies within that block's size of what it keeps. A neighbouring LED that the band joins
// to this one by a thin bridge contributes at most what lies within this reach.
constexpr int kRimReach = 7;

}  // namespace

std::vector<cv::Point2d> subpixelCentres(const BitMask& band,
                                         const std::vector<std::vector<cv::Point>>& outlines) {
    // Marks in the working window: the blob, and the background reached from the window's rim.
    constexpr uchar kBlob = 128;
    constexpr uchar kOutside = 64;
    std::vector<cv::Point2d> centres;
    centres.reserve(outlines.size());
    const cv::Rect picture(0, 0, band.cols, band.rows);
    const cv::Point back(kCleanUpShift, kCleanUpShift);
    cv::Mat region;
    for (const std::vector<cv::Point>& outline : outlines) {
        const cv::Rect cleaned = cv::boundingRect(outline);
        const cv::Rect window = cv::Rect(cleaned.tl() - back - cv::Point(kRimReach, kRimReach),
                                         cleaned.size() + cv::Size(2 * kRimReach, 2 * kRimReach)) &
                                picture;
        // The band in the window, inside a one-pixel frame of background through which the
        // background fill below reaches all round.
        region.create(window.height + 2, window.width + 2, CV_8UC1);
        region.setTo(0);
        cv::Mat inside = region(cv::Rect(1, 1, window.width, window.height));
        for (int y = 0; y < window.height; ++y) {
            unpackRow(band, window.y + y, window.x, window.width, 255, inside.ptr<uchar>(y));
        }
        // With the outline moved back and filled in, holes the clean-up left inside it count.
        // Drawn into the inside only: the frame stays background.
        const std::vector<std::vector<cv::Point>> one{outline};
        cv::drawContours(inside, one, 0, 255, cv::FILLED, cv::LINE_8, cv::noArray(), 0,
                         -back - window.tl());
        const cv::Point offset = cv::Point(1, 1) - back - window.tl();
        // The band pixels connected to the blob; a neighbouring LED apart in the band stays out.
        const cv::Point seed = outline.front() + offset;
        if (seed.x >= 1 && seed.y >= 1 && seed.x <= window.width && seed.y <= window.height) {
            cv::floodFill(region, seed, kBlob, nullptr, 0, 0, 8);
            for (int y = 0; y < region.rows; ++y) {
                uchar* row = region.ptr<uchar>(y);
                for (int x = 0; x < region.cols; ++x) row[x] = row[x] == kBlob ? kBlob : 0;
            }
        }
        // The clean-up may have broken a thin ring around a core, so its outline need not enclose
        // the core: what the background cannot reach from outside is enclosed by the blob.
        cv::floodFill(region, cv::Point(0, 0), kOutside, nullptr, 0, 0, 4);
        double count = 0, sumX = 0, sumY = 0;
        for (int y = 1; y <= window.height; ++y) {
            const uchar* row = region.ptr<uchar>(y);
            for (int x = 1; x <= window.width; ++x) {
                if (row[x] == kOutside) continue;
                count += 1;
                sumX += x;
                sumY += y;
            }
        }
        if (count > 0) {
            centres.emplace_back(window.x - 1 + sumX / count, window.y - 1 + sumY / count);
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
