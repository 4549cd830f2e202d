// Tuning on a frozen frame, in real highgui windows on an Xvfb server of the test's own: while
// paused a trackbar change thresholds the paused frame again, , and . step among the frames kept,
// a click on an LED in "Original" picks the colour's bounds, and --loop plays a recording again
// and again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>

#include "display/calibrationControls.h"
#include "display/colourPicker.h"
#include "display/highguiDisplay.h"
#include "liveOptions.h"
#include "liveTestSupport.h"
#include "runner.h"
#include "testSupport.h"

namespace {

using Json = nlohmann::json;

constexpr int kFrames = 8;
const cv::Size kFrameSize(320, 240);

// The windows with a hand on them, which keeps what each window was shown: before each key wait
// but the first, `act` is told the wait's number; its key, if any, is what the wait returns.
class HandAtTheWindows : public Display {
  public:
    explicit HandAtTheWindows(std::function<int(int)> act) : act_(std::move(act)) {}
    void show(const std::string& window, const cv::Mat& image) override {
        shown[window].push_back(image.clone());
        windows_.show(window, image);
    }
    int waitKey(int delayMs) override {
        const int key = windows_.waitKey(delayMs);
        const int acted = act_(++waits_);
        return acted >= 0 ? acted : key;
    }
    std::map<std::string, std::vector<cv::Mat>> shown;

  private:
    HighguiDisplay windows_;
    std::function<int(int)> act_;
    int waits_ = 0;
};

// Frame i of the recordings: a red LED whose hues straddle 0 (178 in its middle, 3 at its rim),
// at x = 60 + 20 i, on a dark ground.
cv::Mat ledFrame(int i) {
    cv::Mat frame(kFrameSize, CV_8UC3, cv::Scalar(20, 16, 18));
    const int hues[] = {3, 1, 0, 179, 178};
    for (int ring = 0; ring < 5; ++ring) {
        cv::Mat pixel(1, 1, CV_8UC3, cv::Scalar(hues[ring], 230, 240));
        cv::cvtColor(pixel, pixel, cv::COLOR_HSV2BGR);
        const cv::Vec3b bgr = pixel.at<cv::Vec3b>(0, 0);
        cv::circle(frame, {60 + 20 * i, 120}, 24 - 4 * ring, cv::Scalar(bgr[0], bgr[1], bgr[2]),
                   -1);
    }
    return frame;
}

// The column of the white pixels' middle in a mask; -1 for an empty mask.
double middleX(const cv::Mat& mask) {
    const cv::Moments m = cv::moments(mask, true);
    return m.m00 > 0 ? m.m10 / m.m00 : -1;
}

const char* const kProfile =
    R"({"version": 1, "red": {"hsv_min": [170, 100, 100], "hsv_max": [8, 256, 256]},)"
    R"( "blue": {"hsv_min": [100, 150, 150], "hsv_max": [130, 256, 256]}})";

class FrozenTuning : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < kFrames; ++i) cv::imwrite(dir / cv::format("%03d.png", i), ledFrame(i));
        writeFile(dir / "profile.json", kProfile);
    }
    RunOptions calibration(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{
            "--input", dir / "%03d.png", "--colours", dir / "profile.json", "--colour",
            "red",     "--no-summary"};
        args.insert(args.end(), more.begin(), more.end());
        return liveOptions(true, args);
    }
    Json profile() const { return Json::parse(readFile(dir / "profile.json")); }
    std::vector<Json> records(const std::string& name) const {
        std::vector<Json> lines;
        for (const std::string& line : readLines(dir / name)) lines.push_back(Json::parse(line));
        return lines;
    }
    TempDir dir;
};

