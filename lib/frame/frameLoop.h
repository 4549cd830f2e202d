#pragma once

#include <chrono>
#include <functional>

#include "frame/display.h"
#include "frame/frameBody.h"
#include "frame/frameSource.h"
#include "frame/loopOptions.h"
#include "frame/regionOfInterest.h"

// Reads, works on and shows frame after frame, each ending with "Original" shown and a key wait
// whose key is ignored. A read that delivers nothing is retried until noFrameTimeout has passed
// since the last frame (or since the start).
LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options,
                     FrameImages& images);
// The same over images of its own.
LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options);
