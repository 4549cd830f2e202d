#include "frame/frameLoop.h"

#include <gtest/gtest.h>

#include <deque>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "packed/bitMask.h"
#include "stages/Diode.h"
#include "stages/lineModel.h"
#include "testSupport.h"

namespace {

const cv::Vec3b kGreen(0, 255, 0);
const cv::Vec3b kRed(0, 0, 255);

// The BGR colour of one HSV pixel, checked to lie in the band of the given bounds.
cv::Scalar bgrOf(cv::Vec3b hsv, const cv::Scalar& lower, const cv::Scalar& upper) {
    const cv::Mat hsvPixel(1, 1, CV_8UC3, cv::Scalar(hsv[0], hsv[1], hsv[2]));
    cv::Mat bgrPixel;
    cv::Mat back;
    cv::cvtColor(hsvPixel, bgrPixel, cv::COLOR_HSV2BGR);
    cv::cvtColor(bgrPixel, back, cv::COLOR_BGR2HSV);
    cv::Mat inBand;
    cv::inRange(back, lower, upper, inBand);
    EXPECT_EQ(inBand.at<uchar>(0, 0), 255) << "HSV " << hsv << " leaves its band";
    const cv::Vec3b bgr = bgrPixel.at<cv::Vec3b>(0, 0);
    return cv::Scalar(bgr[0], bgr[1], bgr[2]);
}

cv::Scalar presetColour(const std::string& name, cv::Vec3b hsv) {
    const Diode preset(name);
    return bgrOf(hsv, preset.getHSVmin(), preset.getHSVmax());
}

// Blocks of 21 by 21 pixels placed so that, after the clean-up has moved them two pixels right
// and down, their centroids are `centres`.
void drawLeds(cv::Mat& frame, const std::vector<cv::Point>& centres, const cv::Scalar& colour) {
    for (const cv::Point& c : centres) {
        cv::rectangle(frame, cv::Rect(c.x - 12, c.y - 12, 21, 21), colour, cv::FILLED);
    }
}

cv::Mat blackFrame() { return cv::Mat(480, 640, CV_8UC3, cv::Scalar(0, 0, 0)); }

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// Hands out a prepared sequence of reads, then reports its end, or keeps delivering nothing.
class PreparedSource : public FrameSource {
  public:
    struct Read {
        ReadStatus status;
        cv::Mat frame;
    };
    PreparedSource(std::vector<Read> reads, ReadStatus afterwards)
        : reads_(reads.begin(), reads.end()), afterwards_(afterwards) {}
    ReadStatus read(cv::Mat& frame) override {
        ++readCount;
        if (reads_.empty()) return afterwards_;
        const Read next = reads_.front();
        reads_.pop_front();
        // The loop draws into the frame it gets: hand it a copy, unless asked for the frame itself.
        if (next.status == ReadStatus::Frame) {
            if (sharesFrames) {
                frame = next.frame;
            } else {
                next.frame.copyTo(frame);
            }
        }
        return next.status;
    }
    int readCount = 0;
    bool sharesFrames = false;

