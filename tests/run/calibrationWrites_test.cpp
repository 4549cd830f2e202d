// Calibration in real highgui windows, on an Xvfb server of the test's own, writing its profile:
// an edit by hand made meanwhile survives each write, and a signal ends the run cleanly, without
// a temporary left beside the profile. Each test runs in a process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "display/calibrationControls.h"
#include "display/highguiDisplay.h"
#include "liveOptions.h"
#include "liveTestSupport.h"
#include "runner.h"
#include "testSupport.h"

namespace {

using Json = nlohmann::json;

// The windows with a hand on them: before each key wait but the first, `act` is told the wait's
// number; its key, if any, is what the wait returns.
class HandAtTheWindows : public Display {
  public:
    explicit HandAtTheWindows(std::function<int(int)> act) : act_(std::move(act)) {}
    void show(const std::string& window, const cv::Mat& image) override {
        windows_.show(window, image);
    }
    int waitKey(int delayMs) override {
        const int key = windows_.waitKey(delayMs);
        const int acted = act_(++waits_);
        return acted >= 0 ? acted : key;
    }

  private:
    HighguiDisplay windows_;
    std::function<int(int)> act_;
    int waits_ = 0;
};

const char* const kProfile =
    R"({"version": 1, "red": {"hsv_min": [170, 150, 150], "hsv_max": [8, 256, 256]},)"
    R"( "blue": {"hsv_min": [100, 150, 150], "hsv_max": [130, 256, 256]}})";

// A recording of plain frames and a profile beside it.
class Calibration : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 20; ++i) {
            cv::imwrite(dir / cv::format("%03d.png", i),
                        cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(40)));
        }
        writeFile(dir / "profile.json", kProfile);
    }
    RunOptions options() const {
        return liveOptions(true, {"--input", dir / "%03d.png", "--colours", dir / "profile.json",
                                  "--colour", "red", "--no-summary"});
    }
    Json profile() const { return Json::parse(readFile(dir / "profile.json")); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".copter", 0) == 0 || name == "profile.json") names.push_back(name);
        }
        return names;
    }
    TempDir dir;
};

// Between two writes of the red bounds, the blue ones are edited by hand. Once the second write
// put back the blue bounds the run had read at its start.
TEST_F(Calibration, AnEditByHandSurvivesTheNextWrite) {
    HandAtTheWindows hand([this](int wait) {
        if (wait == 1) cv::setTrackbarPos("H_MIN", listy, 172);
        if (wait == 3) {
            Json edited = profile();
            edited["blue"]["hsv_min"] = {95, 140, 140};
            writeFile(dir / "profile.json", edited.dump());
            cv::setTrackbarPos("H_MIN", listy, 174);
        }
        return wait == 5 ? 'q' : -1;
    });
    std::ostringstream err;
    EXPECT_EQ(runTracker(options(), hand, err, systemHooks()), 0) << err.str();
    const Json kept = profile();
    EXPECT_EQ(kept.at("red").at("hsv_min"), Json::parse("[174, 150, 150]"));
    EXPECT_EQ(kept.at("blue").at("hsv_min"), Json::parse("[95, 140, 140]"));
}

// SIGTERM in the middle of a calibration: the run stops after the frame at hand, as a signalled
// run does, with the tuned bounds in the profile and nothing else beside it. Once calibration
// had no handler, and the signal ended the process wherever it was, in a write too.
TEST_F(Calibration, ASignalEndsItCleanly) {
    HandAtTheWindows hand([](int wait) {
        if (wait == 1) cv::setTrackbarPos("H_MIN", listy, 172);
        if (wait == 3) std::raise(SIGTERM);
        return -1;
    });
    std::ostringstream err;
    EXPECT_EQ(runTracker(options(), hand, err, systemHooks()), 130) << err.str();
    EXPECT_EQ(err.str(), "copterCalibration: stopped by signal 15\nwrote colours " +
                             (dir / "profile.json") + " (red)\n");
    EXPECT_EQ(profile().at("red").at("hsv_min"), Json::parse("[172, 150, 150]"));
    EXPECT_EQ(entries(), std::vector<std::string>{"profile.json"});
}

// Bounds given with --colour are the colour's from the start: the profile holds them as soon as
// the windows are up, before any slider moves, the trackbars show them and nothing else changes.
TEST_F(Calibration, BoundsGivenAreWrittenBeforeAnySliderMoves) {
    RunOptions given = liveOptions(
        true, {"--input", dir / "%03d.png", "--colours", dir / "profile.json", "--colour", "red",
               "--hsv-min", "171,151,151", "--hsv-max", "6,256,256", "--no-summary"});
    HsvBounds shown;
    Json atFirstWait;
    HandAtTheWindows hand([&](int wait) {
        if (wait > 1) return -1;
        shown = trackbarBounds();
        atFirstWait = profile();
        return static_cast<int>('q');
    });
    std::ostringstream err;
    EXPECT_EQ(runTracker(given, hand, err, systemHooks()), 0) << err.str();
    EXPECT_EQ(shown.lower, cv::Scalar(171, 151, 151, 0));
    EXPECT_EQ(shown.upper, cv::Scalar(6, 256, 256, 0));
    EXPECT_EQ(atFirstWait.at("red"),
              Json::parse(R"({"hsv_min": [171, 151, 151], "hsv_max": [6, 256, 256]})"));
    EXPECT_EQ(atFirstWait.at("blue"), Json::parse(kProfile).at("blue"));
}

}  // namespace

int main(int argc, char** argv) { return runTestsUnderXvfb(argc, argv); }
