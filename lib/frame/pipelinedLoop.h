#pragma once

#include "frame/frameSource.h"
#include "frame/loopOptions.h"

// Whether the loop's options let it work on frames as a pipeline (see
// FrameLoopOptions::pipelined).
bool pipelines(const FrameLoopOptions& options);

// runFrameLoop for options that pipelines() accepts: each frame's classification, clean-up and
// detection run on the frame body's threads beside the consensus, fit, overlay and onFrame of the
// frame before it, which the loop holds until then. Every result, drawn pixel and rand() draw is
// the plain loop's, in the same order.
LoopEnd runPipelinedLoop(FrameSource& source, Display& display, const FrameLoopOptions& options,
                         FrameImages& images);
