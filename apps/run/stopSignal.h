#pragma once

// From the call on, SIGINT and SIGTERM ask the run to stop after the frame at hand instead of
// ending the process; a second one ends it at once.
void installStopHandler();
// The signal that asked the run to stop, or 0.
int stopSignal();
