// copterReplay end to end: the tool runs as its own process over inputs written here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>
#include <thread>

#include "frame/frameLoop.h"
#include "replayTestSupport.h"
#include "stages/lineModel.h"
#include "synthetic/syntheticFlight.h"

using nlohmann::json;

namespace {

std::string framePath(const std::string& dir, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "/%03d.png", index);
    return dir + name;
}

// A short recording with every situation the records must show: frames of the synthetic flight
// (clean ones, a covered LED, a stray blob), a frame without any LED (nothing found, the lines
// persist), and one with three red LEDs (the red line becomes NaN).
std::vector<cv::Mat> recording() {
    const SyntheticFlight flight(FlightOptions{});
    std::vector<cv::Mat> frames;
    for (const int index : {0, 1, 2, 34, 35, 61, 62}) {
        cv::Mat frame;
        flight.render(index, frame);
        frames.push_back(frame);
    }
    frames.emplace_back(480, 640, CV_8UC3, cv::Scalar(40, 30, 20));
    cv::Mat three(480, 640, CV_8UC3, cv::Scalar(40, 30, 20));
    for (const cv::Point centre : {cv::Point(100, 100), cv::Point(200, 150), cv::Point(300, 200)}) {
        cv::circle(three, centre, 10, cv::Scalar(SyntheticFlight::redLedColour()), cv::FILLED);
    }
    frames.push_back(three);
    for (const int index : {100, 101, 102}) {
        cv::Mat frame;
        flight.render(index, frame);
        frames.push_back(frame);
    }
    return frames;
}

struct LibraryFrame {
    FrameResult result;
    cv::Mat annotated;
};

// The frame body of the library over the frames, from the state a fresh process starts with.
std::vector<LibraryFrame> runLibrary(const std::vector<cv::Mat>& frames, unsigned seed,
                                     bool calibration, const HsvBounds& bounds) {
    std::srand(seed);
    resetLineGlobals();
    NoDisplay display;
    FrameImages images;
    FrameSettings settings;
    settings.calibration = calibration;
    settings.calibrationBounds = bounds;
    std::vector<LibraryFrame> out;
    for (const cv::Mat& frame : frames) {
        images.cameraOut = frame.clone();
        FrameResult result = processFrame(images, settings, display);
        out.push_back({std::move(result), images.cameraOut});
    }
    return out;
}

json points(const std::vector<Diode>& markers) {
    json list = json::array();
    for (const Diode& marker : markers) list.push_back({marker.getXPos(), marker.getYPos()});
    return list;
}

void expectSameDouble(const json& written, double expected) {
    if (std::isfinite(expected)) {
        ASSERT_TRUE(written.is_number()) << written;
        EXPECT_EQ(written.get<double>(), expected);
    } else {
        EXPECT_TRUE(written.is_null()) << written;
    }
}

void expectColour(const json& written, const ColourTrack& track, const equation& stored) {
    EXPECT_EQ(written.at("found"), track.found);
    EXPECT_EQ(written.at("markers"), track.found ? points(track.markers) : json::array());
    EXPECT_EQ(written.at("inliers"), track.found ? points(track.inliers) : json::array());
    expectSameDouble(written.at("line").at("slope"), stored.slope);
    expectSameDouble(written.at("line").at("intercept"), stored.intercept);
}

void expectRecord(const json& written, int frame, const FrameResult& result) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(written.at("frame"), frame);
    if (result.calibration) {
        EXPECT_EQ(written.at("found"), result.blobs.objectFound);
        EXPECT_EQ(written.at("markers"),
                  result.blobs.objectFound ? points(result.blobs.diody) : json::array());
        return;
    }
    expectColour(written.at("red"), result.red, result.lineRed);
    expectColour(written.at("blue"), result.blue, result.lineBlue);
    EXPECT_EQ(written.at("intersection"), json({result.intersection.x, result.intersection.y}));
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

struct ReplayCase {
    const char* name;
    int stored;  // the pixel format of the recording: CV_8UC3, grey CV_8UC1 or CV_8UC4
    bool calibration;
};

// Test names in the listings, rather than the bytes of the case.
void PrintTo(const ReplayCase& param, std::ostream* out) { *out << param.name; }

class ReplayOfRecording : public ::testing::TestWithParam<ReplayCase> {};

