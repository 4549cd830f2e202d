/*
 * Checks calibrateFromViews and floorFromView against a camera whose parameters are known. The
 * suite renders a set of board poses once, runs them through a BoardViewCollector and calibrates
 * from the views kept; the tests then compare that one result with the truth, calibrate again from
 * exact or spoiled views, or place a floor through the camera found. The shared scene is handed
 * out as const, so a test that needs altered views or corners copies them first. Tests of failure
 * check both the fault and the words of its reason.
 */
#include "camera/cameraCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>

#include "cameraFixtures.h"

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

CalibrationOptions calibrationOptions() {
    CalibrationOptions options;
    options.board = testBoard();
    return options;
}

// Twenty views rendered through the known camera with pixel noise, collected as the program
// collects them, and the calibration from them: made once for all the tests here.
class CameraCalibration : public ::testing::Test {
  protected:
    // truth and reports run parallel to poses. views does so only when every frame was kept, which
    // the first test checks.
    struct Scene {
        PixelRays rays;
        std::vector<BoardPose> poses;
        std::vector<std::vector<cv::Point2f>> truth;
        std::vector<ViewReport> reports;
        std::vector<BoardView> views;
        CalibrationResult result;
    };

    static void SetUpTestSuite() {
        const CameraModel camera = renderCamera();
        // The scene has to exist, with its rays, before the loop below, because render reads them
        // through scene_. The remaining members start empty and are filled in order: frames, then
        // views, then the result.
        scene_ = new Scene{pixelRays(camera), boardPoseSet(camera, testBoard()), {}, {}, {}, {}};
        BoardViewOptions options;
        options.find.board = testBoard();
        BoardViewCollector collector(options);
        for (size_t k = 0; k < scene_->poses.size(); ++k) {
            scene_->truth.push_back(trueCorners(camera, testBoard(), scene_->poses[k]));
            // Seeds 1 to 20 give each view its own noise. With one pattern repeated in all of
            // them, its errors would not average out over the views.
            scene_->reports.push_back(collector.add(render(scene_->poses[k], k + 1)));
        }
        // The collector is local to this function, so the scene stores views of its own that last
        // until the suite ends.
        scene_->views = collector.views();
        scene_->result = calibrateFromViews(scene_->views, camera.imageSize, calibrationOptions());
    }
    static void TearDownTestSuite() {
        delete scene_;
        scene_ = nullptr;
    }

    static cv::Mat render(const BoardPose& pose, uint64 seed) {
        ChessboardLook look;
        look.noise = 2;
        look.noiseSeed = seed;
        return renderChessboard(scene_->rays, testBoard(), pose, look);
    }

    static const Scene& scene() { return *scene_; }

  private:
    static Scene* scene_;
};

CameraCalibration::Scene* CameraCalibration::scene_ = nullptr;

// How well a model explains the exact corners: each view's pose fitted anew through the model,
// the rms of what is left, pixels.
double trueCornerGap(const CameraModel& model, const std::vector<std::vector<cv::Point2f>>& truth) {
    const std::vector<cv::Point3f> object = boardCorners(testBoard());
    double sum = 0;
    size_t count = 0;
    for (const std::vector<cv::Point2f>& corners : truth) {
        cv::Vec3d rvec, tvec;
        // IPPE solves the pose of a flat target directly, which suits a board with all its corners
        // at z = 0, and gives the refinement a close start. Refining matters: an unrefined pose
        // would leave error that belongs to the pose, and it would be blamed on the camera.
        cv::solvePnP(object, corners, model.cameraMatrix, model.distortion, rvec, tvec, false,
                     cv::SOLVEPNP_IPPE);
        cv::solvePnPRefineLM(object, corners, model.cameraMatrix, model.distortion, rvec, tvec);
        std::vector<cv::Point2f> projected;
        cv::projectPoints(object, rvec, tvec, model.cameraMatrix, model.distortion, projected);
        // The L2 norm covers all x and y differences of the view, so its square is the sum of
        // squared distances. Dividing the total by the number of corners, 20 * 54 = 1080 here,
        // weighs each corner alike.
        const double gap = cv::norm(projected, corners, cv::NORM_L2);
        sum += gap * gap;
        count += corners.size();
    }
    return std::sqrt(sum / count);
}

