// Camera files and LED models that cannot be used: one line, status 2, nothing written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "testSupport.h"

namespace {

// Both bars are straight, pass through the origin and meet at right angles. The cases with a bad
// camera file pass this model along, so the camera file is the only thing left to refuse.
const char* const kModel =
    R"({"version": 1, "red": {"leds": [[-0.25, 0, 0], [-0.15, 0, 0], [0.05, 0, 0], [0.15, 0, 0],
        [0.20, 0, 0]]}, "blue": {"leds": [[0, -0.18, 0], [0, -0.08, 0], [0, 0.12, 0],
        [0, 0.22, 0]]}})";

// The matrix is fixed, with its principal point at (646, 356), near the middle of a 1280x720
// frame; only the stated size and the distortion vary. The distortion text is pasted as it stands,
// so that a case can put .nan in it, and must hold five numbers separated by commas to match the 5
// by 1 matrix declared above it.
std::string cameraFile(int width, int height, const std::string& distortion) {
    return "%YAML:1.0\n---\nimage_width: " + std::to_string(width) +
           "\nimage_height: " + std::to_string(height) +
           "\ncamera_matrix: !!opencv-matrix\n   rows: 3\n   cols: 3\n   dt: d\n"
           "   data: [ 1024., 0., 646., 0., 1024., 356., 0., 0., 1. ]\n"
           "distortion_coefficients: !!opencv-matrix\n   rows: 5\n   cols: 1\n   dt: d\n"
           "   data: [ " +
           distortion + " ]\n";
}

struct BadFile {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Which option the file is given to, and its text.
    const char* option;
    // Owns its characters, because deep() builds its text at run time and a pointer into that
    // temporary would dangle.
    std::string text;
    // What the one line must say.
    const char* says;
};

class BadPoseFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadPoseFile, IsOneLineAndStatusTwoWithNothingWritten) {
    const BadFile& bad = GetParam();
    TempDir dir;
    writeFile(dir / "camera.yaml", cameraFile(1280, 720, "-0.28, 0.09, 0.0005, -0.0004, -0.01"));
    writeFile(dir / "model.json", kModel);
    writeFile(dir / "bad", bad.text);
    // Compared as a std::string, since == on two const char pointers would compare addresses. The
    // option chosen here gets the bad file and the other one gets its good counterpart.
    const bool camera = std::string(bad.option) == "--camera-model";
    const RunResult run = runProgram(
        COPTER_REPLAY, {"--synthetic", "3d", "--frames", "3", "--camera-model",
                        camera ? dir / "bad" : dir / "camera.yaml", "--model",
                        camera ? dir / "model.json" : dir / "bad", "--results", dir / "r.jsonl"});
    EXPECT_EQ(run.status, 2) << run.err;
    // The first newline must also be the last character: "a\n" passes (1 and 1), "a\nb\n" does not
    // (1 and 3). Empty output would pass too, as both sides become npos; the search for the
    // expected words on the next line rules that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(bad.says), std::string::npos) << run.err;
    struct stat st {};
    // stat fails when there is no file of that name, so a nonzero result is the wanted one. An
    // empty results file would fail the test as well.
    EXPECT_NE(stat((dir / "r.jsonl").c_str(), &st), 0) << "the results were written";
}

// Gives balanced brackets, deep(3) being [[[]]], so that depth is the only thing wrong with the
// JSON syntax.
std::string deep(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Table, BadPoseFile,
    ::testing::Values(
        BadFile{"CameraNotFileStorage", "--camera-model", "not a camera", "bad"},
        BadFile{"CameraMissingMatrix", "--camera-model",
                "%YAML:1.0\n---\nimage_width: 1280\nimage_height: 720\n", "camera_matrix"},
        BadFile{"CameraDistortionNotFinite", "--camera-model",
                cameraFile(1280, 720, ".nan, 0., 0., 0., 0."), "distortion"},
        BadFile{"ModelWithoutVersion", "--model", R"({"red": {"leds": []}})", "version"},
        BadFile{"ModelWithOneRedLed", "--model",
                R"({"version": 1, "red": {"leds": [[0, 0, 0]]},
                    "blue": {"leds": [[0, -0.1, 0], [0, 0.1, 0]]}})",
                "red"},
        BadFile{"ModelBarNotStraight", "--model",
                R"({"version": 1, "red": {"leds": [[-0.2, 0, 0], [0, 0.01, 0], [0.2, 0, 0]]},
                    "blue": {"leds": [[0, -0.1, 0], [0, 0.1, 0]]}})",
                "straight"},
        BadFile{"ModelBarsParallel", "--model",
                R"({"version": 1, "red": {"leds": [[-0.2, 0, 0], [0.2, 0, 0]]},
                    "blue": {"leds": [[-0.2, 0.1, 0], [0.2, 0.1, 0]]}})",
                "parallel"},
        BadFile{"ModelNotFinite", "--model",
                R"({"version": 1, "red": {"leds": [[-0.2, 0, 0], [1e999, 0, 0]]},
                    "blue": {"leds": [[0, -0.1, 0], [0, 0.1, 0]]}})",
                "1e999"},
        BadFile{"ModelNestedTooDeep", "--model", deep(100000), "deeper than 32"}),
    [](const ::testing::TestParamInfo<BadFile>& info) { return info.param.name; });

// A camera calibrated for frames of another size than the run's is refused once the first frame
// shows the size, before anything is put in place.
TEST(PoseFiles, CameraForAnotherFrameSizeIsRefused) {
    TempDir dir;
    writeFile(dir / "camera.yaml", cameraFile(1280, 720, "0., 0., 0., 0., 0."));
    const RunResult run = runProgram(
        COPTER_REPLAY, {"--synthetic", "--frames", "3", "--estimator", "refined", "--camera-model",
                        dir / "camera.yaml", "--results", dir / "r.jsonl"});
    EXPECT_EQ(run.status, 2) << run.err;
    // The message must name both sizes, the one the camera was calibrated for and the one of the
    // frames.
    EXPECT_NE(run.err.find("1280x720"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("640x480"), std::string::npos) << run.err;
    struct stat st {};
    EXPECT_NE(stat((dir / "r.jsonl").c_str(), &st), 0) << "the results were written";
}

// A directory or a FIFO given as a settings file is named as what it is, and a FIFO without a
// writer does not hold the run.
TEST(PoseFiles, DirectoriesAndFifosAreNamedAsSuch) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
    // Class template deduction turns both literals into const char pointers, so the two pairs have
    // one type although their texts differ in length; a braced list in a range-for needs that.
    for (const auto& [path, kind] :
         {std::pair{dir / "fifo", "a FIFO"}, std::pair{dir / "folder", "a directory"}}) {
        const RunResult run =
            runProgram(COPTER_REPLAY, {"--synthetic", "3d", "--frames", "2", "--model", path});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(kind), std::string::npos) << run.err;
    }
}

}  // namespace
