#pragma once

#include <opencv2/core.hpp>

// The line y = slope * x + intercept in image pixels (y downwards); it cannot be vertical.
struct equation {
    double slope;
    double intercept;
};

// The latest line of each colour and their crossing; they persist from frame to frame.
extern equation lineBlue;
extern equation lineRed;
extern cv::Point lineIntersect;

double calcCoo(equation eqn, double x);

// Recomputes lineIntersect from lineRed and lineBlue. It stays as it is while both slopes, or
// both intercepts, are zero, and when the crossing has no int coordinates (parallel lines, a NaN
// line, or a crossing beyond the int range).
void setIntersection();
// The same, saying whether lineIntersect was recomputed from the two lines.
bool updateIntersection();

// Whether a double truncates toward zero to a value that an int can hold (false for NaN and
// infinities).
bool truncatesToInt(double value);