// The tool's records and annotated frames are what the library's frame body gives for the same
// frames and the same seed; grey and alpha-channel recordings are tracked as their BGR
// conversion.
TEST_P(ReplayOfRecording, MatchesTheLibraryOnTheSameFrames) {
    const ReplayCase& param = GetParam();
    const TempDir dir;
    const std::string input = dir / "in";
    std::filesystem::create_directory(input);
    std::vector<cv::Mat> frames = recording();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        cv::Mat stored = frames[i];
        if (param.stored == CV_8UC1) cv::cvtColor(frames[i], stored, cv::COLOR_BGR2GRAY);
        if (param.stored == CV_8UC4) {
            cv::cvtColor(frames[i], stored, cv::COLOR_BGR2BGRA);
            stored.forEach<cv::Vec4b>([](cv::Vec4b& pixel, const int*) { pixel[3] = 90; });
        }
        ASSERT_TRUE(cv::imwrite(framePath(input, static_cast<int>(i)), stored));
        // The tracker sees the recording's BGR conversion.
        if (param.stored == CV_8UC1) cv::cvtColor(stored, frames[i], cv::COLOR_GRAY2BGR);
        if (param.stored == CV_8UC4) cv::cvtColor(stored, frames[i], cv::COLOR_BGRA2BGR);
    }
    const HsvBounds blueBand{cv::Scalar(25, 37, 91, 0), cv::Scalar(51, 137, 165, 0)};
    std::vector<std::string> args{"--input", input + "/%03d.png"};
    if (param.calibration) {
        args.insert(args.end(),
                    {"--calibration", "--hsv-min", "25,37,91", "--hsv-max", "51,137,165"});
    } else {
        args.insert(args.end(), {"--seed", "11"});
    }
    const auto replayInto = [&](const std::string& name) {
        std::filesystem::create_directory(dir / name);
        std::vector<std::string> run = args;
        run.insert(run.end(), {"--results", dir / name + "/results.jsonl", "--annotated",
                               dir / name + "/%03d.png"});
        const RunResult result = runReplay(run);
        EXPECT_EQ(result.status, 0) << result.err;
    };
    replayInto("first");

    const std::vector<LibraryFrame> library = runLibrary(frames, 11, param.calibration, blueBand);
    // Not a comparison of two empty runs.
    EXPECT_TRUE(std::any_of(library.begin(), library.end(), [](const LibraryFrame& frame) {
        return frame.result.red.found || frame.result.blobs.objectFound;
    }));
    const std::vector<json> records = parseLines(readLines(dir / "first/results.jsonl"));
    ASSERT_EQ(records.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        expectRecord(records[i], static_cast<int>(i), library[i].result);
        EXPECT_TRUE(samePixels(cv::imread(framePath(dir / "first", static_cast<int>(i))),
                               library[i].annotated))
            << "annotated frame " << i;
    }

    // The same seed reproduces the run draw for draw.
    replayInto("second");
    EXPECT_EQ(withoutCaptureTimes(dir / "first/results.jsonl"),
              withoutCaptureTimes(dir / "second/results.jsonl"));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const int index = static_cast<int>(i);
        EXPECT_EQ(readFile(framePath(dir / "first", index)),
                  readFile(framePath(dir / "second", index)))
            << "annotated frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReplayOfRecording,
                         ::testing::Values(ReplayCase{"colour", CV_8UC3, false},
                                           ReplayCase{"grey", CV_8UC1, false},
                                           ReplayCase{"alpha", CV_8UC4, false},
                                           ReplayCase{"calibration", CV_8UC3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The truth written is the flight's own, double for double, for the size asked for; the summary
// measures the tracker against it.
TEST(ReplayOfSyntheticFlight, WritesItsTruthAndMeasuresAgainstIt) {
    const TempDir dir;
    const RunResult run =
        runReplay({"--synthetic", "--frames", "30", "--size", "800x600", "--seed", "3", "--truth",
                   dir / "truth.jsonl", "--results", dir / "results.jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("median"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("95th percentile"), std::string::npos) << run.err;
    EXPECT_EQ(readLines(dir / "results.jsonl").size(), 30u);

    const std::vector<json> truths = parseLines(readLines(dir / "truth.jsonl"));
    ASSERT_EQ(truths.size(), 30u);
    const SyntheticFlight flight(FlightOptions{30, cv::Size(800, 600)});
    cv::Mat frame;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const FlightTruth truth = flight.render(i, frame);
        const json& written = truths[static_cast<std::size_t>(i)];
        EXPECT_EQ(written.at("frame"), i);
        EXPECT_EQ(written.at("crossing"), json({truth.crossing.x, truth.crossing.y}));
        EXPECT_EQ(written.at("clean"), truth.clean);
        for (const auto& [name, bar] : {std::pair{"red", &truth.red}, {"blue", &truth.blue}}) {
            json leds = json::array();
            for (const cv::Point2d& led : bar->leds) leds.push_back({led.x, led.y});
            EXPECT_EQ(written.at(name).at("leds"), leds);
            EXPECT_EQ(written.at(name).at("visible"), json(bar->visible));
            EXPECT_EQ(written.at(name).at("line").at("slope"), bar->line.slope);
            EXPECT_EQ(written.at(name).at("line").at("intercept"), bar->line.intercept);
        }
    }
}

// A whole run on one thread and on four, at a size whose frames are worked on in bands (and with
// the exact estimator, headless, each frame detected beside the end of the one before): the same
// records and the same annotated frames byte for byte, with either estimator.
TEST(ReplayOnThreads, GivesWhatOneThreadGives) {
    const TempDir dir;
    for (const std::string estimator : {"exact", "refined"}) {
        std::vector<std::string> runs;
        for (const std::string threads : {"1", "4"}) {
            const std::string name = estimator + threads;
            std::filesystem::create_directory(dir / name);
            const RunResult run =
                runReplay({"--synthetic", "--frames", "24", "--size", "1280x720", "--seed", "5",
                           "--estimator", estimator, "--threads", threads, "--results",
                           dir / name + "/results.jsonl", "--annotated", dir / name + "/%03d.png"});
            ASSERT_EQ(run.status, 0) << run.err;
            runs.push_back(name);
        }
        const std::string one = dir / runs[0];
        const std::string four = dir / runs[1];
        EXPECT_EQ(readLines(one + "/results.jsonl").size(), 24u);
        EXPECT_EQ(withoutCaptureTimes(one + "/results.jsonl"),
                  withoutCaptureTimes(four + "/results.jsonl"))
            << estimator;
        for (int i = 0; i < 24; ++i) {
            EXPECT_EQ(readFile(framePath(one, i)), readFile(framePath(four, i)))
                << estimator << " annotated frame " << i;
        }
    }
}

// Headless, --loop plays a recording round and round until --frames frames: seq and t go on
// rising, and the frames are the recording's again. Without windows or a frame count nothing
// could end it.
TEST(LoopWithoutWindows, EndsAfterTheFramesAsked) {
    const TempDir dir;
    const RunResult endless = runReplay({"--input", dir / "in.mp4", "--loop"});
    EXPECT_EQ(endless.status, 2);
    EXPECT_NE(endless.err.find("it needs --show or --frames"), std::string::npos) << endless.err;
    ASSERT_EQ(
        runReplay({"--synthetic", "--frames", "3", "--record", dir / "flight.mkv", "--no-summary"})
            .status,
        0);
    const RunResult once =
        runReplay({"--input", dir / "flight.mkv", "--results", dir / "once.jsonl"});
    ASSERT_EQ(once.status, 0) << once.err;
    const RunResult looped = runReplay({"--input", dir / "flight.mkv", "--loop", "--frames", "7",
                                        "--results", dir / "loop.jsonl"});
    ASSERT_EQ(looped.status, 0) << looped.err;
    const std::vector<json> first = parseLines(readLines(dir / "once.jsonl"));
    const std::vector<json> records = parseLines(readLines(dir / "loop.jsonl"));
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(records.size(), 7u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(records[i].at("seq"), i);
        EXPECT_NEAR(records[i].at("t").get<double>(), i / 30.0, 1e-6);
        for (const char* colour : {"red", "blue"}) {
            EXPECT_EQ(records[i].at(colour).at("markers"), first[i % 3].at(colour).at("markers"));
        }
    }
}

struct VideoCase {
    const char* extension;
    std::vector<int> fourccs;  // any of these
};

void PrintTo(const VideoCase& param, std::ostream* out) { *out << param.extension; }

class AnnotatedVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(AnnotatedVideo, OpensWithEveryFrame) {
    const TempDir dir;
    const std::string path = dir / (std::string("flight") + GetParam().extension);
    const RunResult run = runReplay({"--frames", "4", "--annotated", path});
    ASSERT_EQ(run.status, 0) << run.err;
    cv::VideoCapture video(path);
    ASSERT_TRUE(video.isOpened());
    const int fourcc = static_cast<int>(video.get(cv::CAP_PROP_FOURCC));
    const std::vector<int>& accepted = GetParam().fourccs;
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), fourcc), accepted.end()) << fourcc;
    int frames = 0;
    for (cv::Mat frame; video.read(frame); ++frames) EXPECT_EQ(frame.size(), cv::Size(640, 480));
    EXPECT_EQ(frames, 4);
}

