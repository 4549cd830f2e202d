#include "pose/floorPosition.h"

#include <cmath>

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

}  // namespace

FloorPosition onFloor(const Pose& pose, const FloorPose& floor) {
    FloorPosition result;
    if (!pose.success) return result;
    result.success = true;
    // The floor pose takes floor into camera coordinates; its transpose takes them back.
    result.position = floor.rotation.t() * (pose.position - floor.translation);
    const cv::Matx33d bodyToFloor = floor.rotation.t() * pose.rotation;
    // The body's forward axis in floor coordinates is the first column.
    result.yaw = std::atan2(bodyToFloor(1, 0), bodyToFloor(0, 0)) * kDegreesPerRadian;
    return result;
}
