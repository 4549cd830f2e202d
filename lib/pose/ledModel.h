#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

// The copter's LEDs in its body frame, metres: x forward, y right, z down. Each colour's LEDs lie
// on one bar and are listed in order along it; the origin is the point whose position a pose
// gives (normally where the two bars cross).
struct LedModel {
    std::vector<cv::Point3d> red;
    std::vector<cv::Point3d> blue;
};

// How far, in metres, an LED may lie off its bar's straight line, and the two bars off one plane.
constexpr double LED_MODEL_TOLERANCE = 0.001;
// Bars closer to parallel than this, in degrees, have no well-defined crossing.
constexpr double MIN_BAR_ANGLE = 5.0;

// Why the pose cannot be solved with this model, in one line; none when it can. A model needs two
// LEDs or more per colour, finite numbers, each bar's LEDs in order along a straight line, and two
// bars that cross in one plane (the planar solver relies on it).
std::optional<std::string> ledModelFault(const LedModel& model);

// The copter as built: red along x, blue along y, crossing at the origin, spaced unevenly so that
// front and back, left and right can be told apart.
LedModel builtInLedModel();

// What the pose search needs of a model without fault: each bar's unit direction (from its first
// LED towards its last), the point where the two bar lines cross, and each LED's signed distance
// along its bar from that crossing, in metres (increasing with the LED's index).
struct LedModelGeometry {
    cv::Vec3d redDirection, blueDirection;
    cv::Point3d crossing;
    std::vector<double> redAlong, blueAlong;
};

LedModelGeometry ledModelGeometry(const LedModel& model);