const int kH264[] = {cv::VideoWriter::fourcc('a', 'v', 'c', '1'),
                     cv::VideoWriter::fourcc('h', '2', '6', '4'),
                     cv::VideoWriter::fourcc('H', '2', '6', '4')};

INSTANTIATE_TEST_SUITE_P(
    Containers, AnnotatedVideo,
    ::testing::Values(VideoCase{".mp4", {std::begin(kH264), std::end(kH264)}},
                      VideoCase{".mkv", {std::begin(kH264), std::end(kH264)}},
                      VideoCase{".avi", {cv::VideoWriter::fourcc('M', 'J', 'P', 'G')}}),
    [](const auto& info) { return std::string(info.param.extension + 1); });

// The H.264 video holds the frames the PNG sequence of the same run holds, frame for frame and
// in their colours: the frames handed to the writing thread are not overwritten by those read
// after them, nor converted with their colours swapped or shifted.
TEST(AnnotatedH264Video, HoldsTheFramesOfThePngSequence) {
    const TempDir dir;
    const int frames = 12;
    for (const std::string& annotated : {dir / "%03d.png", dir / "flight.mp4"}) {
        const RunResult run =
            runReplay({"--synthetic", "--frames", std::to_string(frames), "--seed", "2",
                       "--threads", "1", "--annotated", annotated});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    cv::VideoCapture video(dir / "flight.mp4", cv::CAP_FFMPEG);
    int read = 0;
    for (cv::Mat frame; video.read(frame); ++read) {
        SCOPED_TRACE("frame " + std::to_string(read));
        const cv::Mat png = cv::imread(framePath(dir.path(), read));
        ASSERT_EQ(frame.size(), png.size());
        // About 27 dB, the flight's pixel noise smoothed away; the frame before or after is
        // under 21 dB from it.
        EXPECT_GT(cv::PSNR(frame, png), 25);
        const cv::Scalar decoded = cv::mean(frame);
        const cv::Scalar drawn = cv::mean(png);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(decoded[c], drawn[c], 2) << c;
    }
    EXPECT_EQ(read, frames);
}

// A frame that cannot be decoded ends the run with a message; the frames before it are kept.
TEST(RecordingWithABadFrame, EndsTheRunWithTheFramesBeforeIt) {
    const TempDir dir;
    const SyntheticFlight flight(FlightOptions{});
    cv::Mat frame;
    for (int i = 0; i < 4; ++i) {
        flight.render(i, frame);
        cv::imwrite(framePath(dir.path(), i), frame);
    }
    writeFile(framePath(dir.path(), 2), "not a picture");
    const RunResult run =
        runReplay({"--input", dir / "%03d.png", "--results", dir / "results.jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("frame 2 of " + dir / "%03d.png" + " could not be decoded"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readLines(dir / "results.jsonl").size(), 2u);
}

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the test's directory
    int status;
    std::string mention;  // in the message, "@" again for the directory
};

std::string inDir(std::string text, const std::string& dir) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, dir);
        at += dir.size();
    }
    return text;
}

