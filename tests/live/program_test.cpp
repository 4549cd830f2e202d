// The shipped programs on a machine without a camera.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "liveTestSupport.h"

namespace {

// With a camera the programs would run until they are ended from outside.
bool hasCamera() { return access("/dev/video0", F_OK) == 0; }

struct Program {
    const char* path;
    const char* name;
};

const Program kPrograms[] = {{COPTER_TRACKING_PROGRAM, "copterTracking"},
                             {COPTER_CALIBRATION_PROGRAM, "copterCalibration"}};

// Both programs ask for the display first, then open the camera. No XDG_RUNTIME_DIR is set, and
// Qt has nothing to complain about on stderr.
TEST(Programs, WithoutACameraTheyStopWithOneLineAndStatusOne) {
    if (hasCamera()) GTEST_SKIP() << "this machine has a camera 0";
    const XvfbServer server;
    ASSERT_TRUE(server.running());
    unsetenv("XDG_RUNTIME_DIR");
    for (const Program& program : kPrograms) {
        const RunResult outcome = runProgram(program.path);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, std::string(program.name) + ": cannot open camera 0\n");
    }
}

// Without a display, or with one that no X server answers, the programs stop before any window,
// where the GUI library would abort the process.
TEST(Programs, WithoutAReachableDisplayTheyStopWithOneLineAndStatusOne) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    const struct {
        const char* display;
        const char* message;
    } cases[] = {
        {nullptr, "no display for the windows: DISPLAY is not set"},
        {":97", "cannot reach the display :97: no X server answers there"},
    };
    for (const auto& c : cases) {
        if (c.display) setenv("DISPLAY", c.display, 1);
        for (const Program& program : kPrograms) {
            SCOPED_TRACE(std::string(program.name) + " " + (c.display ? c.display : "unset"));
            const RunResult outcome = runProgram(program.path);
            EXPECT_EQ(outcome.status, 1);
            EXPECT_EQ(outcome.err, std::string(program.name) + ": " + c.message + "\n");
        }
    }
}

}  // namespace
