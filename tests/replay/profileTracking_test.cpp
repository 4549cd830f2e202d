// Tracking LEDs of one's own: a recording of saturated LEDs, tracked with a colour profile,
// streamed over UDP, and the same records from every program.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "replayTestSupport.h"

using nlohmann::json;

namespace {

constexpr int kFrames = 24;

cv::Scalar bgrOf(int h, int s, int v) {
    const cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(h, s, v));
    cv::Mat bgr;
    cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
    const cv::Vec3b pixel = bgr.at<cv::Vec3b>(0, 0);
    return cv::Scalar(pixel[0], pixel[1], pixel[2]);
}

// One LED as a camera sees it: a dim glow, a saturated disc and a small white-hot core.
void drawLed(cv::Mat& frame, cv::Point2d centre, int hue) {
    constexpr int shift = 4;
    const cv::Point at(cvRound(centre.x * (1 << shift)), cvRound(centre.y * (1 << shift)));
    cv::circle(frame, at, 15 << shift, bgrOf(hue, 200, 90), cv::FILLED, cv::LINE_AA, shift);
    cv::circle(frame, at, 10 << shift, bgrOf(hue, 235, 235), cv::FILLED, cv::LINE_AA, shift);
    cv::circle(frame, at, 2 << shift, cv::Scalar(255, 255, 255), cv::FILLED, cv::LINE_AA, shift);
}

// A copter with six red LEDs, whose hues lie on both sides of the hue circle's wrap, and six
// blue ones, flying and turning over a dark background, as a PNG sequence.
std::string writeSaturatedRecording(const TempDir& dir) {
    const std::string input = dir / "leds";
    std::filesystem::create_directory(input);
    for (int i = 0; i < kFrames; ++i) {
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(18, 16, 14));
        const cv::Point2d hub(250 + 6.3 * i, 230 + 2.1 * i);
        const double turn = 0.4 + 0.03 * i;
        const cv::Point2d redAxis(std::cos(turn), std::sin(turn));
        const cv::Point2d blueAxis(-std::sin(turn + 0.2), std::cos(turn + 0.2));
        int led = 0;
        for (const double step : {-3.0, -2.0, -1.0, 1.0, 2.0, 3.0}) {
            drawLed(frame, hub + redAxis * (38 * step), led++ % 2 == 0 ? 176 : 3);
            drawLed(frame, hub + blueAxis * (36 * step), 115);
        }
        char name[32];
        std::snprintf(name, sizeof name, "/%03d.png", i);
        cv::imwrite(input + name, frame);
    }
    return input + "/%03d.png";
}

const char* const kProfile =
    R"({"version": 1,
        "red":  {"hsv_min": [170, 150, 150], "hsv_max": [8, 256, 256]},
        "blue": {"hsv_min": [100, 150, 150], "hsv_max": [130, 256, 256]}})";

int count(const std::vector<json>& records, const std::function<bool(const json&)>& holds) {
    return static_cast<int>(std::count_if(records.begin(), records.end(), holds));
}

TEST(ProfileTracking, SaturatedLedsAreTrackedWithTheProfileAndNotWithoutIt) {
    const TempDir dir;
    const std::string input = writeSaturatedRecording(dir);
    writeFile(dir / "profile.json", kProfile);

    const RunResult with = runReplay({"--input", input, "--seed", "1", "--colours",
                                      dir / "profile.json", "--results", dir / "with.jsonl"});
    ASSERT_EQ(with.status, 0) << with.err;
    const std::vector<json> tracked = parseLines(readLines(dir / "with.jsonl"));
    ASSERT_EQ(tracked.size(), static_cast<std::size_t>(kFrames));
    EXPECT_GE(count(tracked, [](const json& r) { return r.at("intersection_valid") == true; }),
              kFrames - 1);
    for (const char* colour : {"red", "blue"}) {
        EXPECT_GE(count(tracked, [&](const json& r) { return r.at(colour).at("fitted") == true; }),
                  kFrames - 1)
            << colour;
    }
    double previous = -1;
    for (const json& record : tracked) {
        EXPECT_GT(record.at("t").get<double>(), previous);
        previous = record.at("t").get<double>();
    }
    EXPECT_NE(with.err.find("a valid intersection in"), std::string::npos) << with.err;

    const RunResult without =
        runReplay({"--input", input, "--seed", "1", "--results", dir / "without.jsonl"});
    ASSERT_EQ(without.status, 0) << without.err;
    const std::vector<json> untracked = parseLines(readLines(dir / "without.jsonl"));
    EXPECT_EQ(count(untracked, [](const json& r) { return r.at("intersection_valid") == true; }),
              0);
    EXPECT_EQ(count(untracked, [](const json& r) { return r.at("red").at("found") == true; }), 0);
}

