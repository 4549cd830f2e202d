#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "frame/display.h"
#include "frame/frameTypes.h"
#include "frame/regionOfInterest.h"

// What the frame loop is told, and how it ends.

struct FrameLoopOptions {
    // The mode and the templates; the calibration bounds come from calibrationBounds.
    FrameSettings settings;
    // Read at the start of every calibration-mode frame; without it the bounds are HsvBounds{}.
    std::function<HsvBounds()> calibrationBounds;
    // Milliseconds of the key wait that ends every frame.
    int keyWaitMs = 30;
    // How long the source may deliver nothing before the loop gives up.
    std::chrono::milliseconds noFrameTimeout{2000};
    // A frame's work in place of processFrame's, for a program that does other work on the frames
    // (the camera's calibration from views of a board).
    std::function<FrameResult(FrameImages&, const FrameSettings&, Display&)> body;
    // Tracking mode: with these, each frame is looked at in the window that the rule of
    // nextRegion gives from the frames before it (settings.roi); without, every frame whole.
    std::optional<RegionOfInterestOptions> roi;
    // Called after every frame with its result and the annotated frame; false ends the loop.
    // It may take the frame's pixels: the next frame is read into whatever it leaves in their
    // place.
    std::function<bool(const FrameResult&, cv::Mat& cameraOut)> onFrame;
    // Called after every frame read, before its work. Pipelined, the next frame is read before
    // onFrame of this one: what the source says of a frame is to be kept here.
    std::function<void()> onRead;
    // Tracking mode with the exact estimator, the whole frame looked at, no band masks kept, no
    // body of the caller's and more than one thread: each frame's classification, clean-up and
    // detection run on the threads beside the consensus, fit, overlay and onFrame of the frame
    // before it. Results, frames and rand() draws are the plain loop's, in the same order; a frame
    // more is read before onFrame asks to stop. Otherwise it has no effect.
    bool pipelined = false;
};

enum class LoopEnd {
    SourceEnded,     // the source reported its end
    NoFrameTimeout,  // the source delivered nothing for noFrameTimeout
    Stopped,         // onFrame asked to stop
};