  private:
    std::deque<Read> reads_;
    ReadStatus afterwards_;
};

PreparedSource framesThenEnd(const std::vector<cv::Mat>& frames) {
    std::vector<PreparedSource::Read> reads;
    for (const cv::Mat& f : frames) reads.push_back({ReadStatus::Frame, f});
    return PreparedSource(reads, ReadStatus::End);
}

// Keeps every show (with a copy of the image) and every key wait, in order.
class RecordingDisplay : public Display {
  public:
    void show(const std::string& window, const cv::Mat& image) override {
        log.push_back("show " + window);
        shown.push_back(image.clone());
    }
    int waitKey(int delayMs) override {
        log.push_back("wait " + std::to_string(delayMs));
        // A pressed key changes nothing.
        return 'q';
    }
    std::vector<std::string> log;
    std::vector<cv::Mat> shown;
};

class FrameLoop : public LineGlobalsTest {};

// Red LEDs on y = -0.5 x + 400, blue LEDs on y = 0.5 x + 50: they cross at (350, 225).
const std::vector<cv::Point> kRedLeds = {{100, 350}, {200, 300}, {300, 250}, {400, 200}};
const std::vector<cv::Point> kBlueLeds = {{100, 100}, {200, 150}, {300, 200}, {400, 250}};
// Blue LEDs on y = 0.5 x, crossing the red line at (400, 200).
const std::vector<cv::Point> kLowerBlueLeds = {{100, 50}, {200, 100}, {300, 150}, {400, 200}};

// The lines stored after a frame, and their crossing.
void expectLinesAndCrossing(const FrameResult& result, const equation& red, const equation& blue,
                            const cv::Point& crossing) {
    EXPECT_DOUBLE_EQ(result.lineRed.slope, red.slope);
    EXPECT_DOUBLE_EQ(result.lineRed.intercept, red.intercept);
    EXPECT_DOUBLE_EQ(result.lineBlue.slope, blue.slope);
    EXPECT_DOUBLE_EQ(result.lineBlue.intercept, blue.intercept);
    EXPECT_EQ(result.intersection, crossing);
}

struct TrackingRun {
    LoopEnd end;
    std::vector<FrameResult> results;
    RecordingDisplay display;
};

// A frame with both colours' LEDs, and one with only blue ones on another line.
struct TrackingFrames {
    cv::Mat both;
    cv::Mat blueOnly;
};

TrackingFrames trackingFrames() {
    const cv::Scalar red = presetColour("red", {0, 0, 120});
    const cv::Scalar blue = presetColour("blue", {38, 90, 130});
    TrackingFrames frames{blackFrame(), blackFrame()};
    drawLeds(frames.both, kRedLeds, red);
    drawLeds(frames.both, kBlueLeds, blue);
    drawLeds(frames.blueOnly, kLowerBlueLeds, blue);
    return frames;
}

// Frame 1 shows both colours, frame 2 only blue on another line, frame 3 neither.
TrackingRun runTrackingFrames() {
    const auto [both, blueOnly] = trackingFrames();

    // The blue line stored before: horizontal at y = 125, crossing the new red line at x = 550.
    lineBlue = {0, 125};
    TrackingRun run;
    PreparedSource source = framesThenEnd({both, blueOnly, blackFrame()});
    FrameLoopOptions options;
    options.onFrame = [&run](const FrameResult& result, const cv::Mat&) {
        run.results.push_back(result);
        return true;
    };
    run.end = runFrameLoop(source, run.display, options);
    return run;
}

TEST_F(FrameLoop, TrackingModeShowsOnlyOriginalAndWaitsForAKeyEveryFrame) {
    const TrackingRun run = runTrackingFrames();
    EXPECT_EQ(run.end, LoopEnd::SourceEnded);
    const std::vector<std::string> perFrame = {"show Original", "wait 30"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), perFrame.begin(), perFrame.end());
    EXPECT_EQ(run.display.log, expected);
    // Neither colour in the last frame: the picture is shown unmarked.
    ASSERT_EQ(run.display.shown.size(), 3u);
    EXPECT_TRUE(sameImage(run.display.shown[2], blackFrame()));
}

TEST_F(FrameLoop, RedIsStoredAndIntersectedBeforeBlue) {
    const TrackingRun run = runTrackingFrames();
    ASSERT_EQ(run.results.size(), 3u);
    const FrameResult& first = run.results[0];
    ASSERT_TRUE(first.red.found);
    ASSERT_TRUE(first.blue.found);
    expectLinesAndCrossing(first, {-0.5, 400}, {0.5, 50}, {350, 225});

    // The intersection is drawn twice: from the new red line and the blue line stored before the
    // frame (550, 125), then from both new lines (350, 225). The points checked lie on the
    // circles, clear of the lines and the marker texts.
    const cv::Mat& shown = run.display.shown[0];
    for (const cv::Point centre : {cv::Point(550, 125), cv::Point(350, 225)}) {
        EXPECT_EQ(shown.at<cv::Vec3b>(centre + cv::Point(0, -10)), kGreen) << centre;
        EXPECT_EQ(shown.at<cv::Vec3b>(centre + cv::Point(0, 10)), kGreen) << centre;
    }
    EXPECT_NE(shown.at<cv::Vec3b>(cv::Point(550, 95)), kGreen);
}

