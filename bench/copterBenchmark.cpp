// Speed of the per-frame work: the frame body against the straightforward composition of its
// stages on the same frames, side by side, on one thread, with a read of every byte of the frame
// as the floor; the frame body on more threads; the classifier's vector kernels; the frame body in
// the region-of-interest rule's windows; and the stages on their own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "frame/frameLoop.h"
#include "frame/regionOfInterest.h"
#include "packed/colourClassifier.h"
#include "referenceFrame.h"
#include "stages/Diode.h"
#include "stages/colourMask.h"
#include "stages/consensus.h"
#include "stages/leastSquares.h"
#include "stages/markerDetection.h"
#include "synthetic/syntheticFlight.h"

namespace {

const cv::Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};
enum Scene { Flight, Busy };

// Frames of the synthetic flight (the first segments, with their events) or busy scenes.
const std::vector<cv::Mat>& frames(Scene scene, int sizeIndex) {
    static std::vector<cv::Mat> cache[2][std::size(kSizes)];
    std::vector<cv::Mat>& set = cache[scene][sizeIndex];
    if (!set.empty()) return set;
    const cv::Size size = kSizes[sizeIndex];
    if (scene == Flight) {
        SyntheticFlight flight(FlightOptions{60, size});
        cv::Mat frame;
        while (flight.read(frame) == ReadStatus::Frame) set.push_back(frame.clone());
    } else {
        for (unsigned seed = 1; seed <= 8; ++seed) set.push_back(busyScene(size, seed));
    }
    return set;
}

void setLabel(benchmark::State& state) {
    const cv::Size size = kSizes[state.range(1)];
    state.SetLabel(std::string(state.range(0) == Flight ? "flight " : "busy ") +
                   std::to_string(size.width) + "x" + std::to_string(size.height));
}

// Frame after frame of the set through one body, the frame copied in outside the timing.
void runFrames(benchmark::State& state, const std::vector<cv::Mat>& set,
               const FrameSettings& settings, bool fast) {
    FrameImages images;
    NoDisplay display;
    std::srand(1);
    // The first frame makes the colour table.
    set[0].copyTo(images.cameraOut);
    fast ? processFrame(images, settings, display) : referenceFrame(images, settings, display);
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        set[next].copyTo(images.cameraOut);
        next = (next + 1) % set.size();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fast ? processFrame(images, settings, display)
                                      : referenceFrame(images, settings, display));
    }
}

template <bool Fast>
void BM_FrameBody(benchmark::State& state) {
    runFrames(state, frames(static_cast<Scene>(state.range(0)), state.range(1)), FrameSettings{},
              Fast);
    setLabel(state);
}

// The refined estimator's frame body on the same frames, beside the exact one's.
void BM_FrameBodyRefined(benchmark::State& state) {
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    runFrames(state, frames(static_cast<Scene>(state.range(0)), state.range(1)), settings, true);
    setLabel(state);
}

// The floor: every byte of the frame read once, the frame prepared as for the bodies.
void BM_ReadOnce(benchmark::State& state) {
    const std::vector<cv::Mat>& set = frames(static_cast<Scene>(state.range(0)), state.range(1));
    cv::Mat cameraOut;
    std::size_t next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        set[next].copyTo(cameraOut);
        next = (next + 1) % set.size();
        state.ResumeTiming();
        // Eight bytes at a time, two to each 16-bit lane; the lanes are added up every 128
        // words, before they could overflow.
        const std::size_t words = cameraOut.total() * cameraOut.elemSize() / 8;
        const std::uint64_t* data = reinterpret_cast<const std::uint64_t*>(cameraOut.data);
        constexpr std::uint64_t kLow = 0x00ff00ff00ff00ffull;
        std::uint64_t sum = 0;
        for (std::size_t begin = 0; begin < words; begin += 128) {
            std::uint64_t lanes = 0;
            const std::size_t end = std::min(words, begin + 128);
            for (std::size_t i = begin; i < end; ++i) {
                lanes += (data[i] & kLow) + ((data[i] >> 8) & kLow);
            }
            for (int lane = 0; lane < 4; ++lane) sum += (lanes >> (16 * lane)) & 0xffff;
        }
        benchmark::DoNotOptimize(sum);
    }
    setLabel(state);
}

void frameArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"scene", "size"})->Unit(benchmark::kMicrosecond);
    for (int scene : {Flight, Busy}) {
        for (int size = 0; size < static_cast<int>(std::size(kSizes)); ++size) {
            b->Args({scene, size});
        }
    }
}
BENCHMARK_TEMPLATE(BM_FrameBody, true)->Name("FrameBody/fast")->Apply(frameArgs);
BENCHMARK(BM_FrameBodyRefined)->Name("FrameBody/refined")->Apply(frameArgs);
BENCHMARK_TEMPLATE(BM_FrameBody, false)->Name("FrameBody/reference")->Apply(frameArgs);
BENCHMARK(BM_ReadOnce)->Name("ReadOnce")->Apply(frameArgs);

// The fast body on 1, 2, 4 and 8 threads side by side, timed by the clock on the wall.
void BM_FrameBodyThreads(benchmark::State& state) {
    FrameSettings settings;
    settings.threads = static_cast<int>(state.range(2));
    runFrames(state, frames(static_cast<Scene>(state.range(0)), state.range(1)), settings, true);
    setLabel(state);
}
BENCHMARK(BM_FrameBodyThreads)
    ->Name("FrameBody/threads")
    ->ArgNames({"scene", "size", "threads"})
    ->ArgsProduct({{Flight, Busy}, {0, 1, 2}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// The refined estimator's body likewise, whose classification alone is shared out.
void BM_FrameBodyRefinedThreads(benchmark::State& state) {
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    settings.threads = static_cast<int>(state.range(2));
    runFrames(state, frames(static_cast<Scene>(state.range(0)), state.range(1)), settings, true);
    setLabel(state);
}
BENCHMARK(BM_FrameBodyRefinedThreads)
    ->Name("FrameBody/refinedThreads")
    ->ArgNames({"scene", "size", "threads"})
    ->ArgsProduct({{Flight, Busy}, {1, 2}, {1, 2, 4, 8}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Both templates classified on one thread with each vector kernel the processor runs (256: AVX2,
// 512: AVX-512, 8: AVX-512 VBMI's byte lanes), for the presets' closed form (table 0) and a colour
// table (table 1).
void BM_Classifier(benchmark::State& state) {
    const ClassifierKernel kernel = state.range(3) == 8     ? ClassifierKernel::Vbmi
                                    : state.range(3) == 512 ? ClassifierKernel::Avx512
                                                            : ClassifierKernel::Avx2;
    if (!kernelSupported(kernel)) {
        state.SkipWithError("the processor lacks this kernel");
        return;
    }
    ColourClassifier classifier;
    if (state.range(2) == 0) {
        const Diode red("red");
        const Diode blue("blue");
        classifier.prepare({red.getHSVmin(), red.getHSVmax()},
                           {blue.getHSVmin(), blue.getHSVmax()});
    } else {
        classifier.prepare({{160, 40, 60, 0}, {20, 255, 255, 0}},
                           {{90, 60, 60, 0}, {130, 255, 255, 0}});
    }
    const std::vector<cv::Mat>& set = frames(static_cast<Scene>(state.range(0)), state.range(1));
    cv::Mat frame;
    BitMask first, second;
    std::size_t next = 0;
    for (auto _ : state) {
        // Copied in as the bodies' frames are, so that it comes from the caches as there.
        state.PauseTiming();
        set[next].copyTo(frame);
        next = (next + 1) % set.size();
        state.ResumeTiming();
        classifier.classify(frame, first, second, kernel);
        benchmark::DoNotOptimize(first.words.data());
        benchmark::DoNotOptimize(second.words.data());
    }
    setLabel(state);
}
BENCHMARK(BM_Classifier)
    ->ArgNames({"scene", "size", "table", "kernel"})
    ->ArgsProduct({{Flight, Busy}, {0, 1, 2}, {0, 1}, {256, 512, 8}})
    ->Unit(benchmark::kMicrosecond);

cv::Mat blueMask() {
    cv::Mat hsv;
    cv::cvtColor(frames(Flight, 0)[0], hsv, cv::COLOR_BGR2HSV);
    const Diode blue("blue");
    cv::Mat mask;
    cv::inRange(hsv, blue.getHSVmin(), blue.getHSVmax(), mask);
    return mask;
}

void BM_ThresholdAndMorph(benchmark::State& state) {
    cv::Mat hsv;
    cv::cvtColor(frames(Flight, 0)[0], hsv, cv::COLOR_BGR2HSV);
    const Diode blue("blue");
    cv::Mat mask;
    for (auto _ : state) {
        cv::inRange(hsv, blue.getHSVmin(), blue.getHSVmax(), mask);
        morph(mask);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(BM_ThresholdAndMorph)->Unit(benchmark::kMicrosecond);

void BM_DetectMarkers(benchmark::State& state) {
    cv::Mat mask = blueMask();
    morph(mask);
    for (auto _ : state) benchmark::DoNotOptimize(detectMarkers(mask, "blue"));
}
BENCHMARK(BM_DetectMarkers)->Unit(benchmark::kMicrosecond);

void BM_RunsacAndFit(benchmark::State& state) {
    std::vector<Diode> diody;
    for (int i = 0; i < state.range(0); ++i) {
        Diode d;
        d.setXPos(20 + 12 * i);
        d.setYPos(40 + 5 * i + (i % 3) * 4);
        diody.push_back(d);
    }
    cv::Mat frame;
    std::srand(1);
    for (auto _ : state) benchmark::DoNotOptimize(leastSquare(runsac(diody, frame)));
}
BENCHMARK(BM_RunsacAndFit)->Arg(5)->Arg(20)->Arg(49)->Unit(benchmark::kMicrosecond);

// Calibration mode on the flight at 640x480, the fast body and the reference.
void BM_Calibration(benchmark::State& state) {
    FrameSettings settings;
    settings.calibration = true;
    settings.calibrationBounds = {cv::Scalar(25, 37, 91), cv::Scalar(51, 137, 165)};
    runFrames(state, frames(Flight, 0), settings, state.range(0) != 0);
}
BENCHMARK(BM_Calibration)->ArgName("fast")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// The exact and the refined estimator side by side on the same frames: the first 50 of the
// synthetic flight, in turn, with the state of each kept from frame to frame as in a run.
void BM_Estimator(benchmark::State& state) {
    const Estimator estimator = state.range(0) == 0 ? Estimator::Exact : Estimator::Refined;
    const SyntheticFlight flight(FlightOptions{});
    std::vector<cv::Mat> frames(50);
    for (std::size_t i = 0; i < frames.size(); ++i) flight.render(static_cast<int>(i), frames[i]);
    FrameImages images;
    NoDisplay display;
    FrameSettings settings;
    settings.estimator = estimator;
    std::srand(1);
    std::size_t next = 0;
    for (auto _ : state) {
        frames[next].copyTo(images.cameraOut);
        next = (next + 1) % frames.size();
        benchmark::DoNotOptimize(processFrame(images, settings, display));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Estimator)->ArgName("refined")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The frame body on the synthetic flight at 1920x1080, one thread, looking at every frame whole or
// at the window that the region-of-interest rule gives (--roi); the rule's own work is timed with
// the frame's, each frame rendered outside the timing. One run is the whole flight once, from its
// first frame, as a replay goes.
void BM_RegionOfInterest(benchmark::State& state) {
    const bool windowed = state.range(0) != 0;
    const FlightOptions options{300, kSizes[2]};
    const SyntheticFlight flight(options);
    FrameImages images;
    NoDisplay display;
    FrameSettings settings;
    const RegionOfInterestOptions rule;
    RegionOfInterestState region;
    std::srand(1);
    int next = 0;
    // The mean share of the frame's pixels looked at.
    double lookedAt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        flight.render(next, images.cameraOut);
        next = (next + 1) % options.frames;
        state.ResumeTiming();
        if (windowed) settings.roi = nextRegion(region, images.cameraOut.size(), rule).window;
        const FrameResult result = processFrame(images, settings, display);
        lookedAt += settings.roi.empty() ? 1.0 : settings.roi.area() / (1920.0 * 1080);
        if (windowed) frameSeen(region, ledBox(result, rule.lineReach));
        benchmark::DoNotOptimize(result);
    }
    state.counters["looked_at"] = lookedAt / static_cast<double>(state.iterations());
    state.SetLabel(windowed ? "flight 1920x1080, --roi" : "flight 1920x1080, whole frames");
}
BENCHMARK(BM_RegionOfInterest)
    ->ArgName("roi")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // One thread, for the reference's OpenCV calls too.
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
