// --record keeps a flight as read, and --input on the file replays it: the same frames, pixel for
// pixel, and the same records, t included, from the synthetic flight, from a live stream whose
// frames come at irregular times and from a run stopped by a signal.
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "replayTestSupport.h"
#include "synthetic/syntheticFlight.h"

namespace {

using nlohmann::json;

std::vector<cv::Mat> decodedFrames(const std::string& path) {
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    std::vector<cv::Mat> frames;
    cv::Mat frame;
    while (capture.read(frame)) frames.push_back(frame.clone());
    return frames;
}

std::vector<double> timesOf(const std::string& path) {
    std::vector<double> times;
    for (const json& record : parseLines(readLines(path))) times.push_back(record.at("t"));
    return times;
}

// The records of a replay of `recording`, with the other options given.
std::string replayed(const TempDir& dir, const std::string& recording,
                     std::vector<std::string> options) {
    options.insert(options.end(), {"--input", recording, "--results", dir / "replayed.jsonl"});
    const RunResult run = runReplay(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("could not be decoded"), std::string::npos) << run.err;
    return withoutCaptureTimes(dir / "replayed.jsonl");
}

// The flight's frames are kept as drawn, and replay to the records of the flight itself, t being
// frame / 30 to the last bit.
TEST(Record, TheSyntheticFlightReplaysFrameForFrame) {
    const TempDir dir;
    const RunResult run = runReplay({"--synthetic", "--seed", "1", "--frames", "40", "--results",
                                     dir / "flight.jsonl", "--record", dir / "flight.mkv"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("wrote recording " + dir / "flight.mkv"), std::string::npos) << run.err;
    EXPECT_EQ(replayed(dir, dir / "flight.mkv", {"--seed", "1"}),
              withoutCaptureTimes(dir / "flight.jsonl"));
    const std::vector<double> times = timesOf(dir / "flight.jsonl");
    ASSERT_EQ(times.size(), 40u);
    EXPECT_EQ(times[1], 1 / 30.0);

    const std::vector<cv::Mat> frames = decodedFrames(dir / "flight.mkv");
    ASSERT_EQ(frames.size(), 40u);
    const SyntheticFlight flight(FlightOptions{});
    for (const int index : {0, 17, 39}) {
        cv::Mat drawn;
        flight.render(index, drawn);
        ASSERT_EQ(frames[index].size(), drawn.size());
        EXPECT_EQ(cv::norm(frames[index], drawn, cv::NORM_INF), 0) << "frame " << index;
    }
}

// A stream whose frames come in bursts and pauses: the run keeps its times to the millisecond, as
// the recording does, and the replay gives each frame the same t. A camera is read newest first,
// so the frames of a burst the tracker could not take are dropped: the recording holds the frames
// tracked, and every frame of the stream is either there or counted as dropped.
TEST(Record, ALiveStreamReplaysWithItsTimes) {
    const TempDir dir;
    const std::string fifo = dir / "camera.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // -re sends each frame at its time: 20 ms apart and more, each gap longer than the one before.
    const pid_t writer = startProgram(
        "ffmpeg",
        {"-loglevel", "error", "-re", "-f", "lavfi", "-i",
         "testsrc=size=160x120:rate=30,settb=1/1000,setpts='N*20+N*N*3'", "-frames:v", "15", "-c:v",
         "mjpeg", "-fps_mode", "passthrough", "-f", "matroska", "-y", fifo},
        STDOUT_FILENO, STDERR_FILENO);
    const RunResult run = runReplay({"--camera", fifo, "--results", dir / "live.jsonl", "--record",
                                     dir / "live.mkv", "--no-summary"});
    EXPECT_EQ(waitForProgram(writer), 0);
    EXPECT_NE(run.err.find("wrote recording"), std::string::npos) << run.err;
    const std::vector<double> times = timesOf(dir / "live.jsonl");
    int dropped = 0;
    for (const json& record : parseLines(readLines(dir / "live.jsonl"))) {
        dropped += record.at("dropped").get<int>();
    }
    ASSERT_FALSE(times.empty()) << run.err;
    EXPECT_EQ(times.size() + dropped, 15u) << run.err;
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]);
    // The replay numbers the frames it has from 0, without the live run's gaps.
    const auto numbered = [](const std::string& records) {
        std::string text;
        for (json record : parseLines(linesOf(records))) {
            record.erase("seq");
            record.erase("dropped");
            text += record.dump() + "\n";
        }
        return text;
    };
    EXPECT_EQ(numbered(replayed(dir, dir / "live.mkv", {})),
              numbered(withoutCaptureTimes(dir / "live.jsonl")));
    EXPECT_EQ(decodedFrames(dir / "live.mkv").size(), times.size());
}

// SIGINT ends the run cleanly: the recording is complete, with every frame the run worked on.
TEST(Record, AStoppedRunLeavesACompleteRecording) {
    const TempDir dir;
    ReplayProcess process({"--synthetic", "--seed", "1", "--frames", "100000", "--results", "-",
                           "--record", dir / "stopped.mkv", "--no-summary"},
                          dir / "stderr");
    std::vector<std::string> lines;
    std::string line;
    while (lines.size() < 5 && process.readLine(line)) lines.push_back(line);
    process.signal(SIGINT);
    while (process.readLine(line)) lines.push_back(line);
    EXPECT_EQ(process.wait(), 130) << readFile(dir / "stderr");
    std::string text;
    for (const std::string& kept : lines) text += kept + "\n";
    writeFile(dir / "stopped.jsonl", text);
    EXPECT_EQ(decodedFrames(dir / "stopped.mkv").size(), lines.size());
    EXPECT_EQ(replayed(dir, dir / "stopped.mkv", {"--seed", "1"}),
              withoutCaptureTimes(dir / "stopped.jsonl"));
}

// What cannot be recorded is refused, as any output is, and leaves nothing behind.
TEST(Record, UnwritablePathsAreRefused) {
    const TempDir dir;
    ASSERT_EQ(mkdir((dir / "directory.mkv").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.mkv").c_str(), 0600), 0);
    struct Case {
        std::string path;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {dir / "missing/flight.mkv", 1, "cannot write to " + dir / "missing/flight.mkv"},
        {dir / "directory.mkv", 1, "cannot write to " + dir / "directory.mkv"},
        {dir / "fifo.mkv", 1, "it is not a regular file"},
        {dir / "flight.mp4", 2, "--record " + dir / "flight.mp4" + ": a recording is written"},
    };
    for (const Case& c : cases) {
        const RunResult run = runReplay({"--synthetic", "--frames", "3", "--record", c.path});
        EXPECT_EQ(run.status, c.status) << c.path << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    // Over its own input, and as the other outputs' file.
    ASSERT_EQ(runReplay({"--synthetic", "--frames", "3", "--record", dir / "in.mkv"}).status, 0);
    const RunResult over = runReplay({"--input", dir / "in.mkv", "--record", dir / "in.mkv"});
    EXPECT_EQ(over.status, 2);
    EXPECT_NE(over.err.find("names the input --input"), std::string::npos) << over.err;
    const RunResult same = runReplay(
        {"--synthetic", "--frames", "3", "--annotated", dir / "a.mkv", "--record", dir / "a.mkv"});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("name the same file"), std::string::npos) << same.err;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().rfind(".copter-", 0), std::string::npos)
            << entry.path();
    }
}

}  // namespace
