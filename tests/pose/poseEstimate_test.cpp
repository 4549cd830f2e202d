#include "pose/poseEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <opencv2/calib3d.hpp>

#include "poseFlight.h"

namespace {

// Errors of the poses over a flight, with those of the ideal estimator on the same frames.
struct Score {
    int frames = 0, found = 0, matched = 0, within[3] = {0, 0, 0};
    std::vector<double> position, rotation, idealPosition, idealRotation;
    // How far each pose is from the ideal one: the search and the choice of solution cost this.
    std::vector<double> gapPosition, gapRotation;
};

Score fly(const PoseFlightOptions& flight, bool withPrevious, const PoseOptions& options = {}) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    Score s;
    Pose previous;
    for (const PoseFrame& frame : poseFlight(model, camera, flight)) {
        ++s.frames;
        const Pose pose = estimatePose(model, camera, frame.red, frame.blue,
                                       withPrevious ? &previous : nullptr, options);
        previous = pose;
        if (!pose.success) continue;
        ++s.found;
        s.matched += pose.redModelIndex == frame.redModel && pose.blueModelIndex == frame.blueModel;
        cv::Vec3d rvec, tvec;
        idealPose(model, camera, frame, rvec, tvec);
        cv::Matx33d ideal;
        cv::Rodrigues(rvec, ideal);
        s.position.push_back(cv::norm(pose.position - frame.tvec) * 1000);
        s.rotation.push_back(rotationError(pose.rotation, frame.rotation));
        s.idealPosition.push_back(cv::norm(tvec - frame.tvec) * 1000);
        s.idealRotation.push_back(rotationError(ideal, frame.rotation));
        s.gapPosition.push_back(cv::norm(pose.position - tvec) * 1000);
        s.gapRotation.push_back(rotationError(pose.rotation, ideal));
        for (int k = 0; k < 3; ++k) {
            s.within[k] += std::abs(pose.position[k] - frame.tvec[k]) < pose.positionSigma[k];
        }
    }
    return s;
}

void print(const char* what, const Score& s) {
    std::printf(
        "%s: %d/%d frames posed, %d matched right\n"
        "  position error mm: median %.3f, 95%% %.3f, max %.3f (ideal %.3f, %.3f, %.3f)\n"
        "  rotation error deg: median %.4f, 95%% %.4f, max %.3f (ideal %.4f, %.4f, %.3f)\n"
        "  gap to the ideal: position max %.2g mm, rotation max %.2g deg; within sigma x %.2f "
        "y %.2f z %.2f\n",
        what, s.found, s.frames, s.matched, quantile(s.position, 0.5), quantile(s.position, 0.95),
        quantile(s.position, 1), quantile(s.idealPosition, 0.5), quantile(s.idealPosition, 0.95),
        quantile(s.idealPosition, 1), quantile(s.rotation, 0.5), quantile(s.rotation, 0.95),
        quantile(s.rotation, 1), quantile(s.idealRotation, 0.5), quantile(s.idealRotation, 0.95),
        quantile(s.idealRotation, 1), quantile(s.gapPosition, 1), quantile(s.gapRotation, 1),
        s.within[0] / double(s.found), s.within[1] / double(s.found),
        s.within[2] / double(s.found));
}

// Every pose found, every LED matched, and the result the ideal estimator's to within where the
// two refinements stop (a wrong LED or the mirror solution would be millimetres and degrees off).
void expectIdeal(const Score& s) {
    EXPECT_EQ(s.found, s.frames);
    EXPECT_EQ(s.matched, s.found);
    EXPECT_LT(quantile(s.gapPosition, 1), 0.01);
    EXPECT_LT(quantile(s.gapRotation, 1), 0.01);
}

TEST(EstimatePose, IndependentViewsAreAsGoodAsTheIdealEstimator) {
    PoseFlightOptions flight;
    flight.frames = 2000;
    const Score s = fly(flight, false);
    print("all LEDs, 0.05 px, no previous pose", s);
    expectIdeal(s);
    EXPECT_LE(quantile(s.position, 0.5), 0.25);
    EXPECT_LE(quantile(s.position, 0.95), 0.8);
    EXPECT_LE(quantile(s.rotation, 0.5), 0.1);
    EXPECT_LE(quantile(s.rotation, 0.95), 0.3);
    EXPECT_LT(quantile(s.rotation, 1), 5);
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(s.within[k], 0.55 * s.found) << k;
        EXPECT_LE(s.within[k], 0.80 * s.found) << k;
    }
}

// With LEDs missing the data themselves say less: the ideal estimator's errors grow too, and the
// pose keeps to them. With two missing from each bar a view seen almost face on can leave even
// the ideal estimator degrees off (2 in 5000 frames of such a flight), so there the bound is the
// ideal.
TEST(EstimatePose, MissingLedsKeepToTheIdealEstimator) {
    for (const int missing : {1, 2}) {
        PoseFlightOptions flight;
        flight.frames = 2000;
        flight.maxMissing = missing;
        flight.seed = 2;
        const Score s = fly(flight, false);
        print(missing == 1 ? "up to one LED missing a bar" : "up to two LEDs missing a bar", s);
        expectIdeal(s);
        if (missing == 1) {
            EXPECT_LT(quantile(s.rotation, 1), 5);
        }
    }
}

