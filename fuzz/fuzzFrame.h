#pragma once

#include <opencv2/core.hpp>

#include "fuzzInput.h"

// A frame of 1 to 80 by 1 to 60 pixels from the input: the rest of it is the picture, repeated to
// fill the frame, which is black when nothing is left.
inline cv::Mat fuzzFrame(FuzzInput& input) {
    const int width = 1 + input.below(80);
    const int height = 1 + input.below(60);
    cv::Mat frame(height, width, CV_8UC3, cv::Scalar(0, 0, 0));
    if (input.left() > 0) {
        for (std::size_t i = 0; i < frame.total() * 3; ++i) {
            frame.data[i] = input.rest()[i % input.left()];
        }
    }
    return frame;
}
