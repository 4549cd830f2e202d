// The frame loop and the live program with real highgui windows, on an Xvfb server of the test's
// own. Each test runs in a process of its own, since windows live as long as the process.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "display/calibrationControls.h"
#include "display/highguiDisplay.h"
#include "frame/frameLoop.h"
#include "liveOptions.h"
#include "liveTestSupport.h"
#include "runner.h"
#include "stages/Diode.h"
#include "testSupport.h"

namespace {

// A desktop that four 640 by 480 pictures just fit side by side.
const cv::Size kScreen(1600, 1000);

const char* const kLabels[] = {"H_MIN", "H_MAX", "S_MIN", "S_MAX", "V_MIN", "V_MAX"};

class PreparedFrames : public FrameSource {
  public:
    explicit PreparedFrames(std::vector<cv::Mat> frames) : frames_(std::move(frames)) {}
    ReadStatus read(cv::Mat& frame) override {
        if (next_ == frames_.size()) return ReadStatus::End;
        frames_[next_++].copyTo(frame);
        return ReadStatus::Frame;
    }

  private:
    std::vector<cv::Mat> frames_;
    std::size_t next_ = 0;
};

// Blue LEDs on y = 0.5 x + 50, each block placed so that the clean-up leaves its centroid there.
cv::Mat frameWithBlueLeds() {
    const cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(38, 90, 130));
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    const cv::Vec3b blue = bgr.at<cv::Vec3b>(0, 0);
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(40, 40, 40));
    for (const cv::Point c :
         {cv::Point(100, 100), cv::Point(200, 150), cv::Point(300, 200), cv::Point(400, 250)}) {
        cv::rectangle(frame, cv::Rect(c.x - 12, c.y - 12, 21, 21),
                      cv::Scalar(blue[0], blue[1], blue[2]), cv::FILLED);
    }
    return frame;
}

