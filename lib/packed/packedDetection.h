#pragma once

#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "packed/bitMask.h"
#include "packed/componentCount.h"
#include "packed/setComponents.h"
#include "stages/markerDetection.h"

struct CvMemStorage;

// What detectMarkersPacked keeps from call to call: the traced region, the contour storage and
// the components laid out in the region.
struct DetectionScratch {
    DetectionScratch() = default;
    // A copy starts with scratch of its own.
    DetectionScratch(const DetectionScratch&) {}
    DetectionScratch& operator=(const DetectionScratch&) { return *this; }

    struct StorageRelease {
        void operator()(CvMemStorage* storage) const;
    };
    std::vector<uchar> region;
    std::unique_ptr<CvMemStorage, StorageRelease> storage;
    std::vector<cv::Point> points;
    SetComponents components;
    std::vector<int> stackTops;
    int stackWidth = 0;
};

// detectMarkers on a packed mask, with the same markers, outlines and success flag. The
// 8-connected components of the set pixels are traced one under another, each alone in its own
// box with a ring of zeros, as findContours adds one (or, where that would take more room, the box
// of all set pixels is traced), so the contours, their order and their count are those of the
// whole mask. A mask with too many contours for any marker is told without tracing it, by its
// components and eulerNumber where contourBound reaches the limit. The mask's pixel (0, 0) lies at
// `offset` in the frame, where the markers and outlines are placed.
MarkerDetection detectMarkersPacked(const BitMask& mask, const std::string& type,
                                    DetectionScratch& scratch, cv::Point offset = cv::Point());
// The same for a mask whose set pixels' box is already known.
MarkerDetection detectMarkersPacked(const BitMask& mask, const cv::Rect& box,
                                    const std::string& type, DetectionScratch& scratch,
                                    cv::Point offset = cv::Point());

// What is known of a mask before its contours are traced: the box of its set pixels
// (boundingBox) and the number of its contours (componentCount).
struct MaskSummary {
    cv::Rect box;
    int contours = 0;
};

// The same for a mask whose box and contour count are already known.
MarkerDetection detectMarkersPacked(const BitMask& mask, const MaskSummary& summary,
                                    const std::string& type, DetectionScratch& scratch,
                                    cv::Point offset = cv::Point());