TEST_F(CameraCalibration, RecoversTheRenderedCamera) {
    // One rejected frame would already make the view count below wrong; checking the reports first
    // shows that the collector, not the calibration, is the cause.
    for (const ViewReport& report : scene().reports) EXPECT_TRUE(report.kept);
    const CalibrationResult& result = scene().result;
    ASSERT_TRUE(result.success) << result.reason;
    EXPECT_EQ(result.fault, CalibrationFault::None);
    EXPECT_EQ(result.views, 20);
    ASSERT_EQ(result.perViewErrors.size(), 20u);
    for (const double error : result.perViewErrors) EXPECT_LT(error, 0.3);
    EXPECT_LT(result.rms, 0.15);

    const cv::Matx33d truth = renderCamera().cameraMatrix;
    const cv::Matx33d found = result.camera.cameraMatrix;
    EXPECT_EQ(result.camera.imageSize, renderCamera().imageSize);
    ASSERT_EQ(result.camera.distortion.size(), 5u);
    // A ratio within 0.002 allows fx and fy to be 2 px off at 1000, and the centre may be 1.5 px
    // off. Focal length, centre and distortion can partly make up for one another, so each alone
    // is held loosely.
    EXPECT_NEAR(found(0, 0) / truth(0, 0), 1, 0.002);
    EXPECT_NEAR(found(1, 1) / truth(1, 1), 1, 0.002);
    EXPECT_NEAR(found(0, 2), truth(0, 2), 1.5);
    EXPECT_NEAR(found(1, 2), truth(1, 2), 1.5);
    // This is the tighter test of the whole model. The result's rms contains the errors of the
    // corners found in noisy frames, hence its bound of 0.15 px; the gap is taken on exact corners
    // and must stay below 0.02 px.
    const double gap = trueCornerGap(result.camera, scene().truth);
    EXPECT_LT(gap, 0.02);
    std::printf(
        "calibrated: rms %.4f px; fx %+.4f %%, fy %+.4f %%, cx %+.3f px, cy %+.3f px from the "
        "truth; true corners through it %.4f px rms\n",
        result.rms, 100 * (found(0, 0) / truth(0, 0) - 1), 100 * (found(1, 1) / truth(1, 1) - 1),
        found(0, 2) - truth(0, 2), found(1, 2) - truth(1, 2), gap);
    std::printf("distortion found:");
    for (const double k : result.camera.distortion) std::printf(" %.5f", k);
    std::printf(" (truth -0.28 0.09 0.0005 -0.0004 -0.01)\n");
}

// The ideal estimator, calibrateCamera on the exact corners, finds the camera itself: the gap
// above is the corner finder's.
TEST_F(CameraCalibration, ExactCornersGiveTheExactCamera) {
    std::vector<BoardView> exact;
    // The views carry corners alone, their other member left empty, so the calibration has to work
    // from the corners.
    for (const std::vector<cv::Point2f>& corners : scene().truth) exact.push_back({corners, {}});
    const CalibrationResult ideal =
        calibrateFromViews(exact, renderCamera().imageSize, calibrationOptions());
    ASSERT_TRUE(ideal.success);
    // The corners are floats, which above 1024 step by 2^-13, about 0.00012 px. The bounds of 1e-3
    // leave room for that rounding and little else.
    EXPECT_LT(ideal.rms, 1e-3);
    const cv::Matx33d truth = renderCamera().cameraMatrix;
    EXPECT_NEAR(ideal.camera.cameraMatrix(0, 0), truth(0, 0), 1e-3);
    EXPECT_NEAR(ideal.camera.cameraMatrix(1, 1), truth(1, 1), 1e-3);
    EXPECT_NEAR(ideal.camera.cameraMatrix(0, 2), truth(0, 2), 1e-3);
    EXPECT_NEAR(ideal.camera.cameraMatrix(1, 2), truth(1, 2), 1e-3);
}

// Camera pitched 40 degrees down, the board on the floor 0.55 m ahead, rows running towards the
// camera and its z axis into the floor.
TEST_F(CameraCalibration, FloorPoseMatchesTheTrueOne) {
    ASSERT_TRUE(scene().result.success);
    const double pitch = 40 / kDegreesPerRadian;
    // The columns are the board's axes in camera coordinates. At 40 degrees its y axis is (0,
    // 0.64, -0.77), down the image and towards the camera, and its z axis is (0, 0.77, 0.64), down
    // and away, into the floor.
    const cv::Matx33d rotation(1, 0, 0, 0, std::sin(pitch), std::cos(pitch), 0, -std::cos(pitch),
                               std::sin(pitch));
    const BoardPose floor = poseAround(testBoard(), rotation, {0.03, 0.02, 0.55});
    // Seed 99 lies outside the seeds of the calibration views, so the floor frame has noise the
    // calibration has not met.
    const BoardFind find = findBoard(render(floor, 99), {testBoard()});
    ASSERT_TRUE(find.found);

    // Through the true camera only the corner finder's error remains, so its bounds are tight. The
    // calibrated one adds its own: a focal length 0.2 % off can shift a board 0.55 m away by about
    // 1.1 mm, within the 2 mm allowed.
    const struct {
        const char* name;
        CameraModel camera;
        double millimetres, degrees;
    } cameras[] = {
        {"calibrated", scene().result.camera, 2, 0.2},
        {"true", renderCamera(), 0.2, 0.1},
    };
    for (const auto& c : cameras) {
        SCOPED_TRACE(c.name);
        const FloorResult result = floorFromView(c.camera, find.corners, testBoard());
        ASSERT_TRUE(result.success) << result.reason;
        EXPECT_LT(result.rms, 0.3);
        // Both translations place the board's first inner corner, not its centre: poseAround has
        // already moved the origin there. They are in metres, hence the factor of 1000.
        const double millimetres = 1000 * cv::norm(result.pose.translation - floor.tvec);
        cv::Vec3d turn;
        // The transposed rotation undoes the found one, so equal rotations leave the identity and
        // a zero vector. Otherwise the vector's length is the angle between them in radians:
        // 0.001745 is 0.1 degree.
        cv::Rodrigues(result.pose.rotation.t() * rotation, turn);
        const double degrees = cv::norm(turn) * kDegreesPerRadian;
        EXPECT_LT(millimetres, c.millimetres);
        EXPECT_LT(degrees, c.degrees);
        std::printf("floor through the %s camera: %.3f mm, %.4f degrees off, rms %.3f px\n", c.name,
                    millimetres, degrees, result.rms);
    }
}