TEST(EstimatePose, ContinuousFlightFromThePreviousPose) {
    PoseFlightOptions flight;
    flight.frames = 3000;
    flight.maxMissing = 2;
    flight.continuous = true;
    const Score s = fly(flight, true);
    print("smooth flight, up to two LEDs missing a bar, from the previous pose", s);
    expectIdeal(s);
}

cv::Vec3d rvecOf(const cv::Matx33d& rotation) {
    cv::Vec3d rvec;
    cv::Rodrigues(rotation, rvec);
    return rvec;
}

// A previous pose that predicts the wrong LEDs gives a poor fit, and the search takes over.
TEST(EstimatePose, AMisleadingPreviousPoseFallsBackToTheSearch) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    PoseFlightOptions flight;
    flight.frames = 200;
    flight.maxMissing = 1;
    for (const PoseFrame& frame : poseFlight(model, camera, flight)) {
        Pose previous;
        previous.success = true;
        previous.rotation = frame.rotation * zyxRotation(180, 0, 0);
        previous.rvec = rvecOf(previous.rotation);
        previous.tvec = frame.tvec;
        const Pose pose = estimatePose(model, camera, frame.red, frame.blue, &previous);
        ASSERT_TRUE(pose.success);
        EXPECT_EQ(pose.redModelIndex, frame.redModel);
        EXPECT_EQ(pose.blueModelIndex, frame.blueModel);
        EXPECT_LT(rotationError(pose.rotation, frame.rotation), 1);
    }
}

// Red's second and fourth LEDs lie 0.15 m either side of the crossing: with them alone the view
// reads the same with the copter turned over about the blue bar, and the camera looking down
// takes the copter the right way up.
TEST(EstimatePose, TurnedOverTwinIsNotTaken) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    PoseFlightOptions flight;
    flight.frames = 200;
    flight.sigma = 0.05;
    for (const PoseFrame& frame : poseFlight(model, camera, flight)) {
        std::vector<cv::Point2d> red;
        cv::projectPoints(std::vector<cv::Point3d>{model.red[1], model.red[3]}, frame.rvec,
                          frame.tvec, camera.cameraMatrix, camera.distortion, red);
        const Pose pose = estimatePose(model, camera, red, frame.blue, nullptr);
        ASSERT_TRUE(pose.success);
        EXPECT_EQ(pose.redModelIndex, (std::vector<int>{1, 3}));
        EXPECT_LT(rotationError(pose.rotation, frame.rotation), 2);
    }
}

TEST(EstimatePose, NoPoseWhereTheRulesForbidOne) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    PoseFlightOptions flight;
    flight.frames = 1;
    const PoseFrame frame = poseFlight(model, camera, flight).front();
    const std::vector<cv::Point2d> red = frame.red, blue = frame.blue;
    std::vector<cv::Point2d> tooMany = red;
    tooMany.push_back(red[0] + cv::Point2d(3, 3));
    std::vector<cv::Point2d> notFinite = blue;
    notFinite[1].x = std::numeric_limits<double>::quiet_NaN();
    LedModel faulty = model;
    faulty.blue = {model.red[0] + cv::Point3d(0, 0.1, 0), model.red[4] + cv::Point3d(0, 0.1, 0)};
    struct Case {
        const char* what;
        const LedModel& model;
        std::vector<cv::Point2d> red, blue;
    };
    const Case cases[] = {
        {"one red", model, {red[0]}, blue},
        {"one blue", model, red, {blue[2]}},
        {"no centres", model, {}, {}},
        {"more red centres than red LEDs", model, tooMany, blue},
        {"a centre not a number", model, red, notFinite},
        {"parallel bars in the model", faulty, red, blue},
    };
    for (const Case& c : cases) {
        const Pose pose = estimatePose(c.model, camera, c.red, c.blue, nullptr);
        EXPECT_FALSE(pose.success) << c.what;
        EXPECT_EQ(pose.redModelIndex, std::vector<int>(c.red.size(), -1)) << c.what;
        EXPECT_EQ(pose.blueModelIndex, std::vector<int>(c.blue.size(), -1)) << c.what;
    }
    // All centres on one image line: the bars do not cross and no plane can be solved, with or
    // without a previous pose.
    const std::vector<cv::Point2d> redOnLine = {{500, 358}, {550, 358}, {600, 358}};
    const std::vector<cv::Point2d> blueOnLine = {{700, 358}, {800, 358}};
    const Pose previous = estimatePose(model, camera, red, blue, nullptr);
    ASSERT_TRUE(previous.success);
    EXPECT_FALSE(estimatePose(model, camera, redOnLine, blueOnLine, nullptr).success);
    EXPECT_FALSE(estimatePose(model, camera, redOnLine, blueOnLine, &previous).success);
    // Two a colour is enough.
    EXPECT_TRUE(estimatePose(model, camera, {red[0], red[1]}, {blue[0], blue[1]}, nullptr).success);
}

}  // namespace
