// Speed of the pose. estimatePose, one thread, on frames of the pose tests' flight (1280x720, the
// built-in model at 1.3 to 1.9 m, centres with 0.05 px noise): independent views searched from
// nothing, and a smooth flight where each frame starts from the pose of the one before. The
// argument is how many LEDs a bar may lose in a frame.
#include <benchmark/benchmark.h>

#include <opencv2/core/utility.hpp>
#include <vector>

#include "frame/frameBody.h"
#include "pose/poseEstimate.h"
#include "poseFlight.h"
#include "synthetic/syntheticFlight3d.h"

namespace {

std::vector<PoseFrame> flight(bool continuous, int maxMissing) {
    PoseFlightOptions options;
    options.frames = 500;
    options.maxMissing = maxMissing;
    options.continuous = continuous;
    return poseFlight(builtInLedModel(), testCamera(), options);
}

void PoseWithoutPrevious(benchmark::State& state) {
    cv::setNumThreads(1);
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    const std::vector<PoseFrame> frames = flight(false, static_cast<int>(state.range(0)));
    size_t i = 0, found = 0;
    for (auto _ : state) {
        const PoseFrame& frame = frames[i++ % frames.size()];
        const Pose pose = estimatePose(model, camera, frame.red, frame.blue, nullptr);
        found += pose.success ? 1 : 0;
        benchmark::DoNotOptimize(pose.tvec);
    }
    state.counters["found"] = static_cast<double>(found) / state.iterations();
}

void PoseWithPrevious(benchmark::State& state) {
    cv::setNumThreads(1);
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    const std::vector<PoseFrame> frames = flight(true, static_cast<int>(state.range(0)));
    size_t i = 0, found = 0;
    Pose previous;
    for (auto _ : state) {
        // The flight starts again from nothing when it wraps round.
        const size_t index = i++ % frames.size();
        if (index == 0) previous = Pose();
        const PoseFrame& frame = frames[index];
        previous = estimatePose(model, camera, frame.red, frame.blue, &previous);
        found += previous.success ? 1 : 0;
        benchmark::DoNotOptimize(previous.tvec);
    }
    state.counters["found"] = static_cast<double>(found) / state.iterations();
}

// The whole frame body on frames of the 3-D synthetic flight (1280x720), with and without the
// pose: what the pose adds to a frame, its grey-level centres included. The argument chooses the
// estimator (1: refined).
void FrameBodyOnFlight3d(benchmark::State& state, bool pose) {
    cv::setNumThreads(1);
    const SyntheticFlight3d flight;
    std::vector<cv::Mat> frames(60);
    for (int i = 0; i < 60; ++i) flight.render(5 * i, frames[i]);
    FrameSettings settings;
    settings.estimator = state.range(0) == 1 ? Estimator::Refined : Estimator::Exact;
    if (pose) {
        settings.camera = builtInFlightCamera({1280, 720});
        settings.model = builtInLedModel();
    }
    FrameImages images;
    NoDisplay display;
    std::srand(1);
    size_t i = 0, found = 0;
    for (auto _ : state) {
        frames[i++ % frames.size()].copyTo(images.cameraOut);
        const FrameResult result = processFrame(images, settings, display);
        found += result.pose ? 1 : 0;
    }
    state.counters["poses"] = static_cast<double>(found) / state.iterations();
}

void FrameBodyWithPose(benchmark::State& state) { FrameBodyOnFlight3d(state, true); }
void FrameBodyWithoutPose(benchmark::State& state) { FrameBodyOnFlight3d(state, false); }

}  // namespace

BENCHMARK(FrameBodyWithoutPose)->ArgName("refined")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameBodyWithPose)->ArgName("refined")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(PoseWithoutPrevious)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(PoseWithPrevious)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
