#include "frame/pipelinedLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "frame/frameLoop.h"
#include "frameCompare.h"
#include "referenceFrame.h"
#include "synthetic/syntheticFlight.h"
#include "testSupport.h"

namespace {

// Hands out a prepared sequence of reads, then its end, logging each read.
class PreparedSource : public FrameSource {
  public:
    struct Read {
        ReadStatus status;
        cv::Mat frame;
    };
    PreparedSource(std::vector<Read> reads, std::vector<std::string>& log)
        : reads_(reads.begin(), reads.end()), log_(log) {}
    ReadStatus read(cv::Mat& frame) override {
        log_.push_back("read");
        if (reads_.empty()) return ReadStatus::End;
        const Read next = reads_.front();
        reads_.pop_front();
        // The loop draws into the frame it gets: hand it a copy.
        if (next.status == ReadStatus::Frame) next.frame.copyTo(frame);
        return next.status;
    }

  private:
    std::deque<Read> reads_;
    std::vector<std::string>& log_;
};

// What a loop gave: each frame's result and annotated frame, how it ended, the next rand() draw,
// and the order of reads, onRead and onFrame.
struct LoopRun {
    std::vector<FrameResult> results;
    std::vector<cv::Mat> annotated;
    LoopEnd end = LoopEnd::SourceEnded;
    int nextDraw = 0;
    std::vector<std::string> log;
};

// The loop over `reads` from fresh kept lines and srand(seed), stopping after `stopAfter` frames
// when that is above 0.
LoopRun runLoop(const std::vector<PreparedSource::Read>& reads, FrameLoopOptions options,
                int stopAfter = 0) {
    resetLineGlobals();
    std::srand(7);
    LoopRun run;
    PreparedSource source(reads, run.log);
    options.keyWaitMs = 0;
    options.noFrameTimeout = std::chrono::milliseconds(60000);
    options.onRead = [&] { run.log.push_back("onRead"); };
    options.onFrame = [&](const FrameResult& result, const cv::Mat& cameraOut) {
        run.log.push_back("onFrame");
        run.results.push_back(result);
        run.annotated.push_back(cameraOut.clone());
        return stopAfter <= 0 || static_cast<int>(run.results.size()) < stopAfter;
    };
    NoDisplay display;
    run.end = runFrameLoop(source, display, options);
    run.nextDraw = std::rand();
    return run;
}

void expectSameRuns(const LoopRun& actual, const LoopRun& expected) {
    EXPECT_EQ(actual.end, expected.end);
    EXPECT_EQ(actual.nextDraw, expected.nextDraw);
    ASSERT_EQ(actual.results.size(), expected.results.size());
    for (std::size_t i = 0; i < expected.results.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        expectSameFrame(actual.results[i], expected.results[i]);
        EXPECT_TRUE(sameImage(actual.annotated[i], expected.annotated[i]));
    }
}

std::vector<PreparedSource::Read> frameReads(const std::vector<cv::Mat>& frames) {
    std::vector<PreparedSource::Read> reads;
    for (const cv::Mat& frame : frames) reads.push_back({ReadStatus::Frame, frame});
    return reads;
}

std::vector<cv::Mat> flightFrames(cv::Size size, int count) {
    SyntheticFlight flight(FlightOptions{count, size});
    std::vector<cv::Mat> frames;
    for (cv::Mat frame; flight.read(frame) == ReadStatus::Frame;) frames.push_back(frame.clone());
    return frames;
}

FrameLoopOptions pipelinedOptions(int threads) {
    FrameLoopOptions options;
    options.settings.threads = threads;
    options.pipelined = true;
    return options;
}

FrameLoopOptions plain(FrameLoopOptions options) {
    options.pipelined = false;
    return options;
}

class PipelinedLoop : public LineGlobalsTest {};

// The synthetic flight, whose lines carry from frame to frame, and busy scenes, at a size worked
// on in bands and at one that is not: every result, drawn pixel and rand() draw is the plain
// loop's.
TEST_F(PipelinedLoop, GivesWhatThePlainLoopGives) {
    std::vector<cv::Mat> busy;
    for (unsigned seed = 1; seed <= 4; ++seed) busy.push_back(busyScene({1280, 720}, seed));
    const std::vector<std::pair<std::string, std::vector<cv::Mat>>> inputs = {
        {"flight 1280x720", flightFrames({1280, 720}, 12)},
        {"flight 640x480", flightFrames({640, 480}, 6)},
        {"busy 1280x720", busy},
    };
    for (const auto& [what, frames] : inputs) {
        for (const int threads : {2, 4, 15}) {
            SCOPED_TRACE(what + " on " + std::to_string(threads) + " threads");
            const FrameLoopOptions options = pipelinedOptions(threads);
            ASSERT_TRUE(pipelines(options));
            const LoopRun expected = runLoop(frameReads(frames), plain(options));
            const LoopRun actual = runLoop(frameReads(frames), options);
            EXPECT_EQ(actual.results.size(), frames.size());
            expectSameRuns(actual, expected);
        }
    }
}

// Each frame's onRead comes before its onFrame, and the frame before it is finished only once the
// next one is read; a source with nothing for now, or at its end, holds up no frame.
TEST_F(PipelinedLoop, FinishesEachFrameAfterTheNextReadOrAtAGap) {
    const std::vector<cv::Mat> frames = flightFrames({1280, 720}, 3);
    const std::vector<PreparedSource::Read> reads = {{ReadStatus::Frame, frames[0]},
                                                     {ReadStatus::Frame, frames[1]},
                                                     {ReadStatus::NoFrame, {}},
                                                     {ReadStatus::Frame, frames[2]}};
    const LoopRun run = runLoop(reads, pipelinedOptions(4));
    const std::vector<std::string> order = {"read",    "onRead", "read",    "onRead",
                                            "onFrame", "read",   "onFrame", "read",
                                            "onRead",  "read",   "onFrame"};
    EXPECT_EQ(run.log, order);
    expectSameRuns(run, runLoop(reads, plain(pipelinedOptions(4))));
}

// onFrame asking to stop ends the loop at that frame, one frame further read than the plain loop
// reads.
TEST_F(PipelinedLoop, StopsWhereOnFrameSays) {
    const std::vector<cv::Mat> frames = flightFrames({1280, 720}, 6);
    const LoopRun run = runLoop(frameReads(frames), pipelinedOptions(3), 3);
    const LoopRun expected = runLoop(frameReads(frames), plain(pipelinedOptions(3)), 3);
    EXPECT_EQ(run.end, LoopEnd::Stopped);
    expectSameRuns(run, expected);
    const auto reads = [](const LoopRun& r) {
        return std::count(r.log.begin(), r.log.end(), "read");
    };
    EXPECT_EQ(reads(run), reads(expected) + 1);
}

// Whatever depends on more than the frame itself, or has a single thread, keeps the plain loop.
TEST_F(PipelinedLoop, OnlyWhereTheFrameAloneDecides) {
    struct Case {
        std::string what;
        void (*change)(FrameLoopOptions&);
    };
    const Case cases[] = {
        {"not asked", [](FrameLoopOptions& o) { o.pipelined = false; }},
        {"one thread", [](FrameLoopOptions& o) { o.settings.threads = 1; }},
        {"calibration", [](FrameLoopOptions& o) { o.settings.calibration = true; }},
        {"refined", [](FrameLoopOptions& o) { o.settings.estimator = Estimator::Refined; }},
        {"window", [](FrameLoopOptions& o) { o.roi = RegionOfInterestOptions{}; }},
        {"given window",
         [](FrameLoopOptions& o) {
             o.settings.roi = {0, 0, 64, 64};
         }},
        {"band masks", [](FrameLoopOptions& o) { o.settings.keepBands = true; }},
        {"own body",
         [](FrameLoopOptions& o) {
             o.body = [](FrameImages&, const FrameSettings&, Display&) { return FrameResult{}; };
         }},
    };
    for (const Case& c : cases) {
        FrameLoopOptions options = pipelinedOptions(4);
        c.change(options);
        EXPECT_FALSE(pipelines(options)) << c.what;
    }
}

}  // namespace
