#include "pose/ledCorrespondence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>

#include "poseFlight.h"

namespace {

bool isTruth(const LedAssignment& a, const PoseFrame& frame) {
    return a.red == frame.redModel && a.blue == frame.blueModel;
}

// Every choice of LEDs seen (two or more a bar) in one oblique view, with 0.1 px of noise: the
// truth ranks first, or ties for first with the copter turned over about the blue bar where the
// seen red LEDs (the second and fourth alone) read the same that way.
TEST(RankAssignments, TruthFirstForEveryPatternOfMissingLeds) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    const cv::Matx33d rotation = zyxRotation(-120, 18, -22);
    cv::Vec3d rvec;
    cv::Rodrigues(rotation, rvec);
    const cv::Vec3d tvec(0.25, -0.1, 1.7);
    std::vector<cv::Point2d> red, blue;
    cv::projectPoints(model.red, rvec, tvec, camera.cameraMatrix, camera.distortion, red);
    cv::projectPoints(model.blue, rvec, tvec, camera.cameraMatrix, camera.distortion, blue);
    cv::RNG noise(3);
    int patterns = 0;
    for (int redSeen = 0; redSeen < 32; ++redSeen) {
        for (int blueSeen = 0; blueSeen < 16; ++blueSeen) {
            PoseFrame frame;
            for (int j = 0; j < 5; ++j) {
                if (!(redSeen >> j & 1)) continue;
                frame.red.push_back(red[j] + cv::Point2d(noise.gaussian(0.1), noise.gaussian(0.1)));
                frame.redModel.push_back(j);
            }
            for (int j = 0; j < 4; ++j) {
                if (!(blueSeen >> j & 1)) continue;
                frame.blue.push_back(blue[j] +
                                     cv::Point2d(noise.gaussian(0.1), noise.gaussian(0.1)));
                frame.blueModel.push_back(j);
            }
            const std::vector<LedAssignment> ranked =
                rankAssignments(model, camera, frame.red, frame.blue, 4);
            if (frame.red.size() < 2 || frame.blue.size() < 2) {
                EXPECT_TRUE(ranked.empty());
                continue;
            }
            ++patterns;
            ASSERT_FALSE(ranked.empty());
            const bool mirrored = redSeen == 0b01010;
            ASSERT_GE(ranked.size(), mirrored ? 2u : 1u);
            const bool tied =
                mirrored && std::abs(ranked[1].cost - ranked[0].cost) <= 1e-9 * ranked[0].cost;
            EXPECT_TRUE(isTruth(ranked[0], frame) || (tied && isTruth(ranked[1], frame)))
                << "red " << redSeen << " blue " << blueSeen;
            for (size_t i = 1; i < ranked.size(); ++i)
                EXPECT_GE(ranked[i].cost, ranked[i - 1].cost);
        }
    }
    EXPECT_EQ(patterns, 26 * 11);
}

// Over the flight, shuffled centres with up to two LEDs missing a bar: the truth ranks first, and
// by a wide margin in cost.
TEST(RankAssignments, TruthFirstOverTheFlight) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    PoseFlightOptions options;
    options.frames = 3000;
    options.sigma = 0.1;
    options.maxMissing = 2;
    int first = 0;
    std::vector<double> margins;
    for (const PoseFrame& frame : poseFlight(model, camera, options)) {
        const std::vector<LedAssignment> ranked =
            rankAssignments(model, camera, frame.red, frame.blue, 2);
        ASSERT_EQ(ranked.size(), 2u);
        first += isTruth(ranked[0], frame) ? 1 : 0;
        margins.push_back(ranked[1].cost / (ranked[0].cost + frame.red.size() + frame.blue.size()));
    }
    std::printf(
        "truth first in %d of %d frames; runner-up's cost over the best's: 1st percentile "
        "%.1f, median %.0f\n",
        first, options.frames, quantile(margins, 0.01), quantile(margins, 0.5));
    EXPECT_EQ(first, options.frames);
}

TEST(RankAssignments, NoAssignmentBeyondTheLimits) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    const std::vector<cv::Point2d> two = {{500, 358}, {600, 358}};
    const std::vector<cv::Point2d> six = {{500, 400}, {520, 400}, {540, 400},
                                          {560, 400}, {580, 400}, {600, 400}};
    const std::vector<cv::Point2d> across = {{640, 250}, {641, 450}};
    // Both colours' centres on one image line (through the centre: straight when undistorted)
    // have no crossing.
    const std::vector<cv::Point2d> along = {{700, 358}, {800, 358.5}};
    EXPECT_TRUE(rankAssignments(model, camera, {{600, 300}}, across, 4).empty());
    EXPECT_TRUE(rankAssignments(model, camera, two, {{640, 250}}, 4).empty());
    EXPECT_TRUE(rankAssignments(model, camera, six, across, 4).empty());
    EXPECT_TRUE(rankAssignments(model, camera, two, along, 4).empty());
    EXPECT_FALSE(rankAssignments(model, camera, two, across, 4).empty());
}

// A previous pose a frame's move away (3 degrees and 2 cm) predicts the truth, whichever LEDs are
// missing; one turned half round predicts the bars backwards.
TEST(PredictAssignment, NearbyPreviousPosePredictsTheTruth) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    PoseFlightOptions options;
    options.frames = 500;
    options.sigma = 0.1;
    options.maxMissing = 2;
    int reversed = 0;
    for (const PoseFrame& frame : poseFlight(model, camera, options)) {
        Pose previous;
        previous.success = true;
        cv::Rodrigues(zyxRotation(3, 0, 0) * frame.rotation, previous.rvec);
        previous.tvec = frame.tvec + cv::Vec3d(0.02, 0, 0);
        EXPECT_TRUE(
            isTruth(predictAssignment(model, camera, frame.red, frame.blue, previous), frame));
        cv::Rodrigues(frame.rotation * zyxRotation(180, 0, 0), previous.rvec);
        const LedAssignment turned =
            predictAssignment(model, camera, frame.red, frame.blue, previous);
        reversed += isTruth(turned, frame) ? 0 : 1;
    }
    EXPECT_EQ(reversed, options.frames);
}

}  // namespace