TEST_F(FrameLoop, AColourMissingKeepsItsLineForTheOtherColoursIntersection) {
    const TrackingRun run = runTrackingFrames();
    ASSERT_EQ(run.results.size(), 3u);
    const FrameResult& second = run.results[1];
    EXPECT_FALSE(second.red.found);
    ASSERT_TRUE(second.blue.found);
    expectLinesAndCrossing(second, {-0.5, 400}, {0.5, 0}, {400, 200});
    // The kept red line is not drawn again.
    EXPECT_NE(run.display.shown[1].at<cv::Vec3b>(cv::Point(50, 375)), kGreen);

    const FrameResult& third = run.results[2];
    EXPECT_FALSE(third.red.found);
    EXPECT_FALSE(third.blue.found);
    EXPECT_DOUBLE_EQ(third.lineBlue.intercept, 0);
    EXPECT_EQ(third.intersection, cv::Point(400, 200));
}

TEST_F(FrameLoop, CalibrationShowsTheMaskBeforeAndAfterCleanUpWithTheBoundsOfEachFrame) {
    // One grey blob, and a 5 by 5 speck that the clean-up removes.
    const cv::Scalar grey(120, 120, 120);
    cv::Mat frame = blackFrame();
    drawLeds(frame, {{300, 200}}, grey);
    cv::rectangle(frame, cv::Rect(500, 400, 5, 5), grey, cv::FILLED);

    const std::vector<HsvBounds> bounds = {
        {cv::Scalar(0, 0, 100, 0), cv::Scalar(256, 256, 256, 0)},
        // A lower bound above its upper bound lets nothing pass.
        {cv::Scalar(200, 0, 0, 0), cv::Scalar(100, 256, 256, 0)},
        // The bounds at start-up let everything pass.
        {cv::Scalar(0, 0, 0, 0), cv::Scalar(256, 256, 256, 0)},
    };
    std::size_t boundsRead = 0;
    FrameLoopOptions options;
    options.settings.calibration = true;
    options.calibrationBounds = [&]() { return bounds.at(boundsRead++); };
    std::vector<FrameResult> results;
    options.onFrame = [&](const FrameResult& result, const cv::Mat&) {
        results.push_back(result);
        return true;
    };
    lineRed = {0.5, 10};
    lineBlue = {-0.5, 110};
    lineIntersect = cv::Point(100, 60);
    RecordingDisplay display;
    PreparedSource source = framesThenEnd({frame, frame, frame});

    EXPECT_EQ(runFrameLoop(source, display, options), LoopEnd::SourceEnded);

    EXPECT_EQ(boundsRead, 3u);
    const std::vector<std::string> perFrame = {"show Thresh", "show Morph", "show Original",
                                               "wait 30"};
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), perFrame.begin(), perFrame.end());
    ASSERT_EQ(display.log, expected);
    const std::vector<cv::Mat>& shown = display.shown;

    // Frame 1: the speck is in "Thresh" only; "Morph" holds the blob moved by (2, 2).
    EXPECT_EQ(shown[0].at<uchar>(402, 502), 255);
    EXPECT_EQ(shown[1].at<uchar>(402, 502), 0);
    EXPECT_EQ(shown[0].at<uchar>(188, 288), 255);
    EXPECT_EQ(shown[1].at<uchar>(188, 288), 0);
    EXPECT_EQ(shown[1].at<uchar>(210, 310), 255);
    ASSERT_TRUE(results[0].blobs.objectFound);
    ASSERT_EQ(results[0].blobs.diody.size(), 1u);
    EXPECT_EQ(results[0].blobs.diody[0].getXPos(), 300);
    EXPECT_EQ(results[0].blobs.diody[0].getYPos(), 200);
    EXPECT_EQ(shown[2].at<cv::Vec3b>(cv::Point(310, 200)), kRed);

    // Frame 2: nothing passes, nothing is drawn.
    EXPECT_EQ(cv::countNonZero(shown[3]), 0);
    EXPECT_FALSE(results[1].blobs.objectFound);
    EXPECT_TRUE(sameImage(shown[5], frame));

    // Frame 3: every pixel passes.
    EXPECT_EQ(cv::countNonZero(shown[6]), 640 * 480);

    // Calibration never touches the lines or their crossing.
    for (const FrameResult& r : results) {
        EXPECT_EQ(r.lineRed.slope, 0.5);
        EXPECT_EQ(r.lineBlue.intercept, 110);
        EXPECT_EQ(r.intersection, cv::Point(100, 60));
    }
}

