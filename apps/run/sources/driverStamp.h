#pragma once

// When a camera frame was captured, from the timestamp its driver gave its buffer. OpenCV's V4L2
// backend reports that timestamp as the position (CAP_PROP_POS_MSEC); V4L2 drivers take it on
// CLOCK_MONOTONIC, when the frame's first or last line came in, before any queue of buffers or of
// the program delays it.

// UNIX time minus CLOCK_MONOTONIC now, in seconds: what maps the driver's times to UNIX time.
double monotonicToUnix();

// The UNIX time of a frame whose buffer the driver stamped `driverMs` (milliseconds on
// CLOCK_MONOTONIC) and that was read at `readStamp` (UNIX time, seconds), with the offset measured
// when the camera was opened. The read time where the driver's is none (not finite, 0 or less) or
// not plausibly the same clock (more than a second away from the read time).
double captureStamp(double driverMs, double readStamp, double offset);
