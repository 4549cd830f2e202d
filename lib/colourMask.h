#pragma once

#include <opencv2/core.hpp>

// Removes every white region of the mask that holds no 7 by 7 white block and gives the larger
// blobs back at their size, two pixels further right and down. Works in place.
void morph(cv::Mat& image);