TEST_F(FrameLoop, ReadsThatDeliverNothingAreRetriedUntilTheTimeout) {
    const cv::Mat frame = blackFrame();
    PreparedSource source({{ReadStatus::Frame, frame},
                           {ReadStatus::NoFrame, {}},
                           {ReadStatus::NoFrame, {}},
                           {ReadStatus::Frame, frame}},
                          ReadStatus::NoFrame);
    RecordingDisplay display;
    FrameLoopOptions options;
    options.noFrameTimeout = std::chrono::milliseconds(50);

    EXPECT_EQ(runFrameLoop(source, display, options), LoopEnd::NoFrameTimeout);
    EXPECT_EQ(display.shown.size(), 2u);
    // The reads after the last frame were retried, not given up at once.
    EXPECT_GT(source.readCount, 5);
}

TEST_F(FrameLoop, OnFrameCanStopTheLoop) {
    PreparedSource source = framesThenEnd({blackFrame(), blackFrame()});
    NoDisplay display;
    FrameLoopOptions options;
    int frames = 0;
    options.onFrame = [&](const FrameResult&, const cv::Mat&) { return ++frames < 1; };
    EXPECT_EQ(runFrameLoop(source, display, options), LoopEnd::Stopped);
    EXPECT_EQ(frames, 1);
}

// The refined estimator measures the LEDs where the frame shows them, before the clean-up moved
// them by (2, 2), keeps its lines in the run's images and leaves the exact estimator's globals
// alone; the exact view of its result speaks in rounded pixels.
TEST_F(FrameLoop, RefinedEstimatorKeepsItsOwnStateInTheImages) {
    const auto [both, blueOnly] = trackingFrames();

    FrameImages images;
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    RecordingDisplay display;
    both.copyTo(images.cameraOut);
    const FrameResult first = processFrame(images, settings, display);
    ASSERT_TRUE(first.refined);
    ASSERT_TRUE(first.refined->crossing.found);
    EXPECT_NEAR(first.refined->crossing.point.x, 348, 1e-9);
    EXPECT_NEAR(first.refined->crossing.point.y, 223, 1e-9);
    EXPECT_EQ(first.intersection, cv::Point(348, 223));
    EXPECT_NEAR(first.lineRed.slope, -0.5, 1e-12);
    EXPECT_NEAR(first.lineRed.intercept, 397, 1e-9);
    ASSERT_EQ(first.red.markers.size(), 4u);
    EXPECT_EQ(first.red.markers[0].getXPos(), kRedLeds[0].x - 2);
    EXPECT_EQ(first.red.markers[0].getType(), "red");
    EXPECT_EQ(first.red.inliers.size(), 4u);
    EXPECT_TRUE(first.red.fitted && first.blue.intersectionUpdated);
    EXPECT_FALSE(sameImage(images.cameraOut, both));
    EXPECT_TRUE(display.log.empty());
    // The band masks before clean-up stay in the images, packed.
    cv::Mat blueBand;
    unpackMask(images.workspace.blueBand, blueBand);
    EXPECT_EQ(blueBand.at<uchar>(kBlueLeds[0] - cv::Point(11, 11)), 255);
    // The exact estimator's lines and crossing are still zero.
    expectLinesAndCrossing(FrameResult{}, lineRed, lineBlue, lineIntersect);

    blueOnly.copyTo(images.cameraOut);
    const FrameResult second = processFrame(images, settings, display);
    EXPECT_FALSE(second.red.found);
    EXPECT_NEAR(second.lineRed.intercept, 397, 1e-9);
    // A crossing comes only from two lines fitted in this frame: the kept red line gives none,
    // and the rounded intersection stays the last crossing that existed.
    ASSERT_TRUE(second.refined);
    EXPECT_FALSE(second.refined->crossing.found);
    EXPECT_EQ(second.intersection, first.intersection);
}

