#pragma once

#include <chrono>
#include <functional>

#include "frame/display.h"
#include "frame/frameBody.h"
#include "frame/frameSource.h"
#include "frame/regionOfInterest.h"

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
};

enum class LoopEnd {
    SourceEnded,     // the source reported its end
    NoFrameTimeout,  // the source delivered nothing for noFrameTimeout
    Stopped,         // onFrame asked to stop
};

// Reads, works on and shows frame after frame, each ending with "Original" shown and a key wait
// whose key is ignored. A read that delivers nothing is retried until noFrameTimeout has passed
// since the last frame (or since the start).
LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options,
                     FrameImages& images);
// The same over images of its own.
LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options);
