#include "runner.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>

#include "liveOptions.h"
#include "liveTestSupport.h"
#include "sources/captureSource.h"
#include "sources/frameSources.h"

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
        options = liveOptions(false);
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

// A camera driver as the run sees it through VideoCapture: it records what it is asked for and
// delivers frames of the size it grants, then stalls.
struct CameraLog {
    std::string opened;
    std::vector<std::pair<int, double>> asked;
};

class FakeCamera : public cv::VideoCapture {
  public:
    explicit FakeCamera(CameraLog& log) : log_(log) {}
    using cv::VideoCapture::open;
    bool open(int index, int) override {
        log_.opened = "index " + std::to_string(index);
        return true;
    }
    bool open(const cv::String& path, int api) override {
        log_.opened = path + (api == cv::CAP_V4L2 ? " through V4L2" : " through another backend");
        return true;
    }
    bool isOpened() const override { return !log_.opened.empty(); }
    bool set(int property, double value) override {
        log_.asked.push_back({property, value});
        return true;
    }
    double get(int property) const override {
        if (property == cv::CAP_PROP_FRAME_WIDTH) return 1280;
        if (property == cv::CAP_PROP_FRAME_HEIGHT) return 720;
        if (property == cv::CAP_PROP_FPS) return 30;
        return 0;
    }
    bool read(cv::OutputArray image) override {
        if (frames == 0) return false;
        --frames;
        image.assign(cv::Mat(720, 1280, CV_8UC3, cv::Scalar(20, 20, 20)));
        return true;
    }
    int frames = 3;

  private:
    CameraLog& log_;
};

// Without options the camera is opened as device 0 and asked for 640 by 480, nothing else.
TEST(Camera, TheDefaultAsksForDeviceZeroAtSixHundredFortyByFourHundredEighty) {
    CameraLog log;
    FakeCamera camera(log);
    ASSERT_TRUE(openCameraDevice(camera, liveOptions(false).camera));
    EXPECT_EQ(log.opened, "index 0");
    const std::vector<std::pair<int, double>> asked = {{cv::CAP_PROP_FRAME_WIDTH, 640},
                                                       {cv::CAP_PROP_FRAME_HEIGHT, 480}};
    EXPECT_EQ(log.asked, asked);
}

// Every setting reaches the driver, after the fewest buffers; the run says what the camera
// delivers, stamps each frame with its capture time and ends with one line when the camera stalls.
// The fake driver hands out its three frames at once, faster than any tracker: the run takes the
// newest each time, at least the last, and counts the others as dropped.
TEST(Camera, SettingsReachTheDriverAndTheRunSaysWhatItDelivers) {
    const TempDir dir;
    const RunOptions options =
        liveOptions(false, {"--camera", "/dev/video7", "--size", "1280x720", "--fps", "60",
                            "--auto-exposure", "off", "--exposure", "120", "--gain", "4",
                            "--no-show", "--results", dir / "results.jsonl"});
    CameraLog log;
    RunHooks hooks = systemHooks();
    hooks.makeCapture = [&] { return std::make_unique<FakeCamera>(log); };
    hooks.noFrameTimeout = std::chrono::milliseconds(100);
    RecordingDisplay display;
    std::ostringstream err;
    EXPECT_EQ(runTracker(options, display, err, hooks), 1);
    EXPECT_EQ(log.opened, "/dev/video7 through V4L2");
    const std::vector<std::pair<int, double>> asked = {{cv::CAP_PROP_BUFFERSIZE, 1},
                                                       {cv::CAP_PROP_FRAME_WIDTH, 1280},
                                                       {cv::CAP_PROP_FRAME_HEIGHT, 720},
                                                       {cv::CAP_PROP_FPS, 60},
                                                       {cv::CAP_PROP_AUTO_EXPOSURE, 1},
                                                       {cv::CAP_PROP_EXPOSURE, 120},
                                                       {cv::CAP_PROP_GAIN, 4}};
    EXPECT_EQ(log.asked, asked);
    const std::vector<std::string> lines = linesOf(err.str());
    ASSERT_EQ(lines.size(), 3u) << err.str();
    EXPECT_EQ(lines[0], "copterTracking: camera /dev/video7 delivers 1280x720 at 30 fps");
    EXPECT_EQ(lines[1].rfind("copterTracking: no frame from camera /dev/video7 for", 0), 0u);
    EXPECT_EQ(lines[2], "wrote results " + dir / "results.jsonl");
    EXPECT_TRUE(display.shown.empty());

    const std::vector<std::string> records = readLines(dir / "results.jsonl");
    ASSERT_FALSE(records.empty());
    double previous = -1;
    int seq = -1;
    int dropped = 0;
    for (const std::string& line : records) {
        const nlohmann::json record = nlohmann::json::parse(line);
        EXPECT_GT(record.at("t").get<double>(), previous);
        previous = record.at("t").get<double>();
        EXPECT_EQ(record.at("dropped").get<int>(), record.at("seq").get<int>() - seq - 1);
        seq = record.at("seq").get<int>();
        dropped += record.at("dropped").get<int>();
    }
    EXPECT_EQ(seq, 2);
    EXPECT_EQ(static_cast<int>(records.size()) + dropped, 3);
}

}  // namespace
