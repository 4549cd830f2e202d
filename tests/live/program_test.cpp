// The shipped programs on a machine without a camera.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liveTestSupport.h"

namespace {

// With a camera the programs would run until they are ended from outside.
bool hasCamera() { return access("/dev/video0", F_OK) == 0; }

TEST(Programs, CopterTrackingWithoutACameraStopsWithOneLineAndStatusOne) {
    if (hasCamera()) GTEST_SKIP() << "this machine has a camera 0";
    const RunResult outcome = runProgram(COPTER_TRACKING_PROGRAM);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "copterTracking: cannot open camera 0\n");
}

// The calibration program opens its trackbar window first, so it needs a display.
TEST(Programs, CopterCalibrationWithoutACameraStopsWithOneLineAndStatusOne) {
    if (hasCamera()) GTEST_SKIP() << "this machine has a camera 0";
    // Qt complains on standard error about a missing or open runtime directory.
    const TempDir runtimeDir;
    chmod(runtimeDir.path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
    const XvfbServer server;
    ASSERT_TRUE(server.running());
    const RunResult outcome = runProgram(COPTER_CALIBRATION_PROGRAM);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "copterCalibration: cannot open camera 0\n");
}

// Without a display the calibration program stops before its trackbar window.
TEST(Programs, CopterCalibrationWithoutADisplayStopsWithOneLineAndStatusOne) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    const RunResult outcome = runProgram(COPTER_CALIBRATION_PROGRAM);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "copterCalibration: no display for the windows: DISPLAY is not set\n");
}

}  // namespace