// Each case is built to get past the checks before the one it names. few lowers the minimum to
// five views so that the later faults can be reached at all, and the collapsed views have the full
// 54 corners so that the solving fails and not the count.
TEST_F(CameraCalibration, FaultsNameTheirCause) {
    const cv::Size size = renderCamera().imageSize;
    const std::vector<BoardView> five(scene().views.begin(), scene().views.begin() + 5);
    std::vector<BoardView> short3 = five;
    // The reason counts views from zero, so this is the one it calls view 3.
    short3[3].corners.resize(10);
    const std::vector<BoardView> collapsed(5, BoardView{std::vector<cv::Point2f>(54, {9, 9}), {}});
    CalibrationOptions tight = calibrationOptions();
    tight.maxRms = 0.01;
    CalibrationOptions few = calibrationOptions();
    few.minViews = 5;

    const struct {
        const char* name;
        std::vector<BoardView> views;
        cv::Size size;
        CalibrationOptions options;
        CalibrationFault fault;
        const char* reason;
    } cases[] = {
        {"five of twenty", five, size, calibrationOptions(), CalibrationFault::TooFewViews,
         "too few views of the board: 5 of 20"},
        {"none", {}, size, calibrationOptions(), CalibrationFault::TooFewViews, "0 of 20"},
        {"a view short of corners", short3, size, few, CalibrationFault::BadViews,
         "view 3 has 10 corners, the board 54"},
        {"every corner in one place", collapsed, size, few, CalibrationFault::Unsolvable,
         "no finite camera"},
        {"no image size", five, cv::Size(), few, CalibrationFault::Unsolvable,
         "the views do not determine the camera"},
        {"rms above the most", scene().views, size, tight, CalibrationFault::RmsAboveMax,
         "px is above the most 0.010 px"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CalibrationResult result = calibrateFromViews(c.views, c.size, c.options);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.fault, c.fault);
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
        // A reason is a single line. OpenCV's exception texts end in a line break, so one passed
        // on as it stands would fail here.
        EXPECT_EQ(result.reason.find('\n'), std::string::npos) << result.reason;
        // The count is of the views handed in, also when the calibration fails before using them.
        EXPECT_EQ(result.views, static_cast<int>(c.views.size()));
    }
    // A calibration that is only too coarse still reports what it found.
    const CalibrationResult coarse = calibrateFromViews(scene().views, size, tight);
    // The limit judges the finished result and does not steer the solver, so the same views must
    // give the same focal length, here to 1e-9.
    EXPECT_NEAR(coarse.camera.cameraMatrix(0, 0), scene().result.camera.cameraMatrix(0, 0), 1e-9);
    EXPECT_EQ(coarse.perViewErrors.size(), 20u);
}

TEST_F(CameraCalibration, FloorFaultsNameTheirCause) {
    // A copy, as the scene is shared. Each coordinate moves by up to 20 px, far more than a pose
    // can absorb, and the fixed seed makes the jumble the same on every run.
    std::vector<cv::Point2f> jumbled = scene().truth[0];
    cv::RNG rng(3);
    for (cv::Point2f& corner : jumbled)
        corner += cv::Point2f(rng.uniform(-20.f, 20.f), rng.uniform(-20.f, 20.f));
    const struct {
        const char* name;
        std::vector<cv::Point2f> corners;
        const char* reason;
    } cases[] = {
        {"too few corners", std::vector<cv::Point2f>(10, {100, 100}),
         "the floor view has 10 corners, the board 54"},
        {"every corner in one place", std::vector<cv::Point2f>(54, {100, 100}),
         "no pose of the board fits"},
        {"jumbled corners", jumbled, "no pose of the board fits the floor view"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The true camera is used so that these cases do not depend on the calibration having
        // succeeded.
        const FloorResult result = floorFromView(renderCamera(), c.corners, testBoard());
        EXPECT_FALSE(result.success);
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << result.reason;
    }
}

}  // namespace
