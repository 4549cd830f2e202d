#include "pose/planarPose.h"

#include <gtest/gtest.h>

#include <opencv2/calib3d.hpp>

#include "pose/ledModel.h"
#include "poseFlight.h"

namespace {

cv::Vec3d rvecOf(const cv::Matx33d& rotation) {
    cv::Vec3d rvec;
    cv::Rodrigues(rotation, rvec);
    return rvec;
}

Pose previousAt(const cv::Matx33d& rotation) {
    Pose pose;
    pose.success = true;
    pose.rotation = rotation;
    pose.rvec = rvecOf(rotation);
    return pose;
}

// Two solutions 12 degrees apart in tilt, with the given reprojection errors; the previous pose
// near one of them or absent.
TEST(ChooseSolution, SmallerErrorUnlessAmbiguousThenThePreviousPose) {
    const cv::Matx33d a = zyxRotation(40, 6, 0), b = zyxRotation(40, -6, 0);
    IppeSolutions solutions;
    solutions.count = 2;
    solutions.rvec[0] = rvecOf(a);
    solutions.rvec[1] = rvecOf(b);
    const Pose nearA = previousAt(zyxRotation(41, 5, 1)),
               nearB = previousAt(zyxRotation(39, -7, 0));
    Pose failed = nearB;
    failed.success = false;
    struct Case {
        double rms0, rms1;
        const Pose* previous;
        int chosen;
    };
    const Case cases[] = {
        {0.10, 0.50, nullptr, 0},
        {0.50, 0.10, nullptr, 1},
        {0.10, 0.15, nullptr, 0},
        {0.10, 0.15, &nearB, 1},
        {0.15, 0.10, &nearA, 0},
        {0.10, 0.19, &nearB, 1},
        // At the threshold and beyond, the errors decide even against the previous pose.
        {0.10, 0.20, &nearB, 0},
        {0.10, 0.50, &nearB, 0},
        {0.10, 0.15, &failed, 0},
    };
    for (const Case& c : cases) {
        solutions.rms[0] = c.rms0;
        solutions.rms[1] = c.rms1;
        EXPECT_EQ(chooseSolution(solutions, c.previous, 2.0), c.chosen)
            << c.rms0 << " " << c.rms1 << " " << (c.previous == &nearA ? "near a" : "other");
    }
    solutions.count = 1;
    EXPECT_EQ(chooseSolution(solutions, &nearB, 2.0), 0);
}

struct View {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> exact;
    cv::Matx33d rotation;
    cv::Vec3d rvec, tvec;
};

View viewOf(const std::vector<cv::Point3d>& object, const cv::Matx33d& rotation,
            const cv::Vec3d& tvec) {
    const CameraModel camera = testCamera();
    View view{object, {}, rotation, rvecOf(rotation), tvec};
    cv::projectPoints(object, view.rvec, tvec, camera.cameraMatrix, camera.distortion, view.exact);
    return view;
}

TEST(SolvePlanarPose, ExactCentresGiveTheTruth) {
    const LedModel model = builtInLedModel();
    std::vector<cv::Point3d> both = model.red;
    both.insert(both.end(), model.blue.begin(), model.blue.end());
    const std::vector<cv::Point3d> all = both;
    const std::vector<cv::Point3d> four = {model.red[0], model.red[4], model.blue[0],
                                           model.blue[3]};
    for (const auto* object : {&all, &four}) {
        const View view = viewOf(*object, zyxRotation(-150, 20, -12), {-0.3, 0.1, 1.4});
        const Pose pose = solvePlanarPose(view.object, view.exact, testCamera(), nullptr, {});
        ASSERT_TRUE(pose.success);
        // As far as the refinement's stopping rule goes: a micrometre, 1e-4 px.
        EXPECT_LT(cv::norm(pose.position - view.tvec), 1e-6);
        EXPECT_LT(rotationError(pose.rotation, view.rotation), 1e-5);
        EXPECT_LT(pose.rms, 1e-4);
        EXPECT_EQ(pose.leds, static_cast<int>(object->size()));
        EXPECT_LT(cv::norm(pose.tvec - pose.position), 1e-15);
        // The extra fields describe the same rotation.
        EXPECT_LT(rotationError(
                      zyxRotation(pose.yawPitchRoll[0], pose.yawPitchRoll[1], pose.yawPitchRoll[2]),
                      view.rotation),
                  1e-5);
        EXPECT_NEAR(std::abs(pose.quaternion[0]), std::cos(cv::norm(view.rvec) / 2), 1e-7);
    }
}

// Five LEDs seen almost face on, with 0.3 px of noise: IPPE's mirror solution often fits about as
// well. Without a previous pose the smaller error sometimes picks the mirror; the true previous
// pose repairs those frames and spoils none.
TEST(SolvePlanarPose, PreviousPoseSettlesTheMirrorAmbiguity) {
    const LedModel model = builtInLedModel();
    const std::vector<cv::Point3d> object = {model.red[0], model.red[2], model.red[4],
                                             model.blue[1], model.blue[3]};
    const View view = viewOf(object, zyxRotation(30, 4, 0), {0.1, 0.05, 1.6});
    const Pose previous = previousAt(view.rotation);
    cv::RNG noise(5);
    int mirrored = 0, repaired = 0, spoiled = 0;
    for (int i = 0; i < 2000; ++i) {
        std::vector<cv::Point2d> image = view.exact;
        for (cv::Point2d& p : image) p += cv::Point2d(noise.gaussian(0.3), noise.gaussian(0.3));
        const Pose alone = solvePlanarPose(object, image, testCamera(), nullptr, {});
        const Pose guided = solvePlanarPose(object, image, testCamera(), &previous, {});
        const double aloneError = rotationError(alone.rotation, view.rotation);
        const double guidedError = rotationError(guided.rotation, view.rotation);
        // The mirror is tilted the other way: about twice the 4 degree tilt off.
        const bool aloneMirrored = aloneError > 5, guidedMirrored = guidedError > 5;
        mirrored += aloneMirrored ? 1 : 0;
        repaired += aloneMirrored && !guidedMirrored ? 1 : 0;
        spoiled += !aloneMirrored && guidedMirrored ? 1 : 0;
        if (guided.ambiguity >= 2) {
            EXPECT_EQ(guidedError, aloneError);
        }
    }
    std::printf("mirrored without the previous pose: %d of 2000, repaired by it %d\n", mirrored,
                repaired);
    EXPECT_GT(repaired, 0);
    EXPECT_EQ(spoiled, 0);
}

}  // namespace
