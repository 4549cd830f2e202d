// Speed of the per-frame work on a 640 by 480 frame with a bar of five LEDs of each colour.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "Diode.h"
#include "colourMask.h"
#include "consensus.h"
#include "frameLoop.h"
#include "leastSquares.h"
#include "markerDetection.h"
#include "overlay.h"
#include "syntheticFlight.h"

namespace {

cv::Scalar bgrOf(int h, int s, int v) {
    cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(h, s, v));
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    const cv::Vec3b p = bgr.at<cv::Vec3b>(0, 0);
    return cv::Scalar(p[0], p[1], p[2]);
}

// A dark background outside both colour bands, five blue LEDs (hue 38) on one bar and five
// weakly saturated grey LEDs, which the "red" preset keeps, on another.
cv::Mat copterFrame() {
    cv::Mat frame(HEIGHT, WIDTH, CV_8UC3, cv::Scalar(20, 20, 20));
    const cv::Scalar blue = bgrOf(38, 87, 128);
    const cv::Scalar red = bgrOf(0, 15, 120);
    for (int i = 0; i < 5; ++i) {
        cv::circle(frame, cv::Point(120 + 80 * i, 100 + 40 * i), 9, red, cv::FILLED);
        cv::circle(frame, cv::Point(120 + 80 * i, 380 - 50 * i), 9, blue, cv::FILLED);
    }
    return frame;
}

cv::Mat blueMask() {
    cv::Mat hsv;
    cv::cvtColor(copterFrame(), hsv, cv::COLOR_BGR2HSV);
    const Diode blue("blue");
    cv::Mat mask;
    cv::inRange(hsv, blue.getHSVmin(), blue.getHSVmax(), mask);
    return mask;
}

void BM_ThresholdAndMorph(benchmark::State& state) {
    cv::Mat hsv;
    cv::cvtColor(copterFrame(), hsv, cv::COLOR_BGR2HSV);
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

void BM_ProcessFrame(benchmark::State& state) {
    const bool calibration = state.range(0) != 0;
    const cv::Mat frame = copterFrame();
    FrameImages images;
    NoDisplay display;
    FrameSettings settings;
    settings.calibration = calibration;
    settings.calibrationBounds = {cv::Scalar(25, 37, 91), cv::Scalar(51, 137, 165)};
    std::srand(1);
    for (auto _ : state) {
        frame.copyTo(images.cameraOut);
        benchmark::DoNotOptimize(processFrame(images, settings, display));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessFrame)->ArgName("calibration")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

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

}  // namespace

BENCHMARK_MAIN();
