#pragma once

#include <opencv2/core.hpp>

// Ways of writing a rotation: a unit quaternion (w, x, y, z) with w >= 0, and Z-Y-X angles in
// degrees, (yaw, pitch, roll) with R = Rz(yaw) * Ry(pitch) * Rx(roll). Pitch lies in [-90, 90];
// at +-90 degrees only yaw - roll (or yaw + roll) is defined, and roll is reported as 0.
cv::Vec4d quaternionFromRotation(const cv::Matx33d& rotation);
cv::Matx33d rotationFromQuaternion(const cv::Vec4d& quaternion);
cv::Vec3d yawPitchRollFromRotation(const cv::Matx33d& rotation);
cv::Matx33d rotationFromYawPitchRoll(const cv::Vec3d& yawPitchRoll);

// The angle in degrees of the rotation that takes `from` onto `to`.
double rotationAngleBetween(const cv::Matx33d& from, const cv::Matx33d& to);