void PrintTo(const ErrorCase& param, std::ostream* out) { *out << param.name; }

class ReplayError : public ::testing::TestWithParam<ErrorCase> {};

// One line on stderr, the status, and nothing written: the results file of an earlier run stays
// (when the case has its own results path, the old file is simply not named), and no temporary
// file is left behind.
TEST_P(ReplayError, ReportsOneLineAndWritesNothing) {
    const TempDir dir;
    writeFile(dir / "old.jsonl", "old\n");
    std::vector<std::string> args{"--frames", "2"};
    const std::vector<std::string>& own = GetParam().args;
    if (std::find(own.begin(), own.end(), "--results") == own.end()) {
        args.insert(args.end(), {"--results", dir / "old.jsonl"});
    }
    for (const std::string& arg : own) args.push_back(inDir(arg, dir.path()));
    const RunResult run = runReplay(args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(inDir(GetParam().mention, dir.path())), std::string::npos) << run.err;
    EXPECT_EQ(readFile(dir / "old.jsonl"), "old\n");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayError,
    ::testing::Values(
        ErrorCase{"UnknownOption", {"--bogus"}, 2, "--bogus"},
        ErrorCase{"MissingValue", {"--seed"}, 2, "--seed"},
        ErrorCase{"BadValue", {"--camera", "one"}, 2, "--camera"},
        ErrorCase{"TwoInputs", {"--synthetic", "--input", "@/in.mp4"}, 2, "excludes"},
        ErrorCase{
            "TruthOfARecording", {"--input", "@/in.mp4", "--truth", "@/t.jsonl"}, 2, "--truth"},
        ErrorCase{"MissingInput",
                  {"--input", "@/none/%03d.png"},
                  2,
                  "cannot open the input @/none/%03d.png"},
        ErrorCase{"InputNotAVideo", {"--input", "@/old.jsonl"}, 2, "@/old.jsonl"},
        ErrorCase{"VideoExtension", {"--annotated", "@/a.gif"}, 2, "@/a.gif"},
        ErrorCase{"PatternExtension", {"--annotated", "@/%03d.jpg"}, 2, ".png"},
        ErrorCase{"Size", {"--size", "640x"}, 2, "--size"},
        ErrorCase{"BoundsWithoutCalibration", {"--hsv-min", "1,2,3"}, 2, "--calibration"},
        ErrorCase{"Bounds", {"--calibration", "--hsv-max", "1,2"}, 2, "--hsv-max"},
        ErrorCase{"NoFrames", {"--frames", "0"}, 2, "--frames 0: expected a frame count"},
        ErrorCase{"FramesNotANumber", {"--frames", "abc"}, 2, "--frames abc: expected"},
        ErrorCase{"UnknownOptionNamedFirst", {"x.mp4", "--inptu"}, 2, ": unknown option --inptu"},
        ErrorCase{"StrayArgument", {"x.mp4"}, 2, "unexpected argument x.mp4"},
        ErrorCase{"EmptyInput", {"--input", ""}, 2, "--input: the path is empty"},
        ErrorCase{"MissingProfile", {"--colours", "@/none.json"}, 2, "@/none.json: cannot read"},
        ErrorCase{"MalformedProfile", {"--colours", "@/old.jsonl"}, 2, "@/old.jsonl: not JSON"},
        ErrorCase{"ColourWithoutCalibration", {"--colour", "red"}, 2, "--calibration"},
        ErrorCase{"UdpWithoutPort", {"--udp", "127.0.0.1"}, 2, "--udp 127.0.0.1: expected"},
        ErrorCase{"UdpWithoutHost", {"--udp", ":9000"}, 2, "the host is missing"},
        ErrorCase{"UdpPortZero", {"--udp", "127.0.0.1:0"}, 2, "from 1 to 65535"},
        ErrorCase{"UdpPortTooLarge", {"--udp", "127.0.0.1:65536"}, 2, "from 1 to 65535"},
        ErrorCase{"UdpPortNotANumber", {"--udp", "127.0.0.1:http"}, 2, "from 1 to 65535"},
        ErrorCase{"CameraSettingWithoutCamera", {"--fps", "30"}, 2, "--fps"},
        ErrorCase{"LoopOfTheFlight", {"--synthetic", "--loop"}, 2, "--loop plays a recording"},
        ErrorCase{"NoThreads", {"--threads", "0"}, 2, "--threads 0: expected a thread count"},
        ErrorCase{"TooManyThreads", {"--threads", "257"}, 2, "from 1 to 256"},
        // Calibration thresholds on the loop's thread: threads would change nothing.
        ErrorCase{"ThreadsInCalibration",
                  {"--synthetic", "--calibration", "--threads", "2"},
                  2,
                  "--threads shares out tracking's frame work"},
        ErrorCase{"UnwritableResults", {"--results", "@/missing/r.jsonl"}, 1, "@/missing/r.jsonl"},
        ErrorCase{"UnwritableTruth", {"--truth", "@/missing/t.jsonl"}, 1, "@/missing/t.jsonl"},
        ErrorCase{"UnwritableVideo", {"--annotated", "@/missing/a.mp4"}, 1, "@/missing/a.mp4"},
        ErrorCase{
            "UnwritableSequence", {"--annotated", "@/missing/%03d.png"}, 1, "@/missing/000.png"},
        ErrorCase{"FieldWidthBeyondAName", {"--annotated", "@/a%2147483647d.png"}, 2, "width"},
        ErrorCase{"ResultsAndTruthInOneFile",
                  {"--results", "@/x.jsonl", "--truth", "@/sub/../x.jsonl"},
                  2,
                  "--results @/x.jsonl and --truth @/sub/../x.jsonl name the same file"},
        ErrorCase{"ResultsAndVideoInOneFile",
                  {"--results", "@/x.mp4", "--annotated", "@/./x.mp4"},
                  2,
                  "name the same file"},
        ErrorCase{"FrameOfASequenceAsResults",
                  {"--results", "@/000.png", "--annotated", "@/%03d.png"},
                  2,
                  "name the same file"},
        ErrorCase{"VideoOverTheInput",
                  {"--input", "@/in.avi", "--annotated", "@/in.avi"},
                  2,
                  "--annotated @/in.avi names the input --input @/in.avi"},
        ErrorCase{"SequenceOverTheInput",
                  {"--input", "@/%03d.png", "--annotated", "@/%03d.png"},
                  2,
                  "names the input"},
        ErrorCase{"WindowInCalibration", {"--calibration", "--roi"}, 2, "--roi"},
        ErrorCase{"WindowInCameraCalibration",
                  {"--camera-calibration", "--output", "@/camera.yml", "--roi"},
                  2,
                  "--roi"}),
    [](const auto& info) { return std::string(info.param.name); });

