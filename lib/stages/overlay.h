#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "stages/Diode.h"
#include "stages/lineModel.h"

// The frame size requested from the camera; a drawn line ends at x = WIDTH.
constexpr int WIDTH = 640;
constexpr int HEIGHT = 480;

// Every marker: a circle, its coordinates below it and its label above it, in blue for "blue"
// and in red for any other label.
void drawToVideo(std::vector<Diode> led, cv::Mat& frame);
// The line across the frame, from x = 0 to x = WIDTH. A line whose end points have no int
// coordinates (NaN, infinite or beyond the int range) is not drawn; one with an end point beyond
// 2^20 pixels is cut to the rows around the frame before it is drawn.
void drawToVideo(equation eqn, cv::Mat& frame);
// lineIntersect as it is now, with its coordinates.
void drawToVideo(cv::Mat& frame);

std::string intToString(int number);
