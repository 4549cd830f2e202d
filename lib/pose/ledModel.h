#pragma once

#include <opencv2/core.hpp>
#include <vector>

// The copter's LEDs in its body frame, metres: x forward, y right, z down. Each colour's LEDs lie
// on one bar and are listed in order along it; the origin is the point whose position a pose
// gives (normally where the two bars cross).
struct LedModel {
    std::vector<cv::Point3d> red;
    std::vector<cv::Point3d> blue;
};