// The arguments of a long run that streams its results: it is signalled after a few frames.
std::vector<std::string> longRun(const TempDir& dir) {
    return {"--synthetic", "--frames",          "100000",      "--results",       "-",
            "--truth",     dir / "truth.jsonl", "--annotated", dir / "flight.avi"};
}

class Interrupt : public ::testing::TestWithParam<int> {};

// SIGINT, SIGTERM and SIGHUP finish the frame at hand and close every output complete and valid.
TEST_P(Interrupt, LeavesCompleteOutputs) {
    const TempDir dir;
    writeFile(dir / "truth.jsonl", "old\n");
    ReplayProcess replay(longRun(dir), dir / "stderr");
    std::vector<std::string> lines;
    for (std::string line; lines.size() < 3 && replay.readLine(line);) lines.push_back(line);
    replay.signal(GetParam());
    for (std::string line; replay.readLine(line);) lines.push_back(line);
    EXPECT_EQ(replay.wait(), 130) << readFile(dir / "stderr");

    ASSERT_GE(lines.size(), 3u);
    const std::vector<json> results = parseLines(lines);
    const std::vector<json> truths = parseLines(readLines(dir / "truth.jsonl"));
    ASSERT_EQ(truths.size(), results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].at("frame"), i);
        EXPECT_EQ(truths[i].at("frame"), i);
    }
    cv::VideoCapture video(dir / "flight.avi");
    std::size_t frames = 0;
    for (cv::Mat frame; video.read(frame);) ++frames;
    EXPECT_EQ(frames, results.size());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A run that is killed cannot close its outputs: the files of the earlier run stay as they were.
TEST(Kill, LeavesEarlierFilesUntouched) {
    const TempDir dir;
    writeFile(dir / "truth.jsonl", "old truth\n");
    writeFile(dir / "flight.avi", "old video");
    ReplayProcess replay(longRun(dir), dir / "stderr");
    std::string line;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(replay.readLine(line));
    replay.signal(SIGKILL);
    EXPECT_EQ(replay.wait(), 128 + SIGKILL);
    EXPECT_EQ(readFile(dir / "truth.jsonl"), "old truth\n");
    EXPECT_EQ(readFile(dir / "flight.avi"), "old video");
}

}  // namespace