// The loop works on the images it is given, so they outlive it.
TEST_F(FrameLoop, WorksOnTheImagesItIsGiven) {
    cv::Mat frame = blackFrame();
    drawLeds(frame, kBlueLeds, presetColour("blue", {38, 90, 130}));
    PreparedSource source = framesThenEnd({frame});
    NoDisplay display;
    FrameImages images;
    EXPECT_EQ(runFrameLoop(source, display, FrameLoopOptions{}, images), LoopEnd::SourceEnded);
    EXPECT_EQ(images.workspace.blue.rows, 480);
    EXPECT_EQ(images.workspace.blue.cols, 640);
    EXPECT_EQ(images.cameraOut.at<cv::Vec3b>(cv::Point(500, 300)), kGreen);
}

// Without the overlay a frame is only read: the loop finds what it finds drawing on the frames,
// with either estimator and with a window, and leaves them as they were read.
TEST_F(FrameLoop, WithoutTheOverlayFindsTheSameAndLeavesTheFramesAsRead) {
    const cv::Mat both = trackingFrames().both;
    cv::Mat stray = both.clone();
    drawLeds(stray, {{580, 430}}, presetColour("red", {0, 0, 120}));
    const std::vector<cv::Mat> frames = {both, stray, stray, both};
    struct Run {
        std::vector<FrameResult> results;
        bool framesUntouched = true;
    };
    const auto run = [&](Estimator estimator, bool window, bool overlay) {
        resetLineGlobals();
        srand(1);
        std::vector<PreparedSource::Read> reads;
        for (const cv::Mat& frame : frames) reads.push_back({ReadStatus::Frame, frame.clone()});
        PreparedSource source(reads, ReadStatus::End);
        source.sharesFrames = true;
        FrameLoopOptions options;
        options.settings.estimator = estimator;
        options.settings.overlay = overlay;
        if (window) options.roi = RegionOfInterestOptions{};
        Run out;
        options.onFrame = [&out](const FrameResult& result, cv::Mat&) {
            out.results.push_back(result);
            return true;
        };
        NoDisplay display;
        EXPECT_EQ(runFrameLoop(source, display, options), LoopEnd::SourceEnded);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            out.framesUntouched = out.framesUntouched && sameImage(reads[i].frame, frames[i]);
        }
        return out;
    };
    for (const Estimator estimator : {Estimator::Exact, Estimator::Refined}) {
        for (const bool window : {false, true}) {
            SCOPED_TRACE(std::string(estimator == Estimator::Exact ? "exact" : "refined") +
                         (window ? ", window" : ", whole frames"));
            const Run read = run(estimator, window, false);
            const Run drawn = run(estimator, window, true);
            EXPECT_TRUE(read.framesUntouched);
            EXPECT_FALSE(drawn.framesUntouched);
            ASSERT_EQ(read.results.size(), frames.size());
            ASSERT_EQ(drawn.results.size(), frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const FrameResult& a = read.results[i];
                const FrameResult& b = drawn.results[i];
                EXPECT_EQ(a.roi, b.roi);
                EXPECT_EQ(a.red.markers.size(), b.red.markers.size());
                EXPECT_EQ(a.blue.markers.size(), b.blue.markers.size());
                expectLinesAndCrossing(a, b.lineRed, b.lineBlue, b.intersection);
                if (a.refined && b.refined) {
                    EXPECT_EQ(a.refined->crossing.point, b.refined->crossing.point);
                }
            }
            // The stray LED is seen only when no window leaves it out.
            EXPECT_EQ(read.results[1].red.markers.size(), kRedLeds.size() + (window ? 0 : 1));
        }
    }
}

}  // namespace