// Lets the GUI library map and paint what was shown.
void settle() {
    for (int i = 0; i < 10; ++i) cv::waitKey(20);
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Where the windows lie, as the X server has them: each open and wholly on the screen, and no two
// overlapping.
std::vector<cv::Rect> expectApartOnTheScreen(const std::vector<std::string>& windows) {
    const cv::Rect screen(cv::Point(0, 0), screenSize());
    std::vector<cv::Rect> places;
    for (const std::string& window : windows) {
        const cv::Rect place = windowGeometry(window);
        EXPECT_FALSE(place.empty()) << window << " is not open";
        EXPECT_EQ(place & screen, place) << window << " at " << place << " off " << screen;
        for (std::size_t i = 0; i < places.size(); ++i) {
            EXPECT_TRUE((place & places[i]).empty())
                << window << " at " << place << " overlaps " << windows[i] << " at " << places[i];
        }
        places.push_back(place);
    }
    return places;
}

// Where `frame` best matches inside `shot`, and the mean absolute difference there.
double bestMatchDifference(const cv::Mat& shot, const cv::Mat& frame, cv::Point& where) {
    cv::Mat scores;
    cv::matchTemplate(shot, frame, scores, cv::TM_SQDIFF);
    cv::minMaxLoc(scores, nullptr, nullptr, &where, nullptr);
    return cv::mean(cv::abs(shot(cv::Rect(where, frame.size())) - frame))[0];
}

TEST(Windows, TrackingModeShowsOnlyOriginalWithTheAnnotatedFrame) {
    const cv::Mat frame = frameWithBlueLeds();
    PreparedFrames source({frame, frame});
    HighguiDisplay display;
    FrameLoopOptions options;
    cv::Mat annotated;
    options.onFrame = [&](const FrameResult& result, const cv::Mat& cameraOut) {
        EXPECT_TRUE(result.blue.found);
        annotated = cameraOut.clone();
        return true;
    };
    ASSERT_EQ(runFrameLoop(source, display, options), LoopEnd::SourceEnded);
    settle();

    const std::vector<std::string> names = windowNames();
    EXPECT_TRUE(has(names, "Original"));
    for (const char* other : {"trackers", "Thresh", "Morph"}) EXPECT_FALSE(has(names, other));

    expectApartOnTheScreen({"Original"});
    const cv::Mat shot = screenshotOf("Original");
    ASSERT_FALSE(shot.empty());
    ASSERT_GE(shot.cols, annotated.cols);
    ASSERT_GE(shot.rows, annotated.rows);
    cv::Point where;
    EXPECT_LT(bestMatchDifference(shot, annotated, where), 1.0) << "at " << where;
    // The raw frame does not match there: what is shown carries the overlays.
    EXPECT_GT(cv::mean(cv::abs(shot(cv::Rect(where, frame.size())) - frame))[0], 1.0);
}

TEST(Windows, CalibrationModeShowsTrackersThreshMorphAndOriginal) {
    createTrackbars();
    // Flags 0: a normal window that the user can resize.
    EXPECT_EQ(cv::getWindowProperty(listy, cv::WND_PROP_AUTOSIZE), cv::WINDOW_NORMAL);
    const int initial[] = {0, 256, 0, 256, 0, 256};
    int* const bounds[] = {&H_MIN, &H_MAX, &S_MIN, &S_MAX, &V_MIN, &V_MAX};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(kLabels[i]);
        EXPECT_EQ(cv::getTrackbarPos(kLabels[i], listy), initial[i]);
        EXPECT_EQ(*bounds[i], initial[i]);
        // Every trackbar runs up to 256, and its int follows it.
        cv::setTrackbarPos(kLabels[i], listy, 1000);
        EXPECT_EQ(cv::getTrackbarPos(kLabels[i], listy), 256);
        EXPECT_EQ(*bounds[i], 256);
        cv::setTrackbarPos(kLabels[i], listy, initial[i]);
        EXPECT_EQ(*bounds[i], initial[i]);
    }

    const cv::Mat frame = frameWithBlueLeds();
    PreparedFrames source({frame, frame});
    HighguiDisplay display;
    FrameLoopOptions options;
    options.settings.calibration = true;
    options.calibrationBounds = trackbarBounds;
    std::vector<FrameResult> results;
    options.onFrame = [&](const FrameResult& result, const cv::Mat&) {
        results.push_back(result);
        // A user moving a trackbar while the frame's key wait runs.
        cv::setTrackbarPos("V_MIN", listy, 200);
        return true;
    };
    ASSERT_EQ(runFrameLoop(source, display, options), LoopEnd::SourceEnded);
    settle();

    const std::vector<std::string> names = windowNames();
    for (const char* window : {"trackers", "Thresh", "Morph", "Original"}) {
        EXPECT_TRUE(has(names, window)) << window;
    }
    expectApartOnTheScreen({"trackers", "Thresh", "Morph", "Original"});
    // At start-up every pixel passes: one blob, the whole frame. From the second frame on the
    // moved V_MIN lets no pixel through.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].blobs.objectFound);
    EXPECT_FALSE(results[1].blobs.objectFound);
    EXPECT_TRUE(results[1].blobs.diody.empty());
    EXPECT_EQ(V_MIN, 200);
}

TEST(Windows, ACameraThatCannotBeOpenedLeavesNoTrackersWindow) {
    RunOptions options = liveOptions(true);
    bool trackbarsBeforeCamera = false;
    RunHooks hooks = systemHooks();
    hooks.openCamera = [&](cv::VideoCapture&, const CameraSettings&) {
        trackbarsBeforeCamera =
            cv::getTrackbarPos("H_MIN", listy) == 0 && cv::getTrackbarPos("V_MAX", listy) == 256;
        return false;
    };
    HighguiDisplay display;
    std::ostringstream err;
    EXPECT_EQ(runTracker(options, display, err, hooks), 1);
    EXPECT_TRUE(trackbarsBeforeCamera);
    EXPECT_EQ(err.str(), "copterCalibration: cannot open camera 0\n");
    settle();
    EXPECT_FALSE(hasWindow("trackers"));
}