// Paused at frame 2, the hue bounds are moved off the LED and back: each move thresholds frame
// 2 again and shows it, no frame is read meanwhile, and once resumed the run gives the records
// of a run that was never paused (calibration draws nothing from rand(), so --seed is not
// one of its options).
TEST_F(FrozenTuning, ATrackbarMovedWhilePausedThresholdsThePausedFrameAgain) {
    HandAtTheWindows paused([](int wait) {
        if (wait == 3) return int(' ');
        if (wait == 5) cv::setTrackbarPos("H_MIN", listy, 100);
        if (wait == 6) cv::setTrackbarPos("H_MAX", listy, 130);
        if (wait == 8) cv::setTrackbarPos("H_MIN", listy, 170);
        if (wait == 9) cv::setTrackbarPos("H_MAX", listy, 8);
        return wait == 11 ? int(' ') : -1;
    });
    std::ostringstream err;
    ASSERT_EQ(
        runTracker(calibration({"--results", dir / "paused.jsonl"}), paused, err, systemHooks()), 0)
        << err.str();
    HandAtTheWindows straight([](int) { return -1; });
    ASSERT_EQ(runTracker(calibration({"--results", dir / "straight.jsonl"}), straight, err,
                         systemHooks()),
              0)
        << err.str();

    // Frames 0 … 2 as read; then frame 2 again after each of the four moves; then 3 … 7.
    const std::vector<cv::Mat>& thresh = paused.shown.at(window3);
    ASSERT_EQ(thresh.size(), kFrames + 4u);
    const double x2 = middleX(thresh[2]);
    EXPECT_NEAR(x2, 100, 1);
    // H from 100 to 8 lets the LED through, 100 to 130 does not; 170 to 130 does again.
    const double expected[] = {x2, -1, x2, x2};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(middleX(thresh[3 + i]), expected[i], 1e-9) << i;
    const std::vector<cv::Mat>& original = paused.shown.at(window1);
    ASSERT_EQ(original.size(), thresh.size());
    EXPECT_EQ(cv::norm(original[6], original[2], cv::NORM_INF), 0);

    const std::vector<Json> a = records("paused.jsonl");
    const std::vector<Json> b = records("straight.jsonl");
    ASSERT_EQ(a.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (Json* record : {const_cast<Json*>(&a[i]), const_cast<Json*>(&b[i])}) {
            for (const char* field : {"stamp", "latency"}) record->erase(field);
        }
        EXPECT_EQ(a[i], b[i]) << i;
    }
}

// Paused at frame 3: , , goes back to 1, . . forward to 3, the next . reads frame 4. The
// frames shown again are those shown the first time, and only frames read are recorded.
TEST_F(FrozenTuning, CommaAndFullStopStepAmongTheFramesKept) {
    for (const bool tuning : {true, false}) {
        SCOPED_TRACE(tuning ? "calibration" : "tracking");
        const std::string results = tuning ? "calibration.jsonl" : "tracking.jsonl";
        HandAtTheWindows hand([](int wait) {
            const char keys[] = {0, 0, 0, 0, ' ', ',', ',', '.', '.', '.', 'q'};
            return wait < 11 && keys[wait] ? int(keys[wait]) : -1;
        });
        const RunOptions options =
            tuning ? calibration({"--results", dir / results})
                   : liveOptions(false, {"--input", dir / "%03d.png", "--results", dir / results,
                                         "--no-summary"});
        std::ostringstream err;
        ASSERT_EQ(runTracker(options, hand, err, systemHooks()), 0) << err.str();
        const std::vector<cv::Mat>& original = hand.shown.at(window1);
        const int frames[] = {0, 1, 2, 3, 2, 1, 2, 3, 4};
        ASSERT_EQ(original.size(), std::size(frames));
        for (std::size_t i = 4; i < std::size(frames) - 1; ++i) {
            EXPECT_EQ(cv::norm(original[i], original[frames[i]], cv::NORM_INF), 0) << i;
        }
        if (tuning) {
            const std::vector<cv::Mat>& thresh = hand.shown.at(window3);
            ASSERT_EQ(thresh.size(), std::size(frames));
            for (std::size_t i = 0; i < std::size(frames); ++i) {
                EXPECT_NEAR(middleX(thresh[i]), 60 + 20 * frames[i], 1) << i;
            }
        }
        EXPECT_EQ(records(results).size(), 5u);
    }
}

// The callback that highgui calls, with a drawn frame: a press of the left button picks from
// the LED under it, with a hue band that wraps past 0; other mouse events pick nothing.
TEST(ColourPicker, ALeftClickPicksTheLedUnderIt) {
    const cv::Mat frame = ledFrame(3);
    std::vector<ColourPick> picks;
    ColourPicker picker([&]() -> const cv::Mat& { return frame; },
                        [&](const ColourPick& pick, cv::Point) { picks.push_back(pick); });
    ColourPicker::onMouse(cv::EVENT_MOUSEMOVE, 120, 120, 0, &picker);
    ColourPicker::onMouse(cv::EVENT_LBUTTONUP, 120, 120, 0, &picker);
    EXPECT_TRUE(picks.empty());
    ColourPicker::onMouse(cv::EVENT_LBUTTONDOWN, 125, 118, 0, &picker);
    ColourPicker::onMouse(cv::EVENT_LBUTTONDOWN, 300, 20, 0, &picker);
    ASSERT_EQ(picks.size(), 2u);
    ASSERT_TRUE(picks[0].success) << picks[0].reason;
    EXPECT_TRUE(hueWraps(picks[0].bounds));
    EXPECT_EQ(picks[0].box, cv::Rect(96, 96, 49, 49));
    EXPECT_FALSE(picks[1].success);
}

