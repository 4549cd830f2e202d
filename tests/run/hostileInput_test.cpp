// copterReplay against hostile inputs, under guards on what it may take: paths with printf
// conversions in them, outputs over the input, settings files that are no such files, and an
// address nothing can be sent to. Each is one line and status 2, without a crash or a stall.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "replayTestSupport.h"
#include "sources/framePattern.h"

namespace fs = std::filesystem;

namespace {

// copterReplay, killed after 10 s, after one second of CPU and (but under the sanitizers, whose
// shadow memory counts as data) past 100 MB of data: a refusal takes a fraction of each.
RunResult runGuarded(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-s", "KILL", "10", "prlimit", "--cpu=1"};
#ifndef COPTER_SANITIZED
    all.push_back("--data=" + std::to_string(100 << 20));
#endif
    all.push_back("--");
    all.push_back(COPTER_REPLAY);
    all.insert(all.end(), args.begin(), args.end());
    return runProgram("timeout", all);
}

void expectRefusal(const RunResult& run, const std::string& mention) {
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(linesOf(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(mention), std::string::npos) << run.err;
}

// Once a printf format, the input's text crashed the run (%s, %n) or made a name of a gigabyte.
// Now a path that is no frame pattern is one file, and a missing one is said as such.
TEST(InputPaths, ConversionsThatAreNoFramePatternNameOneFile) {
    const TempDir dir;
    for (const char* name : {"x%s.png", "x%n.png", "%s%s%s%s.png", "f%1000000000d.png",
                             "f%99999999999999999999d.png", "f%.9999d.png", "x%"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        const RunResult run = runGuarded({"--input", path, "--frames", "3"});
        expectRefusal(run, "cannot open the input " + path + ": No such file or directory");
        EXPECT_NE(run.err.find("no frame pattern"), std::string::npos) << run.err;
    }
}

TEST(InputPaths, AVideoWithAPercentInItsPathIsRead) {
    const TempDir dir;
    fs::create_directory(dir / "100%sure");
    const std::string video = dir / "100%sure/flight%s.avi";
    {
        cv::VideoWriter writer(video, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                               30, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i, 0, 0)));
    }
    const RunResult run = runGuarded({"--input", video, "--results", dir / "r.jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readLines(dir / "r.jsonl").size(), 3u);
}

std::map<std::string, std::string> contents(const std::string& directory) {
    std::map<std::string, std::string> all;
    for (const auto& entry : fs::directory_iterator(directory)) {
        all[entry.path().filename().string()] = readFile(entry.path().string());
    }
    return all;
}

// An output sequence that would write over frames of the input far into the sequence: %03d's
// frame 1000 is %04d's 1000.png, %02d's frame 10 is %d's 10.png. Refused before anything is
// written, every input frame as it was.
TEST(OutputOverTheInput, IsRefusedInEveryFrameOfTheSequence) {
    const struct {
        const char* input;
        const char* output;
        int frames;
    } cases[] = {{"%04d.png", "%03d.png", 1010}, {"%d.png", "%02d.png", 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        const TempDir dir;
        for (int i = 0; i < c.frames; ++i) {
            cv::Mat frame(6, 8, CV_8UC3, cv::Scalar(i % 256, i / 256, 7));
            ASSERT_TRUE(cv::imwrite(framePathAt(parseFramePattern(dir / c.input), i), frame));
        }
        const std::map<std::string, std::string> before = contents(dir.path());
        const RunResult run = runGuarded({"--input", dir / c.input, "--annotated", dir / c.output});
        expectRefusal(
            run, "--annotated " + dir / c.output + " names the input --input " + dir / c.input);
        EXPECT_TRUE(contents(dir.path()) == before);
    }
}

// Settings files that are none: nested beyond any profile, a sparse gigabyte, endless zeros, a
// directory and a FIFO without a writer. Each is named for what it is.
TEST(ColourProfiles, ThatAreNoProfilesAreRefusedAtOnce) {
    const TempDir dir;
    writeFile(dir / "deep.json", std::string(100000, '[') + std::string(100000, ']'));
    writeFile(dir / "sparse.json", "");
    ASSERT_EQ(truncate((dir / "sparse.json").c_str(), off_t{1} << 30), 0);
    fs::create_directory(dir / "directory.json");
    ASSERT_EQ(mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string mention;
    } cases[] = {{dir / "deep.json", "nested deeper than 32 levels"},
                 {dir / "sparse.json", "too large"},
                 {"/dev/zero", "/dev/zero: is a device"},
                 {dir / "directory.json", "is a directory"},
                 {dir / "fifo.json", "is a FIFO"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        expectRefusal(runGuarded({"--colours", c.path, "--frames", "2"}), c.mention);
    }
}

// Every datagram to a broadcast address fails; the run refuses it at the start.
TEST(UdpAddress, ThatNoDatagramCanReachIsRefused) {
    for (const char* address : {"255.255.255.255:9000", "127.255.255.255:9000"}) {
        SCOPED_TRACE(address);
        expectRefusal(runGuarded({"--udp", address, "--frames", "2"}),
                      std::string("--udp ") + address + ": no datagram can be sent to it");
    }
}

}  // namespace
