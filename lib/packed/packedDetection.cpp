#include "packed/packedDetection.h"

#include <opencv2/imgproc/imgproc_c.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

void DetectionScratch::StorageRelease::operator()(CvMemStorage* storage) const {
    cvReleaseMemStorage(&storage);
}

MarkerDetection detectMarkersPacked(const BitMask& mask, const std::string& type,
                                    DetectionScratch& scratch, cv::Point offset) {
    MaskSummary summary;
    summary.box = boundingBox(mask);
    if (!summary.box.empty())
        summary.contours = componentCount(mask, summary.box, scratch.components);
    return detectMarkersPacked(mask, summary, type, scratch, offset);
}

MarkerDetection detectMarkersPacked(const BitMask& mask, const MaskSummary& summary,
                                    const std::string& type, DetectionScratch& scratch,
                                    cv::Point offset) {
    MarkerDetection result;
    const cv::Rect& box = summary.box;
    if (box.empty() || summary.contours >= MAX_OBJECT_COUNT) return result;

    // The box with a ring of zeros around it, pixels 0 and 1.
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

    // The C interface that findContours wraps traces this buffer in place, in storage kept from
    // call to call; findContours itself would copy the mask into a bordered image every time.
    // Traced in the frame's pixels, the outlines' moments are those of the whole frame's, bit for
    // bit.
    if (!scratch.storage) scratch.storage.reset(cvCreateMemStorage(0));
    cvClearMemStorage(scratch.storage.get());
    CvMat image = cvMat(height, width, CV_8UC1, region);
    CvSeq* first = nullptr;
    cvFindContours(&image, scratch.storage.get(), &first, sizeof(CvContour), CV_RETR_CCOMP,
                   CV_CHAIN_APPROX_SIMPLE, cvPoint(offset.x + box.x - 1, offset.y + box.y - 1));

    if (!first) return result;
    // The first contour is the first hierarchy entry; the walk follows the next links from it.
    for (const CvSeq* contour = first; contour; contour = contour->h_next) {
        scratch.points.resize(static_cast<std::size_t>(contour->total));
        cvCvtSeqToArray(contour, scratch.points.data(), CV_WHOLE_SEQ);
        visitOuterContour(scratch.points, type, result);
    }
    return result;
}
