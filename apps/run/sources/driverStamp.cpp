#include "sources/driverStamp.h"

#include <time.h>

#include <cmath>

namespace {

// A driver's stamp further than this from the read time is on another clock, or none.
constexpr double kPlausibleSeconds = 1.0;

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

}  // namespace

double monotonicToUnix() {
    // Read between two readings of the other clock, so that the offset is not skewed by the call.
    const double before = seconds(CLOCK_MONOTONIC);
    const double unix = seconds(CLOCK_REALTIME);
    const double after = seconds(CLOCK_MONOTONIC);
    return unix - 0.5 * (before + after);
}

double captureStamp(double driverMs, double readStamp, double offset) {
    if (!std::isfinite(driverMs) || driverMs <= 0) return readStamp;
    const double stamp = driverMs / 1000.0 + offset;
    if (std::fabs(stamp - readStamp) > kPlausibleSeconds) return readStamp;
    return stamp;
}
