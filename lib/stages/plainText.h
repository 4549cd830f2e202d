#pragma once

#include <opencv2/core.hpp>
#include <string>

// cv::putText(frame, text, origin, cv::FONT_HERSHEY_PLAIN, 1.0, colour, 1, cv::LINE_8, false),
// bit for bit. On an 8-bit BGR frame that holds the whole text, each character's pixels are
// painted from a table that putText filled once: at a whole-pixel origin a character's strokes
// light the same pixels wherever it stands, as long as none is cut at the frame's edge. Anything
// else is left to putText.
void putPlainText(cv::Mat& frame, const std::string& text, cv::Point origin,
                  const cv::Scalar& colour);
