/*
 * Drives a run frame by frame on the calling thread, unless the options select the pipelined loop.
 * Each pass reads into images.cameraOut, refreshes the settings, does the frame's work, shows the
 * result and hands it to onFrame. What must last from pass to pass sits in the images, the region
 * state and the local settings.
 */
#include "frame/frameLoop.h"

#include <thread>

#include "frame/pipelinedLoop.h"

LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options,
                     FrameImages& images) {
    if (pipelines(options)) return runPipelinedLoop(source, display, options, images);
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds retryPause{10};
    cv::Mat& cameraOut = images.cameraOut;
    Clock::time_point lastFrame = Clock::now();
    // A copy, because options is const while the bounds and the window change from frame to frame.
    FrameSettings settings = options.settings;
    RegionOfInterestState region;
    for (;;) {
        const ReadStatus status = source.read(cameraOut);
        if (status == ReadStatus::End) return LoopEnd::SourceEnded;
        if (status == ReadStatus::NoFrame) {
            // With the default 2000 ms and pauses of 10 ms, about 200 empty reads at most pass
            // before the loop gives up.
            if (Clock::now() - lastFrame >= options.noFrameTimeout) return LoopEnd::NoFrameTimeout;
            std::this_thread::sleep_for(retryPause);
            continue;
        }
        if (options.onRead) options.onRead();
        if (settings.calibration && options.calibrationBounds) {
            settings.calibrationBounds = options.calibrationBounds();
        }
        // The window rests on earlier frames only: frameSeen below feeds this frame's LED box into
        // region for the next pass.
        if (options.roi) settings.roi = nextRegion(region, cameraOut.size(), *options.roi).window;
        const FrameResult result = options.body ? options.body(images, settings, display)
                                                : processFrame(images, settings, display);
        if (options.roi) frameSeen(region, ledBox(result, options.roi->lineReach));
        display.show(window1, cameraOut);
        display.waitKey(options.keyWaitMs);
        if (options.onFrame && !options.onFrame(result, cameraOut)) return LoopEnd::Stopped;
        // The source is waited for from the end of the frame's work: a slow frame (the first
        // one may make the colour table) is not the source stalling.
        lastFrame = Clock::now();
    }
}

LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options) {
    FrameImages images;
    return runFrameLoop(source, display, options, images);
}
