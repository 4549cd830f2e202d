#pragma once

#include <functional>
#include <opencv2/core.hpp>

// A Mat over memory that something else owns: `release` runs when the last Mat sharing it goes,
// on whichever thread that is. A Mat made anew over it (create with another size or type) is an
// ordinary Mat.
cv::Mat heldMat(cv::Size size, int type, uchar* data, std::size_t step,
                std::function<void()> release);
