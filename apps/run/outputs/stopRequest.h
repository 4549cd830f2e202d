#pragma once

// A request to stop the run, made from a signal handler and seen wherever the run waits: the
// outputs, which may wait on the reader of a FIFO or a pipe, end such a wait at once.

// Creates the descriptor that a request makes readable. Called before any signal can request a
// stop; a request before it is still noted.
void prepareStopRequests();
// Notes `signal` as the reason to stop and wakes every wait. Async-signal-safe.
void requestStop(int signal) noexcept;
// The signal that asked the run to stop, or 0.
int stopRequested() noexcept;
// Readable once a stop was requested; -1 before prepareStopRequests.
int stopRequestDescriptor() noexcept;
