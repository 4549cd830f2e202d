#include "pose/rotationAngles.h"

#include <cmath>
#include <opencv2/core/quaternion.hpp>

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

}  // namespace

cv::Vec4d quaternionFromRotation(const cv::Matx33d& rotation) {
    cv::Quatd q = cv::Quatd::createFromRotMat(rotation);
    // q and -q are the same rotation; one sign makes the numbers comparable from frame to frame.
    if (q.w < 0) q = -q;
    return {q.w, q.x, q.y, q.z};
}

cv::Matx33d rotationFromQuaternion(const cv::Vec4d& quaternion) {
    return cv::Quatd(quaternion).toRotMat3x3();
}

cv::Vec3d yawPitchRollFromRotation(const cv::Matx33d& rotation) {
    cv::Quatd q = cv::Quatd::createFromRotMat(rotation);
    return q.toEulerAngles(cv::QuatEnum::INT_ZYX) * kDegreesPerRadian;
}

cv::Matx33d rotationFromYawPitchRoll(const cv::Vec3d& yawPitchRoll) {
    return cv::Quatd::createFromEulerAngles(yawPitchRoll / kDegreesPerRadian, cv::QuatEnum::INT_ZYX)
        .toRotMat3x3();
}

double rotationAngleBetween(const cv::Matx33d& from, const cv::Matx33d& to) {
    const cv::Matx33d step = to * from.t();
    // The antisymmetric part holds the sine, the trace the cosine: exact for small angles too.
    const cv::Vec3d sine(step(2, 1) - step(1, 2), step(0, 2) - step(2, 0), step(1, 0) - step(0, 1));
    return std::atan2(cv::norm(sine) / 2, (cv::trace(step) - 1) / 2) * kDegreesPerRadian;
}