namespace {

// A copter that leaves the picture: valid while it is in view and for --max-age frames after, as
// the lines age, and no longer from the fourth frame after it went (or the second with
// --max-age 1).
TEST(Freshness, ACopterThatHasGoneStopsBeingValid) {
    const TempDir dir;
    SyntheticFlight flight(FlightOptions{});
    for (int i = 0; i < 12; ++i) {
        cv::Mat frame;
        if (i < 6) {
            flight.render(i, frame);
        } else {
            frame = cv::Mat::zeros(480, 640, CV_8UC3);
        }
        ASSERT_TRUE(cv::imwrite(framePath(dir.path(), i), frame));
    }
    for (const auto& [maxAge, lastValid] : {std::pair{"3", 8}, std::pair{"1", 6}}) {
        const RunResult run = runReplay({"--input", dir.path() + "/%03d.png", "--seed", "1",
                                         "--max-age", maxAge, "--results", dir / "r.jsonl"});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<json> records = parseLines(readLines(dir / "r.jsonl"));
        ASSERT_EQ(records.size(), 12u);
        for (int i = 0; i < 12; ++i) {
            EXPECT_EQ(records[i].at("intersection_valid").get<bool>(), i <= lastValid)
                << "--max-age " << maxAge << ", frame " << i;
            EXPECT_EQ(records[i].at("seq").get<int>(), i);
            EXPECT_GE(records[i].at("latency").get<double>(), 0.0);
        }
    }
    // An image sequence has no time of its own until it is given one.
    const RunResult timed = runReplay({"--input", dir.path() + "/%03d.png", "--input-fps", "8",
                                       "--frames", "3", "--results", dir / "t.jsonl"});
    ASSERT_EQ(timed.status, 0) << timed.err;
    const std::vector<json> records = parseLines(readLines(dir / "t.jsonl"));
    ASSERT_EQ(records.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(records[i].at("t").get<double>(), i / 8.0);
}

// Holds this process, and the programs it starts, to the first processor it may run on.
class OneProcessor {
  public:
    OneProcessor() {
        CPU_ZERO(&saved_);
        if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) throw std::runtime_error("affinity");
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            CPU_SET(cpu, &one);
            break;
        }
        if (sched_setaffinity(0, sizeof one, &one) != 0) throw std::runtime_error("affinity");
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

  private:
    cpu_set_t saved_;
};

// With --roi every record says whether its frame was looked at in a window: after a frame that
// found both bars, except every 30th frame. The flight goes dark for two frames: the frames after
// them are whole. Without --roi the records have no such field.
TEST(RegionOfInterest, RecordsSayWhichFramesWereLookedAtInAWindow) {
    const TempDir dir;
    const SyntheticFlight flight(FlightOptions{});
    for (int i = 0; i < 40; ++i) {
        cv::Mat frame = cv::Mat::zeros(480, 640, CV_8UC3);
        if (i != 32 && i != 33) flight.render(i, frame);
        ASSERT_TRUE(cv::imwrite(framePath(dir.path(), i), frame));
    }
    const std::string input = dir.path() + "/%03d.png";
    const RunResult run =
        runReplay({"--input", input, "--seed", "1", "--roi", "--results", dir / "roi.jsonl"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json> records = parseLines(readLines(dir / "roi.jsonl"));
    ASSERT_EQ(records.size(), 40u);
    const auto bothBars = [](const json& record) {
        return record.at("red").at("found").get<bool>() && record.at("red").at("fitted") &&
               record.at("blue").at("found").get<bool>() && record.at("blue").at("fitted");
    };
    std::vector<std::size_t> whole;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const bool windowed = i % 30 != 0 && bothBars(records[i - (i > 0 ? 1 : 0)]);
        EXPECT_EQ(records[i].at("roi").get<bool>(), windowed) << "frame " << i;
        if (!windowed) whole.push_back(i);
    }
    EXPECT_EQ(whole, (std::vector<std::size_t>{0, 30, 33, 34}));

    const RunResult plain =
        runReplay({"--input", input, "--frames", "3", "--results", dir / "w.jsonl"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const json& record : parseLines(readLines(dir / "w.jsonl")))
        EXPECT_FALSE(record.contains("roi"));

    // Stored raw, the frames of a run that shows and writes none are read where they lie in the
    // file, and in a window only there: the records, with and without --roi, with either
    // estimator, are those of a run that draws and writes every frame.
    const RunResult raw = runProgram("ffmpeg", {"-loglevel", "error", "-i", input, "-c:v",
                                                "rawvideo", "-pix_fmt", "bgr24", dir / "raw.nut"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    const auto rawRecords = [&](std::vector<std::string> args) {
        args.insert(args.end(),
                    {"--input", dir / "raw.nut", "--seed", "1", "--results", dir / "raw.jsonl"});
        const RunResult run = runReplay(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<json> lines = parseLines(readLines(dir / "raw.jsonl"));
        for (json& line : lines) {
            line.erase("latency");
            line.erase("stamp");
        }
        return lines;
    };
    for (const std::vector<std::string>& mode : std::vector<std::vector<std::string>>{
             {}, {"--roi"}, {"--estimator", "refined"}, {"--estimator", "refined", "--roi"}}) {
        std::vector<std::string> written = mode;
        written.insert(written.end(), {"--annotated", dir / "a%03d.png"});
        const std::vector<json> read = rawRecords(mode);
        EXPECT_EQ(read.size(), 40u);
        EXPECT_EQ(read, rawRecords(written)) << "with " << mode.size() << " arguments";
        // On a single processor the loop reads each frame itself, with no thread reading ahead.
        const OneProcessor pinned;
        EXPECT_EQ(read, rawRecords(mode))
            << "on one processor, with " << mode.size() << " arguments";
    }
}

}  // namespace

namespace {

// Starts ffmpeg writing `frames` frames of its test picture at `size` into `fifo` as Motion JPEG in
// Matroska: at 60 fps when `paced`, otherwise as fast as the reader takes them.
pid_t streamIntoFifo(const std::string& fifo, const std::string& size, int frames, bool paced) {
    std::vector<std::string> args = {"-loglevel", "error"};
    if (paced) args.push_back("-re");
    for (const std::string& arg :
         {std::string("-f"), std::string("lavfi"), std::string("-i"),
          "testsrc=size=" + size + ":rate=60", std::string("-frames:v"), std::to_string(frames),
          std::string("-c:v"), std::string("mjpeg"), std::string("-f"), std::string("matroska"),
          std::string("-y"), fifo}) {
        args.push_back(arg);
    }
    return startProgram("ffmpeg", args, STDOUT_FILENO, STDERR_FILENO);
}

// The frames a camera's records say were dropped, after checking that they are the gaps in the
// records' frame numbers; the records' "t" rises.
int droppedFrames(const std::vector<json>& records) {
    int previous = -1;
    double time = -1;
    int dropped = 0;
    for (const json& record : records) {
        const int seq = record.at("seq").get<int>();
        EXPECT_GT(seq, previous);
        EXPECT_EQ(record.at("dropped").get<int>(), seq - previous - 1) << record.dump();
        EXPECT_GT(record.at("t").get<double>(), time);
        EXPECT_GE(record.at("latency").get<double>(), 0.0);
        dropped += record.at("dropped").get<int>();
        previous = seq;
        time = record.at("t").get<double>();
    }
    return dropped;
}

// Frames that the test writes one by one, as raw BGR, into a FIFO that ffmpeg relays without
// re-encoding into the camera's FIFO as a NUT stream, each packet flushed as it comes.
class RelayedStream {
  public:
    RelayedStream(const TempDir& dir, cv::Size size, int fps)
        : input_(dir / "raw.fifo"), camera_(dir / "camera.nut") {
        if (mkfifo(input_.c_str(), 0600) != 0 || mkfifo(camera_.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo failed");
        }
        const std::string wxh = std::to_string(size.width) + "x" + std::to_string(size.height);
        relay_ = startProgram("ffmpeg",
                              {"-loglevel",
                               "error",
                               "-f",
                               "rawvideo",
                               "-pix_fmt",
                               "bgr24",
                               "-s",
                               wxh,
                               "-r",
                               std::to_string(fps),
                               "-i",
                               input_,
                               "-c:v",
                               "copy",
                               "-f",
                               "nut",
                               "-flush_packets",
                               "1",
                               "-y",
                               camera_},
                              STDOUT_FILENO, STDERR_FILENO);
    }
    ~RelayedStream() { close(); }
    const std::string& camera() const { return camera_; }
    // Opens the relay's input on the first frame: ffmpeg opens it as it starts.
    void write(const cv::Mat& frame) {
        if (fd_ < 0) fd_ = open(input_.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd_, 0);
        for (std::size_t done = 0, size = frame.total() * frame.elemSize(); done < size;) {
            const ssize_t wrote = ::write(fd_, frame.data + done, size - done);
            ASSERT_GT(wrote, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(wrote);
        }
    }
    // The stream's end; the relay's exit status.
    int close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (relay_ < 0) return -1;
        const int status = waitForProgram(relay_);
        relay_ = -1;
        return status;
    }

  private:
    std::string input_;
    std::string camera_;
    pid_t relay_ = -1;
    int fd_ = -1;
};

// The records that copterReplay writes to its stdout, collected as they come.
class RecordsAsTheyCome {
  public:
    explicit RecordsAsTheyCome(ReplayProcess& replay)
        : reader_([this, &replay] {
              std::string line;
              while (replay.readLine(line)) {
                  const std::lock_guard<std::mutex> lock(mutex_);
                  records_.push_back(json::parse(line));
                  changed_.notify_all();
              }
          }) {}
    ~RecordsAsTheyCome() { reader_.join(); }
    bool any() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return !records_.empty();
    }
    // Waits for the record of frame `seq`; false when it did not come in a generous while.
    bool waitFor(int seq) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            return !records_.empty() && records_.back().at("seq").get<int>() >= seq;
        });
    }
    std::vector<json> all() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> records_;
    std::thread reader_;
};

// A live stream in a FIFO, given as the camera, slower than the tracker: 640x480 at 60 fps, each
// frame written once the frame before has its record if the tracker is late (so that the stream
// is slower on any machine). Once the stream has opened (FFmpeg reads its first frames at once
// to learn what the stream holds, and the newest of them is taken), every frame is tracked, in
// order, each record numbered; the stream's end ends the run as a recording's end does.
TEST(LiveStream, AFifoCarryingAStreamIsACamera) {
    const TempDir dir;
    const cv::Size size(640, 480);
    const int fps = 60;
    const int frames = 120;
    RelayedStream stream(dir, size, fps);
    ReplayProcess replay({"--camera", stream.camera(), "--results", "-"}, dir / "err.txt");
    RecordsAsTheyCome records(replay);
    cv::Mat frame(size, CV_8UC3);
    const auto start = std::chrono::steady_clock::now();
    int opened = -1;
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(start + i * std::chrono::microseconds(1000000 / fps));
        frame.setTo(cv::Scalar::all(i % 256));
        stream.write(frame);
        if (opened < 0 && records.any()) opened = i;
        // On a failure the stream still ends, and with it the run.
        if (opened >= 0 && !records.waitFor(i)) {
            ADD_FAILURE() << "no record of frame " << i << ": " << readFile(dir / "err.txt");
            break;
        }
    }
    EXPECT_EQ(stream.close(), 0);
    EXPECT_EQ(replay.wait(), 0) << readFile(dir / "err.txt");
    const std::string err = readFile(dir / "err.txt");
    EXPECT_NE(err.find("camera " + stream.camera() + " delivers 640x480"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("no frame"), std::string::npos) << err;
    const std::vector<json> all = records.all();
    ASSERT_GE(opened, 0) << err;
    const int dropped = droppedFrames(all);
    EXPECT_EQ(static_cast<int>(all.size()) + dropped, frames);
    EXPECT_NE(err.find("\ndropped " + std::to_string(dropped) + " of " + std::to_string(frames) +
                       " camera frames"),
              std::string::npos)
        << err;
    // From the frame written when the first record had come, none is dropped.
    for (const json& record : all) {
        if (record.at("seq").get<int>() > opened) {
            EXPECT_EQ(record.at("dropped"), 0) << record;
        }
    }
    EXPECT_EQ(all.back().at("seq").get<int>(), frames - 1);
}

// A stream faster than the tracker (which writes every annotated frame as a PNG file): the
// tracker takes the newest frame each time, the frames it missed are dropped, each record says
// how many since the one before, and the summary says how many in all. The last frame is never
// dropped: nothing newer comes.
TEST(LiveStream, AStreamFasterThanTheTrackerIsReadNewestFirst) {
    const TempDir dir;
    const std::string fifo = dir / "camera.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "annotated");
    const int frames = 240;
    const pid_t writer = streamIntoFifo(fifo, "640x480", frames, false);
    const RunResult run = runReplay({"--camera", fifo, "--results", dir / "r.jsonl", "--annotated",
                                     dir / "annotated/%05d.png"});
    EXPECT_EQ(waitForProgram(writer), 0);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<json> records = parseLines(readLines(dir / "r.jsonl"));
    ASSERT_FALSE(records.empty()) << run.err;
    const int dropped = droppedFrames(records);
    EXPECT_GT(dropped, 0);
    EXPECT_EQ(records.back().at("seq").get<int>(), frames - 1);
    EXPECT_EQ(static_cast<int>(records.size()) + dropped, frames);
    EXPECT_NE(run.err.find("\ndropped " + std::to_string(dropped) + " of " +
                           std::to_string(frames) + " camera frames"),
              std::string::npos)
        << run.err;
    // Each frame was tracked as soon as it was taken, not after a queue of older ones.
    for (const json& record : records) EXPECT_LT(record.at("latency").get<double>(), 1.0);
}

}  // namespace

namespace {

// A camera that cannot be opened says why, from its device node; --list-cameras finds no capture
// device on a machine without one (a node that no driver answers is none).
TEST(CameraNodes, TheReasonACameraCannotBeOpenedIsSaid) {
    const TempDir dir;
    const RunResult missing = runReplay({"--camera", dir / "video9", "--frames", "1"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open camera " + dir / "video9" + ": no such device"),
              std::string::npos)
        << missing.err;
    // A video4linux node (major 81) that no driver serves, made as root where that is allowed.
    if (mknod((dir / "video0").c_str(), S_IFCHR | 0600, makedev(81, 250)) == 0) {
        const RunResult orphan = runReplay({"--camera", dir / "video0", "--frames", "1"});
        EXPECT_EQ(orphan.status, 1);
        EXPECT_NE(orphan.err.find("cannot open camera " + dir / "video0" + ": "), std::string::npos)
            << orphan.err;
        EXPECT_EQ(orphan.err.find('\n'), orphan.err.size() - 1) << orphan.err;
    }
}

}  // namespace
