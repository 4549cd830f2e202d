// A calibration's writes to its colour profile: each reads the file again and changes only the
// tuned colour, under a lock, so that another calibration and a hand edit survive.
#include "outputs/profileUpdate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "options/colourProfile.h"
#include "outputs/outputs.h"
#include "testSupport.h"

namespace {

using Json = nlohmann::json;

HsvBounds boundsWithHue(int hue) {
    return HsvBounds{cv::Scalar(hue, 100, 100, 0), cv::Scalar(hue + 10, 256, 256, 0)};
}

int lowerHue(const Json& profile, const char* colour) {
    return profile.at(colour).at("hsv_min").at(0).get<int>();
}

TEST(ProfileUpdate, KeepsAnEditByHandMadeSinceTheRunStarted) {
    const TempDir dir;
    const std::string path = dir / "profile.json";
    writeFile(path, R"({"version": 1, "red": {"hsv_min": [170, 150, 150], "hsv_max": [8, 256, 256]},
                        "blue": {"hsv_min": [100, 150, 150], "hsv_max": [130, 256, 256]}})");
    updateProfileColour(path, "red", boundsWithHue(171));
    Json edited = Json::parse(readFile(path));
    edited["blue"]["hsv_min"] = {95, 140, 140};
    edited["camera"] = "left";
    writeFile(path, edited.dump());
    updateProfileColour(path, "red", boundsWithHue(172));
    const Json kept = Json::parse(readFile(path));
    EXPECT_EQ(lowerHue(kept, "red"), 172);
    EXPECT_EQ(kept.at("blue").at("hsv_min"), Json::parse("[95, 140, 140]"));
    EXPECT_EQ(kept.at("camera"), "left");
}

// Two calibrations at once, one of each colour: every update reads what the other wrote, so
// that neither undoes the other. Without the lock, reads and writes interleave and lose updates.
TEST(ProfileUpdate, TwoCalibrationsAtOnceLoseNothing) {
    const TempDir dir;
    const std::string path = dir / "profile.json";
    constexpr int kUpdates = 200;
    const auto calibrate = [&path](const char* colour, int base) {
        for (int i = 0; i < kUpdates; ++i)
            updateProfileColour(path, colour, boundsWithHue(base + i % 50));
    };
    std::thread red(calibrate, "red", 0);
    std::thread blue(calibrate, "blue", 100);
    red.join();
    blue.join();
    const Json profile = Json::parse(readFile(path));
    EXPECT_EQ(lowerHue(profile, "red"), (kUpdates - 1) % 50);
    EXPECT_EQ(lowerHue(profile, "blue"), 100 + (kUpdates - 1) % 50);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(ProfileUpdate, CreatesAMissingProfileAndRefusesOneThatIsNoLonger) {
    const TempDir dir;
    const std::string path = dir / "profile.json";
    updateProfileColour(path, "blue", boundsWithHue(110));
    const ColourProfile created = loadColourProfile(path);
    EXPECT_FALSE(created.red);
    EXPECT_EQ(created.blue->lower[0], 110);
    writeFile(path, "{\"version\": 1, \"red\": ");
    try {
        updateProfileColour(path, "blue", boundsWithHue(111));
        ADD_FAILURE() << "wrote over a file that is no profile";
    } catch (const OutputFailure& e) {
        EXPECT_NE(std::string(e.what()).find("cannot update the profile " + path),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(readFile(path), "{\"version\": 1, \"red\": ");
}

}  // namespace
