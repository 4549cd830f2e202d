#include "runner.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "captureSource.h"
#include "liveTestSupport.h"

namespace {

// A recording of `count` frames, as an image sequence that VideoCapture plays.
class Recording {
  public:
    explicit Recording(int count) {
        // Reading past the last image makes OpenCV warn about the missing file, on every retry.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
        for (int i = 0; i < count; ++i) {
            cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(10 * i, 20, 30));
            cv::circle(frame, cv::Point(100 + 50 * i, 200), 20, cv::Scalar(200, 100, 50), -1);
            frames.push_back(frame);
            cv::imwrite(cv::format("%s/frame_%03d.png", dir.path().c_str(), i), frame);
        }
    }
    bool open(cv::VideoCapture& capture) const {
        return capture.open(dir.path() + "/frame_%03d.png", cv::CAP_IMAGES);
    }
    TempDir dir;
    std::vector<cv::Mat> frames;
};

class RecordingDisplay : public Display {
  public:
    void show(const std::string& window, const cv::Mat&) override { shown.push_back(window); }
    int waitKey(int) override { return -1; }
    std::vector<std::string> shown;
};

// A display that fails the way a broken window system might.
class ThrowingDisplay : public Display {
  public:
    explicit ThrowingDisplay(std::function<void()> fail) : fail_(std::move(fail)) {}
    void show(const std::string&, const cv::Mat&) override { fail_(); }
    int waitKey(int) override { return -1; }

  private:
    std::function<void()> fail_;
};

TEST(CaptureSource, ARecordingEndsWhereACameraOnlyDeliversNothing) {
    const Recording recording(3);
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "recording");
        cv::VideoCapture capture;
        ASSERT_TRUE(recording.open(capture));
        CaptureSource source(capture, live);
        cv::Mat frame;
        for (const cv::Mat& expected : recording.frames) {
            ASSERT_EQ(source.read(frame), ReadStatus::Frame);
            ASSERT_EQ(frame.type(), CV_8UC3);
            EXPECT_EQ(cv::norm(frame, expected, cv::NORM_INF), 0);
        }
        EXPECT_EQ(source.read(frame), live ? ReadStatus::NoFrame : ReadStatus::End);
    }
}

// copterTracking's options, and hooks with `open` standing in for the camera and a display that
// is always there.
struct Live {
    explicit Live(std::function<bool(cv::VideoCapture&)> open) {
        const char* argv[] = {"copterTracking"};
        ProgramDefaults defaults;
        defaults.program = "copterTracking";
        std::ostringstream none;
        parseRunOptions(1, argv, defaults, options, none, none);
        hooks.openCamera = [open](cv::VideoCapture& capture, const CameraSettings&) {
            return open(capture);
        };
        hooks.displayProblem = [] { return std::string(); };
        hooks.noFrameTimeout = std::chrono::milliseconds(100);
    }
    int run(Display& display, std::ostream& err) const {
        return runTracker(options, display, err, hooks);
    }
    RunOptions options;
    RunHooks hooks;
};

TEST(LiveTracker, ACameraThatCannotBeOpenedIsOneLineAndStatusOne) {
    RecordingDisplay display;
    std::ostringstream err;
    const int status = Live([](cv::VideoCapture&) { return false; }).run(display, err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "copterTracking: cannot open camera 0\n");
    EXPECT_TRUE(display.shown.empty());
}

// The GUI library would abort the process at its first window; the program stops before it.
TEST(LiveTracker, NoDisplayIsOneLineAndStatusOneBeforeAnyWindow) {
    const Recording recording(1);
    RecordingDisplay display;
    std::ostringstream err;
    bool cameraOpened = false;
    Live live([&](cv::VideoCapture& capture) {
        cameraOpened = true;
        return recording.open(capture);
    });
    live.hooks.displayProblem = [] { return std::string("no display for the windows: why"); };
    EXPECT_EQ(live.run(display, err), 1);
    EXPECT_EQ(err.str(), "copterTracking: no display for the windows: why\n");
    EXPECT_TRUE(display.shown.empty());
    // Both live programs ask for the display before they open the camera.
    EXPECT_FALSE(cameraOpened);
}

TEST(LiveTracker, ACameraThatStopsDeliveringEndsTheRunWithOneLine) {
    const Recording recording(3);
    RecordingDisplay display;
    std::ostringstream err;
    const int status =
        Live([&](cv::VideoCapture& capture) { return recording.open(capture); }).run(display, err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(display.shown, std::vector<std::string>(3, "Original"));
    const std::vector<std::string> lines = linesOf(err.str());
    ASSERT_EQ(lines.size(), 1u) << err.str();
    EXPECT_NE(lines[0].find("no frame from camera 0"), std::string::npos) << lines[0];
}

TEST(LiveTracker, AnExceptionIsReportedInOneLine) {
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* expected;
    } cases[] = {
        {"std::exception", [] { throw std::runtime_error("window lost\nreconnect failed"); },
         "window lost reconnect failed"},
        // OpenCV's messages name a source file and end with a line break.
        {"cv::Exception", [] { CV_Error(cv::Error::StsBadArg, "no such window"); },
         "no such window"},
        {"anything else", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Recording recording(1);
        ThrowingDisplay display(c.fail);
        std::ostringstream err;
        const int status = Live([&](cv::VideoCapture& capture) {
                               return recording.open(capture);
                           }).run(display, err);
        EXPECT_EQ(status, 1);
        const std::vector<std::string> lines = linesOf(err.str());
        ASSERT_EQ(lines.size(), 1u) << err.str();
        EXPECT_EQ(lines[0].rfind("copterTracking: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(c.expected), std::string::npos) << lines[0];
    }
}

}  // namespace