// The refined estimator on the same recording: a valid crossing at least as often, with its
// sub-pixel position and uncertainty, from every program alike.
TEST(ProfileTracking, TheRefinedEstimatorFindsTheCrossingAtLeastAsOften) {
    const TempDir dir;
    const std::string input = writeSaturatedRecording(dir);
    writeFile(dir / "profile.json", kProfile);
    std::vector<std::vector<json>> runs;
    for (const char* estimator : {"exact", "refined"}) {
        const std::string results = dir / (std::string(estimator) + ".jsonl");
        const RunResult run =
            runReplay({"--input", input, "--seed", "1", "--colours", dir / "profile.json",
                       "--estimator", estimator, "--results", results});
        ASSERT_EQ(run.status, 0) << run.err;
        runs.push_back(parseLines(readLines(results)));
    }
    const auto valid = [](const json& r) { return r.at("intersection_valid") == true; };
    EXPECT_GE(count(runs[1], valid), count(runs[0], valid));
    for (const json& record : runs[1]) {
        if (!valid(record)) continue;
        EXPECT_TRUE(record.at("crossing").at("sigma").is_number()) << record.dump();
    }
    const RunResult tracking =
        runProgram(COPTER_TRACKING,
                   {"--input", input, "--seed", "1", "--no-show", "--colours", dir / "profile.json",
                    "--estimator", "refined", "--results", dir / "tracking.jsonl"});
    ASSERT_EQ(tracking.status, 0) << tracking.err;
    EXPECT_EQ(withoutCaptureTimes(dir / "tracking.jsonl"),
              withoutCaptureTimes(dir / "refined.jsonl"));
}

// The live program over a recording and without windows is the replay tool by another name.
TEST(ProfileTracking, EveryProgramGivesTheSameRecords) {
    const TempDir dir;
    const std::string input = writeSaturatedRecording(dir);
    writeFile(dir / "profile.json", kProfile);
    const std::vector<std::string> args{
        "--input",  input, "--seed", "5", "--no-show", "--colours", dir / "profile.json",
        "--results"};
    std::vector<std::string> replay = args;
    replay.push_back(dir / "replay.jsonl");
    ASSERT_EQ(runReplay(replay).status, 0);
    std::vector<std::string> tracking = args;
    tracking.push_back(dir / "tracking.jsonl");
    const RunResult run = runProgram(COPTER_TRACKING, tracking);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(withoutCaptureTimes(dir / "tracking.jsonl"),
              withoutCaptureTimes(dir / "replay.jsonl"));
    EXPECT_FALSE(readFile(dir / "replay.jsonl").empty());
}

