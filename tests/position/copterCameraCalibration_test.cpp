// copterCameraCalibration on chessboard views rendered through a known camera with a lens, and
// the pose tracked through the camera it finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "camera/cameraModelFile.h"
#include "frame/frameBody.h"
#include "outputs/progress.h"
#include "synthetic/chessboardRender.h"
#include "synthetic/syntheticFlight3d.h"
#include "testSupport.h"

namespace {

const BoardSpec kBoard{{9, 6}, 0.025};

std::string framePath(const std::string& dir, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "/%03d.png", index);
    return dir + name;
}

// The board lying flat under the camera, its plane square to the optical axis.
BoardPose floorPose() { return {cv::Vec3d(0, 0, 0), cv::Vec3d(-0.1, -0.06, 0.9)}; }

// `views` frames of the board through the camera, then, with a floor, one of it on the floor.
void renderViews(const std::string& dir, const CameraModel& camera, int views, bool floor) {
    const PixelRays rays = pixelRays(camera);
    PoseSetOptions set;
    set.count = views;
    // Steep views pin the focal length down, apart from the lens's radial terms, and a board that
    // fills half the frame or more shows the lens's bending best.
    set.maxTilt = 55;
    set.minFill = 0.4;
    set.maxFill = 0.8;
    ChessboardLook look;
    look.noise = 2;
    int index = 0;
    for (const BoardPose& pose : boardPoseSet(camera, kBoard, set)) {
        look.noiseSeed = index + 1;
        ASSERT_TRUE(
            cv::imwrite(framePath(dir, index++), renderChessboard(rays, kBoard, pose, look)));
    }
    if (floor) {
        ASSERT_TRUE(
            cv::imwrite(framePath(dir, index), renderChessboard(rays, kBoard, floorPose())));
    }
}

CameraModel readCamera(const std::string& path) {
    const CameraFileRead read = parseCameraFile(readFile(path));
    EXPECT_TRUE(read.success) << read.error;
    return read.camera;
}

class CameraCalibration : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        renderViews(dir_->path(), truth(), 32, true);
        result_ = new RunResult(runProgram(
            COPTER_CAMERA_CALIBRATION,
            {"--input", dir_->path() + "/%03d.png", "--board", "9x6", "--square", "0.025",
             "--views", "30", "--floor", "--no-show", "--output", *dir_ / "camera.yaml"}));
    }
    static void TearDownTestSuite() {
        delete result_;
        delete dir_;
    }
    static CameraModel truth() { return builtInFlightCamera({1280, 720}); }

    static TempDir* dir_;
    static RunResult* result_;
};

TempDir* CameraCalibration::dir_ = nullptr;
RunResult* CameraCalibration::result_ = nullptr;

// The focal lengths within 0.2 % and the image centre within 1.5 px of the camera the views
// were rendered through, and the floor where the board lay.
TEST_F(CameraCalibration, FindsTheCameraTheViewsWereRenderedThrough) {
    ASSERT_EQ(result_->status, 0) << result_->err;
    EXPECT_NE(result_->err.find("rms "), std::string::npos) << result_->err;
    EXPECT_NE(result_->err.find("from 30 views"), std::string::npos) << result_->err;
    const CameraModel found = readCamera(*dir_ / "camera.yaml");
    const cv::Matx33d& k = found.cameraMatrix;
    const cv::Matx33d& t = truth().cameraMatrix;
    EXPECT_NEAR(k(0, 0) / t(0, 0), 1.0, 0.002);
    EXPECT_NEAR(k(1, 1) / t(1, 1), 1.0, 0.002);
    EXPECT_NEAR(k(0, 2), t(0, 2), 1.5);
    EXPECT_NEAR(k(1, 2), t(1, 2), 1.5);
    ASSERT_TRUE(found.floor);
    EXPECT_LT(cv::norm(found.floor->translation - floorPose().tvec), 0.002);
}

// Through the camera it found, the pose of the 3-D flight (rendered through the true one) is
// within a millimetre or two of the truth.
TEST_F(CameraCalibration, ItsCameraGivesPosesWithinMillimetres) {
    ASSERT_EQ(result_->status, 0) << result_->err;
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    settings.camera = readCamera(*dir_ / "camera.yaml");
    settings.camera->floor.reset();
    settings.model = builtInLedModel();
    SyntheticFlight3d flight;
    FrameImages images;
    NoDisplay display;
    std::srand(1);
    std::vector<double> errors;
    for (int i = 0; i < 300; i += 2) {
        const Flight3dTruth truth = flight.render(i, images.cameraOut);
        const FrameResult result = processFrame(images, settings, display);
        if (result.pose) errors.push_back(cv::norm(result.pose->position - truth.position));
    }
    ASSERT_GE(errors.size(), 140u);
    EXPECT_LE(quantile(errors, 0.5), 1e-3);
    EXPECT_LE(quantile(errors, 0.95), 2e-3);
}

// Frames without a board, or too few views of one: one line, status 1, and no camera file.
TEST(CameraCalibrationRefusal, TooFewViewsWriteNothing) {
    TempDir dir;
    const cv::Mat blank(720, 1280, CV_8UC3, cv::Scalar(128, 128, 128));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(cv::imwrite(framePath(dir.path(), i), blank));
    const RunResult run = runProgram(
        COPTER_CAMERA_CALIBRATION,
        {"--input", dir.path() + "/%03d.png", "--no-show", "--output", dir / "camera.yaml"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find("0 of 5 frames"), std::string::npos) << run.err;
    struct stat st {};
    EXPECT_NE(stat((dir / "camera.yaml").c_str(), &st), 0);
}

}  // namespace
