#include "packed/packedDetection.h"

#include <opencv2/imgproc/imgproc_c.h>

#include <algorithm>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <optional>

void DetectionScratch::StorageRelease::operator()(CvMemStorage* storage) const {
    cvReleaseMemStorage(&storage);
}

namespace {

// Traces the region of width x height pixels 0 and 1 in place, and hands its outer contours to
// `visit` in the order findContours lists them. The C interface that
// findContours wraps traces the buffer in place, in storage kept from call to call;
// findContours itself would copy the mask into a bordered image every time.
template <typename Visit>
void traceRegion(int width, int height, DetectionScratch& scratch, Visit visit) {
    if (!scratch.storage) scratch.storage.reset(cvCreateMemStorage(0));
    cvClearMemStorage(scratch.storage.get());
    CvMat image = cvMat(height, width, CV_8UC1, scratch.region.data());
    CvSeq* first = nullptr;
    cvFindContours(&image, scratch.storage.get(), &first, sizeof(CvContour), CV_RETR_CCOMP,
                   CV_CHAIN_APPROX_SIMPLE, cvPoint(0, 0));
    // The first contour is the first hierarchy entry; the walk follows the next links from it.
    for (const CvSeq* contour = first; contour; contour = contour->h_next) {
        scratch.points.resize(static_cast<std::size_t>(contour->total));
        cvCvtSeqToArray(contour, scratch.points.data(), CV_WHOLE_SEQ);
        visit(scratch.points);
    }
}

void moveBy(std::vector<cv::Point>& points, cv::Point shift) {
    for (cv::Point& point : points) point += shift;
}

// The box with a ring of zeros around it traced whole. Traced in the frame's pixels, the
// outlines' moments are those of the whole frame's, bit for bit.
void traceBox(const BitMask& mask, const cv::Rect& box, const std::string& type,
              DetectionScratch& scratch, cv::Point offset, MarkerDetection& result) {
    const int width = box.width + 2;
    const int height = box.height + 2;
    scratch.region.resize(static_cast<std::size_t>(width) * height);
    uchar* region = scratch.region.data();
    std::fill(region, region + width, 0);
    for (int j = 0; j < box.height; ++j) {
        uchar* row = region + static_cast<std::size_t>(j + 1) * width;
        row[0] = 0;
        unpackRow(mask, box.y + j, box.x, box.width, 1, row + 1);
        row[width - 1] = 0;
    }
    std::fill(region + static_cast<std::size_t>(height - 1) * width,
              region + static_cast<std::size_t>(height) * width, 0);
    const cv::Point shift = offset + box.tl() - cv::Point(1, 1);
    traceRegion(width, height, scratch, [&](std::vector<cv::Point>& points) {
        moveBy(points, shift);
        visitOuterContour(points, type, result);
    });
}

// Lays the components' boxes out one under the other, a row of zeros between them and around
// them all, each holding its own component's pixels only; false, laying nothing out, when that
// would be no smaller than the box with its ring. Every outer contour lies within its component's
// 8-neighbourhood, so each traces there as it does in the box, and as the raster scan meets the
// components in the same order, findContours lists their outer contours in the same order too.
bool stackComponents(DetectionScratch& scratch) {
    const SetComponents& components = scratch.components;
    const cv::Rect whole = [&] {
        cv::Rect box;
        for (const cv::Rect& b : components.boxes) box |= b;
        return box;
    }();
    int width = 0;
    int height = 1;
    std::vector<int>& tops = scratch.stackTops;
    tops.clear();
    for (const cv::Rect& b : components.boxes) {
        tops.push_back(height);
        width = std::max(width, b.width + 2);
        height += b.height + 1;
    }
    const long long area = static_cast<long long>(width) * height;
    if (area >= static_cast<long long>(whole.width + 2) * (whole.height + 2)) return false;
    scratch.stackWidth = width;
    scratch.region.assign(static_cast<std::size_t>(area), 0);
    for (const SetComponents::Run& run : components.runs) {
        const cv::Rect& b = components.boxes[static_cast<std::size_t>(run.component)];
        const int y = tops[static_cast<std::size_t>(run.component)] + run.y - b.y;
        uchar* row = scratch.region.data() + static_cast<std::size_t>(y) * width;
        std::fill(row + 1 + run.first - b.x, row + 2 + run.last - b.x, uchar{1});
    }
    return true;
}

// Traces the laid out components, each contour moved back to its component's place.
void traceStack(const std::string& type, DetectionScratch& scratch, cv::Point offset,
                MarkerDetection& result) {
    const std::vector<int>& tops = scratch.stackTops;
    const std::vector<cv::Rect>& boxes = scratch.components.boxes;
    const int height = static_cast<int>(scratch.region.size()) / scratch.stackWidth;
    traceRegion(scratch.stackWidth, height, scratch, [&](std::vector<cv::Point>& points) {
        const auto c =
            std::upper_bound(tops.begin(), tops.end(), points.front().y) - tops.begin() - 1;
        const cv::Rect& b = boxes[static_cast<std::size_t>(c)];
        moveBy(points, offset + cv::Point(b.x - 1, b.y - tops[static_cast<std::size_t>(c)]));
        visitOuterContour(points, type, result);
    });
}

// The markers of the labelled components of the mask, all within `box`.
MarkerDetection traceComponents(const BitMask& mask, const cv::Rect& box, const std::string& type,
                                DetectionScratch& scratch, cv::Point offset) {
    MarkerDetection result;
    if (stackComponents(scratch)) {
        traceStack(type, scratch, offset, result);
    } else {
        traceBox(mask, box, type, scratch, offset, result);
    }
    return result;
}

}  // namespace

MarkerDetection detectMarkersPacked(const BitMask& mask, const std::string& type,
                                    DetectionScratch& scratch, cv::Point offset) {
    return detectMarkersPacked(mask, boundingBox(mask), type, scratch, offset);
}

MarkerDetection detectMarkersPacked(const BitMask& mask, const cv::Rect& box,
                                    const std::string& type, DetectionScratch& scratch,
                                    cv::Point offset) {
    if (box.empty()) return {};
    // The contours, components C plus holes H, are at least |C - H|, the Euler number, which costs
    // about what labelling a run for every eight words of the box costs. A mask with more runs than
    // half that is most often a cluttered one, ruled out by it before it is all labelled; one it
    // does not rule out costs at most that half more.
    const std::size_t words = std::size_t((box.width + 63) / 64 + 1) * std::size_t(box.height);
    std::optional<int> euler;
    if (!labelSetComponents(mask, box, scratch.components, words / 16)) {
        euler = eulerNumber(mask, box);
        if (std::abs(*euler) >= MAX_OBJECT_COUNT) return {};
        labelSetComponents(mask, box, scratch.components);
    }
    // Only a mask whose bound reaches the limit may have too many contours, so only there are they
    // counted, from the components and the Euler number.
    const int components = static_cast<int>(scratch.components.boxes.size());
    if (contourBound(scratch.components) >= MAX_OBJECT_COUNT &&
        2 * components - (euler ? *euler : eulerNumber(mask, box)) >= MAX_OBJECT_COUNT) {
        return {};
    }
    return traceComponents(mask, box, type, scratch, offset);
}

MarkerDetection detectMarkersPacked(const BitMask& mask, const MaskSummary& summary,
                                    const std::string& type, DetectionScratch& scratch,
                                    cv::Point offset) {
    const cv::Rect& box = summary.box;
    if (box.empty() || summary.contours >= MAX_OBJECT_COUNT) return {};
    labelSetComponents(mask, box, scratch.components);
    return traceComponents(mask, box, type, scratch, offset);
}
