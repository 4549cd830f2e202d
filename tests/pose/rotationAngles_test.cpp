/*
 * Checks the rotation conversions against matrices that cv::Rodrigues builds, directly or through
 * zyxRotation, so an error shared by a conversion and its inverse cannot cancel out. Angles and
 * quaternions are compared directly where the representation is unique, and as matrices where it
 * is not.
 */
#include "pose/rotationAngles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/calib3d.hpp>

#include "poseFlight.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

double difference(const cv::Matx33d& a, const cv::Matx33d& b) { return cv::norm(a - b); }

TEST(RotationAngles, YawPitchRollRoundTripsAndMeansZThenYThenX) {
    // Pitch stays inside 90 degrees and yaw and roll inside 180, where each rotation has one set
    // of angles; beyond that, a yaw of 190 and one of -170 are the same turn.
    const cv::Vec3d angles[] = {{0, 0, 0},  {30, 10, -20},   {-170, 24, 25}, {179.5, -25, 3},
                                {90, 0, 0}, {-45, 60, -120}, {10, -89, 5},   {120, 45, 179}};
    for (const cv::Vec3d& a : angles) {
        const cv::Matx33d truth = zyxRotation(a[0], a[1], a[2]);
        EXPECT_LT(difference(rotationFromYawPitchRoll(a), truth), 1e-12) << a;
        const cv::Vec3d back = yawPitchRollFromRotation(truth);
        EXPECT_LT(cv::norm(back - a), 1e-9) << a << " came back as " << back;
    }
}

// At pitch +-90 degrees yaw and roll turn about the same axis: any split that gives the same
// rotation is right.
TEST(RotationAngles, GimbalLockStillGivesTheRotation) {
    for (const double pitch : {90.0, -90.0}) {
        // At 90 only yaw minus roll counts, here 15 degrees; at -90 only their sum, 55.
        const cv::Matx33d truth = zyxRotation(35, pitch, 20);
        const cv::Vec3d back = yawPitchRollFromRotation(truth);
        EXPECT_NEAR(back[1], pitch, 1e-6);
        EXPECT_LT(difference(rotationFromYawPitchRoll(back), truth), 1e-6) << back;
    }
}

TEST(RotationAngles, QuaternionMatchesTheAxisAndAngleAndKeepsWPositive) {
    const cv::Vec3d axis = cv::normalize(cv::Vec3d(1, -2, 0.5));
    for (const double degrees : {0.0, 1e-4, 37.0, 179.9, 180.1, 300.0}) {
        const double angle = degrees * kPi / 180;
        cv::Matx33d rotation;
        cv::Rodrigues(axis * angle, rotation);
        const cv::Vec4d q = quaternionFromRotation(rotation);
        // q and -q are one rotation; the one with w >= 0 is reported.
        const double sign = std::cos(angle / 2) < 0 ? -1 : 1;
        // At 300 degrees cos(150) is negative, so the sign flips: w is 0.866 and the vector part
        // -0.5 times the axis.
        const cv::Vec4d expected(sign * std::cos(angle / 2), sign * std::sin(angle / 2) * axis[0],
                                 sign * std::sin(angle / 2) * axis[1],
                                 sign * std::sin(angle / 2) * axis[2]);
        EXPECT_LT(cv::norm(q - expected), 1e-9) << degrees << ": " << q;
        EXPECT_GE(q[0], 0);
        EXPECT_LT(difference(rotationFromQuaternion(q), rotation), 1e-12) << degrees;
    }
}

TEST(RotationAngles, AngleBetweenRotationsIsExactForTinyAndHalfTurns) {
    const cv::Matx33d start = zyxRotation(20, 5, -10);
    const cv::Vec3d axis = cv::normalize(cv::Vec3d(0.3, 1, -0.2));
    // At 1e-7 degrees the cosine rounds to 1, and at 180 the sine is zero, so an angle taken from
    // either one alone would miss a case.
    for (const double degrees : {0.0, 1e-7, 0.01, 45.0, 179.0, 180.0}) {
        cv::Matx33d step;
        cv::Rodrigues(axis * (degrees * kPi / 180), step);
        EXPECT_NEAR(rotationAngleBetween(start, step * start), degrees, 1e-9 + degrees * 1e-12)
            << degrees;
    }
}

}  // namespace