// A real click in "Original" while paused, through the X server: the red bounds, set far off
// the LED, become a band round it that wraps past 0; the trackbars and the profile take it, and
// the paused frame is thresholded again with it.
TEST_F(FrozenTuning, AClickInOriginalPicksTheColourOfTheLedUnderIt) {
    Json off = profile();
    off["red"] = Json::parse(R"({"hsv_min": [40, 100, 100], "hsv_max": [80, 256, 256]})");
    writeFile(dir / "profile.json", off.dump());
    HandAtTheWindows hand([&](int wait) {
        if (wait == 1) return int(' ');
        // The click comes in with one of the key waits after it; one that came before the window
        // found its place is made again.
        const bool picked = profile().at("red").at("hsv_min")[0] != 40;
        if (!picked && wait % 50 == 2) clickWindow(window1, {60.0 / kFrameSize.width, 0.5});
        return picked || wait > 2000 ? int('q') : -1;
    });
    std::ostringstream err;
    ASSERT_EQ(runTracker(calibration(), hand, err, systemHooks()), 0) << err.str();
    EXPECT_NE(err.str().find("copterCalibration: red picked at "), std::string::npos) << err.str();
    const Json red = profile().at("red");
    EXPECT_GE(red.at("hsv_min")[0].get<int>(), 170) << red;
    EXPECT_LE(red.at("hsv_max")[0].get<int>(), 10) << red;
    EXPECT_EQ(trackbarBounds().lower[0], red.at("hsv_min")[0].get<int>());
    const std::vector<cv::Mat>& thresh = hand.shown.at(window3);
    ASSERT_GE(thresh.size(), 2u);
    EXPECT_EQ(cv::countNonZero(thresh.front()), 0);
    EXPECT_NEAR(middleX(thresh.back()), 60, 1);
}

// A recording of 8 frames played 2.5 times until q, as an image sequence given its rate and as a
// video, whose times come from its positions: the frames come round again, with their times and
// numbers rising all along.
TEST_F(FrozenTuning, LoopPlaysTheRecordingAgainUntilQ) {
    cv::VideoWriter video(dir / "flight.avi", cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                          kFrameSize);
    ASSERT_TRUE(video.isOpened());
    for (int i = 0; i < kFrames; ++i) video.write(ledFrame(i));
    video.release();
    // A recording --record wrote keeps its own frame times, which go round with it.
    HandAtTheWindows none([](int) { return -1; });
    std::ostringstream recordErr;
    ASSERT_EQ(
        runTracker(liveOptions(false, {"--input", dir / "%03d.png", "--input-fps", "10", "--record",
                                       dir / "flight.mkv", "--no-show", "--no-summary"}),
                   none, recordErr, systemHooks()),
        0)
        << recordErr.str();
    const std::vector<std::vector<std::string>> inputs = {
        {"--input", dir / "%03d.png", "--input-fps", "10"},
        {"--input", dir / "flight.avi"},
        {"--input", dir / "flight.mkv"}};
    for (std::vector<std::string> args : inputs) {
        SCOPED_TRACE(args[1]);
        HandAtTheWindows hand([](int wait) { return wait == 20 ? int('q') : -1; });
        args.insert(args.end(), {"--loop", "--results", dir / "loop.jsonl", "--no-summary"});
        std::ostringstream err;
        ASSERT_EQ(runTracker(liveOptions(false, args), hand, err, systemHooks()), 0) << err.str();
        const std::vector<Json> lines = records("loop.jsonl");
        ASSERT_EQ(lines.size(), 20u);
        const std::vector<cv::Mat>& original = hand.shown.at(window1);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].at("seq"), i);
            EXPECT_NEAR(lines[i].at("t").get<double>(), i / 10.0, 1e-6);
            if (i >= kFrames) {
                EXPECT_EQ(cv::norm(original[i], original[i % kFrames], cv::NORM_INF), 0) << i;
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return runTestsUnderXvfb(argc, argv); }