// Each record reaches a receiver on the loopback as one datagram, the results line without its
// newline; the run does not care whether anybody listens.
TEST(ProfileTracking, RecordsStreamOverUdp) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    const TempDir dir;
    const RunResult run = runReplay(
        {"--frames", "12", "--seed", "2", "--udp", target, "--results", dir / "results.jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> datagrams;
    for (pollfd ready{fd, POLLIN, 0}; poll(&ready, 1, 200) == 1;) {
        std::string datagram(65536, '\0');
        const ssize_t size = recv(fd, datagram.data(), datagram.size(), 0);
        datagram.resize(static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
        datagrams.push_back(datagram);
    }
    EXPECT_EQ(datagrams, readLines(dir / "results.jsonl"));
    close(fd);

    // Nobody listens on the port now.
    const RunResult unheard = runReplay({"--frames", "12", "--udp", target});
    EXPECT_EQ(unheard.status, 0) << unheard.err;
}

// Bounds given on the command line mean what a profile's mean: a hue minimum above the maximum
// wraps through 0, and calibration finds the LEDs on both sides of it alike.
TEST(CalibrationBounds, OnTheCommandLineWrapAsAProfilesDo) {
    const TempDir dir;
    const std::string input = writeSaturatedRecording(dir);
    writeFile(dir / "profile.json",
              R"({"version": 1, "red": {"hsv_min": [171, 151, 151], "hsv_max": [6, 256, 256]}})");
    const RunResult given =
        runReplay({"--input", input, "--calibration", "--hsv-min", "171,151,151", "--hsv-max",
                   "6,256,256", "--results", dir / "given.jsonl"});
    ASSERT_EQ(given.status, 0) << given.err;
    const RunResult read =
        runReplay({"--input", input, "--calibration", "--colours", dir / "profile.json", "--colour",
                   "red", "--results", dir / "read.jsonl"});
    ASSERT_EQ(read.status, 0) << read.err;
    const std::vector<json> records = parseLines(readLines(dir / "given.jsonl"));
    ASSERT_EQ(records.size(), static_cast<std::size_t>(kFrames));
    for (const json& record : records) {
        EXPECT_EQ(record.at("markers").size(), 6u) << record.dump();
    }
    EXPECT_EQ(withoutCaptureTimes(dir / "given.jsonl"), withoutCaptureTimes(dir / "read.jsonl"));

    const RunResult band = runReplay(
        {"--input", input, "--calibration", "--hsv-min", "0,200,0", "--hsv-max", "10,100,256"});
    EXPECT_EQ(band.status, 2);
    EXPECT_NE(band.err.find("the lower saturation bound is above the upper"), std::string::npos)
        << band.err;
}

// Without windows, a calibration of a colour keeps the bounds it ran with in its profile: those
// given, else the entry's or the preset's; the file is created, the other colour kept.
TEST(CalibrationBounds, WithoutWindowsTheyAreWrittenToTheProfile) {
    const TempDir dir;
    const std::string input = writeSaturatedRecording(dir);
    const std::string profile = dir / "new.json";
    const RunResult preset =
        runReplay({"--input", input, "--calibration", "--colours", profile, "--colour", "blue"});
    ASSERT_EQ(preset.status, 0) << preset.err;
    EXPECT_NE(preset.err.find("wrote colours " + profile + " (blue)"), std::string::npos)
        << preset.err;
    EXPECT_EQ(json::parse(readFile(profile)),
              json::parse(R"({"version": 1, "blue": {"hsv_min": [25, 37, 91],
                                                     "hsv_max": [51, 137, 165]}})"));

    const RunResult given = runReplay({"--input", input, "--calibration", "--colours", profile,
                                       "--colour", "red", "--hsv-min", "171,20,100", "--quiet"});
    ASSERT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(given.err, "");
    const json written = json::parse(readFile(profile));
    EXPECT_EQ(written.at("red"), json::parse(R"({"hsv_min": [171, 20, 100],
                                                 "hsv_max": [139, 31, 140]})"));
    EXPECT_EQ(written.at("blue").at("hsv_min"), json::parse("[25, 37, 91]"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              2)
        << "a temporary left beside the profile";
}

// A tracking run in which the presets never found a colour ends its summary with how to
// calibrate it; not on a short run, with a profile, or quiet.
TEST(PresetHint, NamesTheColourTheBuiltInPresetsNeverFound) {
    const TempDir dir;
    const std::string input = dir / "%03d.png";
    for (int i = 0; i < 30; ++i) {
        cv::Mat frame(120, 160, CV_8UC3, cv::Scalar(18, 16, 14));
        cv::imwrite(dir / cv::format("%03d.png", i), frame);
    }
    writeFile(dir / "profile.json", kProfile);
    const std::string hint = "copterCalibration --colours my-leds.json --colour red";
    const RunResult whole = runReplay({"--input", input});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::size_t at = whole.err.find("neither red nor blue was found");
    ASSERT_NE(at, std::string::npos) << whole.err;
    EXPECT_NE(whole.err.find(hint, at), std::string::npos) << whole.err;
    EXPECT_EQ(whole.err.back(), '\n');
    EXPECT_EQ(whole.err.find('\n', at), whole.err.size() - 1) << "not the summary's last line";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--frames", "29"},
                                                 {"--colours", dir / "profile.json"},
                                                 {"--quiet"}}) {
        std::vector<std::string> run{"--input", input};
        run.insert(run.end(), args.begin(), args.end());
        const RunResult quiet = runReplay(run);
        ASSERT_EQ(quiet.status, 0) << quiet.err;
        EXPECT_EQ(quiet.err.find(hint), std::string::npos) << args.front() << ": " << quiet.err;
    }
    EXPECT_EQ(runReplay({"--input", input, "--quiet"}).err, "");
    const RunResult flight = runReplay({"--frames", "40"});
    EXPECT_EQ(flight.err.find(hint), std::string::npos) << flight.err;
}

}  // namespace
