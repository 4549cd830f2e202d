#pragma once

#include <opencv2/core.hpp>

// LEDs drawn as discs with the exact area of the disc in each pixel. Pixel (x, y) is the unit
// square centred on (x, y): pixel centres lie at integer coordinates, as everywhere in the tracker.

// The area of the disc inside the rectangle, in closed form.
double discAreaInRect(cv::Point2d centre, double radius, const cv::Rect2d& rect);

// How much of each pixel a disc covers.
struct DiscCoverage {
    // The pixels the disc can touch, clipped to the picture; empty when the disc misses it.
    cv::Rect box;
    // CV_64FC1 of the box's size: the area of each pixel inside the disc, 0..1.
    cv::Mat area;
};

// The coverage of every pixel of a picture of the given size near the disc. A disc of radius 0
// or less covers nothing.
DiscCoverage discCoverage(cv::Point2d centre, double radius, cv::Size picture);

// Lays the colour over the 8-bit BGR frame by the coverage: pixel = pixel * (1 - a) + colour * a,
// rounded to the nearest level.
void blendCoverage(cv::Mat& frame, const DiscCoverage& coverage, const cv::Vec3b& colour);

// An LED of the colour at `centre`, blended over what the frame shows.
void drawLed(cv::Mat& frame, cv::Point2d centre, double radius, const cv::Vec3b& colour);
