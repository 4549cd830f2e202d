// The shipped tracker on a machine without a camera.
#include <gtest/gtest.h>
#include <unistd.h>

#include "liveTestSupport.h"

TEST(CopterTracking, WithoutACameraStopsWithOneLineAndStatusOne) {
    // With a camera the tracker would run until it is ended from outside.
    if (access("/dev/video0", F_OK) == 0) GTEST_SKIP() << "this machine has a camera 0";
    const ProcessOutcome outcome = runProgram(COPTER_TRACKING_PROGRAM);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.standardError, "copterTracking: cannot open camera 0\n");
}
