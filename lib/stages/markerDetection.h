#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "stages/Diode.h"

// A mask with this many contours or more (outer boundaries and holes together) yields no markers.
constexpr int MAX_OBJECT_COUNT = 50;
// A blob is an LED only if its outer contour polygon encloses more than this many square pixels.
constexpr int MIN_OBJECT_AREA = 100;

struct MarkerDetection {
    // Whether the last contour visited was accepted: the walk's success flag.
    bool objectFound = false;
    // One marker per accepted blob, in the order the walk visited them.
    std::vector<Diode> diody;
    // The outer contour of each accepted blob, in the same order.
    std::vector<std::vector<cv::Point>> outlines;
};

// One visit of the walk: the outer contour is accepted as a marker, labelled `type`, at the
// truncated centroid of its polygon when that encloses more than MIN_OBJECT_AREA; objectFound
// becomes whether it was.
void visitOuterContour(const std::vector<cv::Point>& contour, const std::string& type,
                       MarkerDetection& result);

// Walks the outer contours of the mask and places one marker, labelled `type`, at the truncated
// centroid of every blob whose polygon area exceeds MIN_OBJECT_AREA. The mask is left untouched.
MarkerDetection detectMarkers(const cv::Mat& threshold, const std::string& type);
