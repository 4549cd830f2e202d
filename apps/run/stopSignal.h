#pragma once

// From the call on, SIGINT, SIGTERM and SIGHUP ask the run to stop after the frame at hand
// instead of ending the process, so that the outputs are completed (or their temporaries removed)
// as at any other end; a second one ends it at once. A wait in open() or write() on a FIFO or a
// pipe whose reader takes nothing ends at once too (see outputs/stopRequest.h). SIGPIPE is ignored,
// so that a closed pipe shows as a write error on the output that writes into it.
void installStopHandler();
// The signal that asked the run to stop, or 0.
int stopSignal();
