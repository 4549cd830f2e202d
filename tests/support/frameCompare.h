#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "frame/frameLoop.h"
#include "stages/Diode.h"
#include "stages/markerDetection.h"

// Gtest expectations that two results are the same: markers (position and type), outlines,
// success flags, lines and the crossing, doubles compared bit for bit.
void expectSameMarkers(const std::vector<Diode>& actual, const std::vector<Diode>& expected);
void expectSameDetection(const MarkerDetection& actual, const MarkerDetection& expected);
void expectSameFrame(const FrameResult& actual, const FrameResult& expected);
// Whether two images have the same size, type and pixels.
bool sameImage(const cv::Mat& a, const cv::Mat& b);
