#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "packed/bitMask.h"

// The sub-pixel centre of every blob that detection accepted, measured on the band mask before
// the clean-up. `outlines` are the blobs' outer contours in the cleaned mask, which the clean-up
// has moved two pixels right and down; each blob is taken back to where the band mask has it, and
// the band pixels connected to it within a few pixels regain the rim the clean-up wore off. Its
// centre is the centroid of those pixels together with everything they or its outline enclose, so
// a hole that a white-hot core leaves in the band counts as part of the LED. Every pixel weighs
// the same, and pixel centres lie at integer coordinates, as for the detection's centroids.
// Only the window around each blob is unpacked from the packed band.
std::vector<cv::Point2d> subpixelCentres(const BitMask& band,
                                         const std::vector<std::vector<cv::Point>>& outlines);
