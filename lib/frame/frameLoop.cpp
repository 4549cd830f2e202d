#include "frame/frameLoop.h"

#include <thread>

#include "frame/pipelinedLoop.h"

namespace {

// Into the loop's own frame, the part of the frame read that the frame's work looks at.
void copyLookedAt(const cv::Mat& read, const FrameSettings& settings, cv::Mat& frame) {
    const bool sized = frame.size() == read.size() && frame.type() == read.type();
    frame.create(read.size(), read.type());
    // The exact estimator measures the pose's blob centres in the whole frame.
    const bool whole = !sized || settings.roi.empty() ||
                       (settings.estimator == Estimator::Exact && settings.wantsPose());
    if (whole) {
        read.copyTo(frame);
    } else {
        read(settings.roi).copyTo(frame(settings.roi));
    }
}

}  // namespace

LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options,
                     FrameImages& images) {
    if (pipelines(options)) return runPipelinedLoop(source, display, options, images);
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds retryPause{10};
    cv::Mat& cameraOut = images.cameraOut;
    Clock::time_point lastFrame = Clock::now();
    FrameSettings settings = options.settings;
    RegionOfInterestState region;
    const bool copies = options.roi && options.copiesLookedAt;
    cv::Mat read;
    for (;;) {
        const ReadStatus status = source.read(copies ? read : cameraOut);
        if (status == ReadStatus::End) return LoopEnd::SourceEnded;
        if (status == ReadStatus::NoFrame) {
            if (Clock::now() - lastFrame >= options.noFrameTimeout) return LoopEnd::NoFrameTimeout;
            std::this_thread::sleep_for(retryPause);
            continue;
        }
        if (options.onRead) options.onRead();
        if (settings.calibration && options.calibrationBounds) {
            settings.calibrationBounds = options.calibrationBounds();
        }
        if (options.roi) {
            const cv::Size size = copies ? read.size() : cameraOut.size();
            settings.roi = nextRegion(region, size, *options.roi).window;
        }
        if (copies) copyLookedAt(read, settings, cameraOut);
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