// The highgui windows, with a user's hand on them: at the first key wait it moves a trackbar, at
// the third it presses q.
class UserAtTheWindows : public Display {
  public:
    void show(const std::string& window, const cv::Mat& image) override {
        if (window == "Original" && shows_++ == 0) {
            for (const char* label : kLabels) first.push_back(cv::getTrackbarPos(label, listy));
        }
        windows_.show(window, image);
    }
    int waitKey(int delayMs) override {
        const int key = windows_.waitKey(delayMs);
        ++waits_;
        if (waits_ == 1) cv::setTrackbarPos("H_MIN", listy, 172);
        return waits_ == 3 ? 'q' : key;
    }
    std::vector<int> first;

  private:
    HighguiDisplay windows_;
    int shows_ = 0;
    int waits_ = 0;
};

// Calibrating red on a recording: the trackbars start from the profile's red bounds, the upper hue
// below the lower one; the moved trackbar is in the file at once, the blue bounds and the other
// keys as they were; q ends the replay as a normal end.
TEST(Windows, CalibrationKeepsTheTunedBoundsInTheProfile) {
    const TempDir dir;
    for (int i = 0; i < 5; ++i) {
        cv::imwrite(dir / cv::format("%03d.png", i), frameWithBlueLeds());
    }
    const std::string blue = R"({"hsv_min": [100, 150, 150], "hsv_max": [130, 256, 256]})";
    writeFile(dir / "profile.json",
              R"({"version": 1, "red": {"hsv_min": [170, 150, 150], "hsv_max": [8, 256, 256]},)"
              R"( "blue": )" +
                  blue + R"(, "camera": "left"})");
    const RunOptions options =
        liveOptions(true, {"--input", dir / "%03d.png", "--colours", dir / "profile.json",
                           "--colour", "red", "--results", dir / "results.jsonl"});
    UserAtTheWindows user;
    std::ostringstream err;
    EXPECT_EQ(runTracker(options, user, err, systemHooks()), 0) << err.str();
    EXPECT_EQ(user.first, (std::vector<int>{170, 8, 150, 256, 150, 256}));
    EXPECT_EQ(readLines(dir / "results.jsonl").size(), 3u);

    const nlohmann::json kept = nlohmann::json::parse(readFile(dir / "profile.json"));
    EXPECT_EQ(kept.at("red").at("hsv_min"), nlohmann::json::parse("[172, 150, 150]"));
    EXPECT_EQ(kept.at("red").at("hsv_max"), nlohmann::json::parse("[8, 256, 256]"));
    EXPECT_EQ(kept.at("blue"), nlohmann::json::parse(blue));
    EXPECT_EQ(kept.at("camera"), "left");
    EXPECT_EQ(kept.at("version"), 1);
}

enum class Mode { Tracking, Calibration, CameraCalibration };

// A run's windows after its first frames, by mode and frame size.
struct WindowsCase {
    const char* name;
    Mode mode;
    cv::Size frame;
    // The pictures are shown at the frame's own size; otherwise scaled down to fill the screen.
    bool unscaled;
};

std::vector<std::string> windowsOf(Mode mode) {
    switch (mode) {
        case Mode::Tracking:
            return {"Original"};
        case Mode::Calibration:
            return {"Original", "trackers", "Thresh", "Morph"};
        case Mode::CameraCalibration:
            return {"Original", "Coverage"};
    }
    return {};
}

// The run's windows for the case, after two frames of the synthetic flight.
void runTwoFrames(const WindowsCase& c) {
    const TempDir dir;
    const std::string size = cv::format("%dx%d", c.frame.width, c.frame.height);
    std::vector<std::string> args = {"--synthetic", "--frames", "2", "--size", size};
    if (c.mode == Mode::CameraCalibration) {
        args.insert(args.end(), {"--camera-calibration", "--output", dir / "camera.yaml"});
    } else if (c.mode == Mode::Tracking) {
        // Only tracking draws: the seed of its line fits.
        args.insert(args.end(), {"--seed", "1"});
    }
    HighguiDisplay display;
    std::ostringstream err;
    // Two frames hold too few views of a board: camera calibration writes nothing.
    EXPECT_EQ(
        runTracker(liveOptions(c.mode == Mode::Calibration, args), display, err, systemHooks()),
        c.mode == Mode::CameraCalibration ? 1 : 0)
        << err.str();
    settle();
}

void PrintTo(const WindowsCase& c, std::ostream* out) { *out << c.name; }

class WindowPlaces : public ::testing::TestWithParam<WindowsCase> {};

