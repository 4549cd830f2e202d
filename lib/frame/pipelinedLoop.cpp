#include "frame/pipelinedLoop.h"

#include <optional>
#include <thread>

#include "frame/frameBody.h"
#include "frame/templateDetection.h"

bool pipelines(const FrameLoopOptions& options) {
    const FrameSettings& settings = options.settings;
    return options.pipelined && !options.body && !options.roi && !settings.calibration &&
           settings.estimator == Estimator::Exact && settings.roi.empty() && !settings.keepBands &&
           settings.threads > 1;
}

namespace {

// The frame in images.cameraOut, detected and held until the next frame is detected beside its
// finishing (or the source has no next one).
class Pipeline {
  public:
    Pipeline(Display& display, const FrameLoopOptions& options, FrameImages& images)
        : display_(display), options_(options), images_(images) {}

    bool holds() const { return held_.has_value(); }
    // Finishes the frame held, if any; false when onFrame asked to stop.
    bool finishHeld() {
        if (!held_) return true;
        const FrameResult result = finishFrame(images_, options_.settings, std::move(*held_));
        held_.reset();
        return deliver(result);
    }
    // Detects `next`, just read, while the frame held is finished, and holds it in its place;
    // false when onFrame asked to stop.
    bool take(cv::Mat& next) {
        FrameResult result;
        const bool finishing = holds();
        auto finish = [&] {
            if (finishing) result = finishFrame(images_, options_.settings, std::move(*held_));
        };
        std::array<MarkerDetection, 2> found =
            detectBeside(next, images_.workspace, options_.settings, finish);
        const bool goOn = !finishing || deliver(result);
        cv::swap(images_.cameraOut, next);
        held_ = std::move(found);
        return goOn;
    }

  private:
    bool deliver(const FrameResult& result) {
        display_.show(window1, images_.cameraOut);
        display_.waitKey(options_.keyWaitMs);
        return !options_.onFrame || options_.onFrame(result, images_.cameraOut);
    }

    Display& display_;
    const FrameLoopOptions& options_;
    FrameImages& images_;
    std::optional<std::array<MarkerDetection, 2>> held_;
};

}  // namespace

LoopEnd runPipelinedLoop(FrameSource& source, Display& display, const FrameLoopOptions& options,
                         FrameImages& images) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds retryPause{10};
    Pipeline pipeline(display, options, images);
    // The frame read next; the source takes back its buffer, whose frame is done, at the next read.
    cv::Mat next;
    Clock::time_point lastFrame = Clock::now();
    for (;;) {
        const ReadStatus status = source.read(next);
        if (status == ReadStatus::Frame) {
            if (options.onRead) options.onRead();
            if (!pipeline.take(next)) return LoopEnd::Stopped;
            lastFrame = Clock::now();
            continue;
        }
        // A source with nothing to give holds up no frame.
        const bool held = pipeline.holds();
        if (!pipeline.finishHeld()) return LoopEnd::Stopped;
        if (held) lastFrame = Clock::now();
        if (status == ReadStatus::End) return LoopEnd::SourceEnded;
        if (Clock::now() - lastFrame >= options.noFrameTimeout) return LoopEnd::NoFrameTimeout;
        std::this_thread::sleep_for(retryPause);
    }
}
