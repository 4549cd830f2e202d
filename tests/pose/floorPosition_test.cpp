#include "pose/floorPosition.h"

#include <gtest/gtest.h>

#include <cmath>

#include "poseFlight.h"

namespace {

// Degrees between two headings, the shorter way round.
double headingGap(double a, double b) { return std::abs(std::remainder(a - b, 360.0)); }

// A board on the floor seen obliquely, and the copter placed and turned in the board's frame:
// the pose the camera would see gives back the same place and heading, whatever the pitch and
// roll.
TEST(OnFloor, GivesBackThePlaceAndHeadingOnTheBoard) {
    FloorPose floor;
    floor.rotation = zyxRotation(25, -10, 8);
    floor.translation = {0.2, -0.1, 2.4};
    struct Case {
        cv::Vec3d place;
        double yaw, pitch, roll;
    };
    const Case cases[] = {
        {{0, 0, 0}, 0, 0, 0},
        {{0.5, -0.3, -0.8}, 90, 0, 0},
        {{1.2, 0.4, -1.0}, -90, 20, -15},
        {{-0.7, 0.9, -0.5}, 179.9, -25, 10},
        {{0.1, 0.1, -1.5}, -179.9, 5, 25},
        {{0.3, -0.6, -0.9}, 180, 12, 0},
        {{0.0, 0.2, -0.6}, 33.3, 0, 60},
    };
    for (const Case& c : cases) {
        Pose pose;
        pose.success = true;
        pose.rotation = floor.rotation * zyxRotation(c.yaw, c.pitch, c.roll);
        pose.position = floor.rotation * c.place + floor.translation;
        const FloorPosition onBoard = onFloor(pose, floor);
        ASSERT_TRUE(onBoard.success);
        EXPECT_LT(cv::norm(onBoard.position - c.place), 1e-12) << c.yaw;
        EXPECT_LT(headingGap(onBoard.yaw, c.yaw), 1e-9) << c.yaw << " came back as " << onBoard.yaw;
        EXPECT_GT(onBoard.yaw, -180);
        EXPECT_LE(onBoard.yaw, 180);
    }
}

TEST(OnFloor, NoPositionFromAFailedPose) { EXPECT_FALSE(onFloor(Pose{}, FloorPose{}).success); }

}  // namespace
