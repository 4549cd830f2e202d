// A camera frame's capture time from its driver's buffer stamp, or its read time where that stamp
// is none or on another clock.
#include "sources/driverStamp.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace {

TEST(DriverStamp, TheDriversStampWherePlausibleOtherwiseTheReadTime) {
    // Monotonic 5000 s is UNIX 1.7e9 s: a frame read 30 ms after its buffer was stamped.
    const double offset = 1.7e9 - 5000;
    const double read = 1.7e9 + 0.030;
    const struct {
        const char* name;
        double driverMs;
        double expected;
    } cases[] = {
        {"a driver's stamp", 5000e3, 1.7e9},
        {"a stamp half a second old", 5000e3 - 470, 1.7e9 - 0.470},
        {"no stamp", 0, read},
        {"a negative one", -5, read},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), read},
        {"infinite", std::numeric_limits<double>::infinity(), read},
        // Not CLOCK_MONOTONIC: the time of day, or a count since the stream started.
        {"on the realtime clock", 1.7e12, read},
        {"since the stream started", 12.5e3, read},
        {"over a second old", 5000e3 - 1100, read},
        {"after the read", 5000e3 + 1100, read},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(captureStamp(c.driverMs, read, offset), c.expected, 1e-6) << c.name;
    }
}

// The offset maps the clock that steady_clock reads on Linux (CLOCK_MONOTONIC) to the time of day.
TEST(DriverStamp, TheOffsetMapsTheMonotonicClockToUnixTime) {
    const double offset = monotonicToUnix();
    const double monotonic =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    const double unix =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(monotonic + offset, unix, 0.05);
}

}  // namespace