TEST_P(WindowPlaces, AreApartOnTheScreenAndAsLargeAsFits) {
    const WindowsCase& c = GetParam();
    runTwoFrames(c);
    const std::vector<std::string> windows = windowsOf(c.mode);
    const std::vector<cv::Rect> places = expectApartOnTheScreen(windows);
    // Every picture alike, in the frame's aspect to a pixel.
    const cv::Size picture = places[0].size();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(windows[i]);
        if (windows[i] != "trackers") {
            EXPECT_EQ(places[i].size(), picture);
        }
    }
    EXPECT_LE(std::abs(picture.width * c.frame.height - picture.height * c.frame.width),
              std::max(c.frame.width, c.frame.height));
    if (c.unscaled) {
        EXPECT_EQ(picture, c.frame);
    } else {
        cv::Rect all = places[0];
        for (const cv::Rect& place : places) all |= place;
        EXPECT_LT(picture.width, c.frame.width);
        EXPECT_TRUE(all.width >= 0.95 * kScreen.width || all.height >= 0.95 * kScreen.height)
            << "the windows take only " << all;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WindowPlaces,
    ::testing::Values(
        WindowsCase{"Tracking", Mode::Tracking, {640, 480}, true},
        WindowsCase{"Tracking1280x720", Mode::Tracking, {1280, 720}, true},
        WindowsCase{"Calibration", Mode::Calibration, {640, 480}, true},
        WindowsCase{"Calibration1280x720", Mode::Calibration, {1280, 720}, false},
        WindowsCase{"CameraCalibration", Mode::CameraCalibration, {640, 480}, true},
        WindowsCase{"CameraCalibration1280x720", Mode::CameraCalibration, {1280, 720}, false}),
    [](const ::testing::TestParamInfo<WindowsCase>& info) { return std::string(info.param.name); });

// The layout on desktops that Xvfb does not have: a window manager's frames round each window, a
// work area that leaves out a panel, and screens too small for the pictures at their size.
TEST(WindowLayout, FramedWindowsStayApartInTheWorkArea) {
    const WindowFrame titled{4, 4, 40, 4};
    const struct {
        const char* name;
        Desktop desktop;
    } desktops[] = {{"1600x1000, no window manager", {cv::Rect(0, 0, 1600, 1000), {}}},
                    {"1920x1080 with a top panel", {cv::Rect(0, 32, 1920, 1048), titled}},
                    {"1366x768 with a bottom panel", {cv::Rect(0, 0, 1366, 720), titled}},
                    {"800x600", {cv::Rect(0, 0, 800, 600), titled}}};
    const std::set<std::string> windows = {"Original", "trackers", "Thresh", "Morph"};
    const WindowLayoutOptions options;
    for (const auto& d : desktops) {
        for (const cv::Size picture : {cv::Size(640, 480), cv::Size(1280, 720)}) {
            SCOPED_TRACE(cv::format("%s, %dx%d", d.name, picture.width, picture.height));
            const std::map<std::string, WindowPlace> places =
                layoutWindows(windows, picture, d.desktop, options);
            ASSERT_EQ(places.size(), windows.size());
            const WindowFrame& f = d.desktop.frame;
            std::vector<cv::Rect> taken;
            for (const auto& [window, place] : places) {
                const cv::Rect outer(place.position,
                                     place.size + cv::Size(f.left + f.right, f.top + f.bottom));
                EXPECT_EQ(outer & d.desktop.area, outer) << window << " at " << outer;
                for (const cv::Rect& other : taken) EXPECT_TRUE((outer & other).empty()) << window;
                taken.push_back(outer);
                const cv::Size size = place.size;
                if (window == "trackers") {
                    EXPECT_GE(size.width, options.smallestTrackers.width);
                    EXPECT_GE(size.height, options.smallestTrackers.height);
                } else {
                    EXPECT_EQ(size, places.at("Original").size) << window;
                    EXPECT_LE(size.width, picture.width);
                    EXPECT_LE(std::abs(size.width * picture.height - size.height * picture.width),
                              std::max(picture.width, picture.height));
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) { return runTestsUnderXvfb(argc, argv, kScreen); }
