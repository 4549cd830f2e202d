#pragma once

#include <opencv2/core.hpp>
#include <vector>

// The centre of each LED from the frame's grey levels: the centroid of its brightness above the
// background around it. A binary mask gives every pixel of an LED's rim the same weight and
// quantises its centre to a few hundredths of a pixel; the grey levels of the rim say where the
// disc's edge lies within each pixel.
//
// `centres` are the LEDs' centres as the mask gives them and `radii` how far each LED reaches
// from it, pixels. Each LED is measured over the disc of its radius plus a margin; the
// background is the mean of the ring just outside it, and every pixel within weighs its sum of
// the three channels less that mean. A centre is kept as it was where the disc leaves the frame
// or holds no brightness above the background.
std::vector<cv::Point2d> greyCentres(const cv::Mat& frame, const std::vector<cv::Point2d>& centres,
                                     const std::vector<double>& radii);

// How far each blob reaches from its centre: half the larger side of its outline's box, which
// the mask clean-up has worn to about the LED's own size.
std::vector<double> outlineRadii(const std::vector<std::vector<cv::Point>>& outlines);
