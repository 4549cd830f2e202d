// copterReplay's outputs against real special files, links, a full disk, a closed pipe, FIFOs
// whose reader takes nothing, a second run on the same outputs and frame sizes the encoders do
// not take, and its inputs against a recording that changes size or gives an absurd frame rate.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

#include "replayTestSupport.h"
#include "synthetic/syntheticFlight.h"

namespace fs = std::filesystem;

namespace {

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Nothing but the named entries is left in the directory: no temporary, no earlier copy.
void expectOnly(const TempDir& dir, std::vector<std::string> names) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(found, names);
}

// A tmpfs of `bytes` mounted on a fresh directory, unmounted at the end.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& size) {
        const std::string options = "size=" + size;
        mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string operator/(const std::string& name) const { return dir_ / name; }
    const TempDir& dir() const { return dir_; }

  private:
    TempDir dir_;
    bool mounted_ = false;
};

// A device node, a FIFO with a reader and a link to a regular file are written, none replaced.
TEST(SpecialOutputs, DeviceNodeIsWrittenInPlace) {
    const TempDir dir;
    const std::string null = dir / "null";
    if (mknod(null.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0) GTEST_SKIP() << "no mknod";
    const RunResult run =
        runReplay({"--frames", "3", "--results", null, "--truth", null + "-truth"});
    EXPECT_EQ(run.status, 0) << run.err;
    const struct stat st = statOf(null);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    expectOnly(dir, {"null", "null-truth"});
}

TEST(SpecialOutputs, FifoReaderGetsEveryRecord) {
    const TempDir dir;
    const std::string fifo = dir / "results";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader is there before the run, and the FIFO's buffer holds every record.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const RunResult run = runReplay({"--frames", "4", "--results", fifo});
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) received.append(buffer, n);
    close(reader);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(S_ISFIFO(statOf(fifo).st_mode));
    const std::vector<nlohmann::json> records = parseLines(linesOf(received));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3].at("frame"), 3);
    expectOnly(dir, {"results"});
}

// The link stays a link; the file it leads to is replaced, keeping its mode.
TEST(SpecialOutputs, LinkedOutputReplacesItsTargetAndStays) {
    const TempDir dir;
    fs::create_directory(dir / "data");
    writeFile(dir / "data/results.jsonl", "old\n");
    ASSERT_EQ(chmod((dir / "data/results.jsonl").c_str(), 0640), 0);
    fs::create_symlink("data/results.jsonl", dir / "link");
    fs::create_symlink("link", dir / "link2");
    const RunResult run = runReplay({"--frames", "2", "--results", dir / "link2"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_TRUE(fs::is_symlink(dir / "link2"));
    EXPECT_EQ(readLines(dir / "data/results.jsonl").size(), 2u);
    EXPECT_EQ(statOf(dir / "data/results.jsonl").st_mode & 07777, 0640u);
    expectOnly(dir, {"data", "link", "link2"});
}

// A new file gets the usual mode, and a replaced one keeps its own.
TEST(RegularOutputs, ModesAndLongNames) {
    const TempDir dir;
    writeFile(dir / "kept.jsonl", "old\n");
    ASSERT_EQ(chmod((dir / "kept.jsonl").c_str(), 0604), 0);
    const mode_t mask = umask(022);
    umask(mask);
    // 246 characters: valid, though a temporary named after it would not be.
    const std::string longName(246, 'r');
    const RunResult run = runReplay({"--frames", "2", "--results", dir / "kept.jsonl", "--truth",
                                     dir / longName, "--annotated", dir / "%03d.png"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(statOf(dir / "kept.jsonl").st_mode & 07777, 0604u);
    EXPECT_EQ(statOf(dir / longName).st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(statOf(dir / "001.png").st_mode & 07777, 0666u & ~mask);
    EXPECT_EQ(readLines(dir / longName).size(), 2u);
    expectOnly(dir, {"kept.jsonl", longName, "000.png", "001.png"});
}

// The reader of --results - stops after one line: a write error, and the other outputs stay.
TEST(BrokenPipe, IsAWriteErrorThatReplacesNothing) {
    const TempDir dir;
    writeFile(dir / "truth.jsonl", "old truth\n");
    ReplayProcess replay({"--frames", "100000", "--results", "-", "--truth", dir / "truth.jsonl",
                          "--annotated", dir / "%05d.png"},
                         dir / "stderr");
    std::string line;
    ASSERT_TRUE(replay.readLine(line));
    replay.closeOutput();
    EXPECT_EQ(replay.wait(), 1);
    const std::string err = readFile(dir / "stderr");
    EXPECT_EQ(linesOf(err),
              std::vector<std::string>{"copterReplay: cannot write to stdout: Broken pipe"});
    EXPECT_EQ(readFile(dir / "truth.jsonl"), "old truth\n");
    expectOnly(dir, {"truth.jsonl", "stderr"});
}

// A run that fails while putting its outputs in place puts nothing in place.
TEST(AllOrNothing, AFrameTargetThatIsADirectoryLeavesEveryEarlierFile) {
    const TempDir dir;
    writeFile(dir / "results.jsonl", "old results\n");
    writeFile(dir / "truth.jsonl", "old truth\n");
    writeFile(dir / "000.png", "old frame 0");
    writeFile(dir / "002.png", "old frame 2");
    fs::create_directory(dir / "003.png");
    const RunResult run = runReplay({"--frames", "5", "--results", dir / "results.jsonl", "--truth",
                                     dir / "truth.jsonl", "--annotated", dir / "%03d.png"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(dir / "003.png"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(dir / "results.jsonl"), "old results\n");
    EXPECT_EQ(readFile(dir / "truth.jsonl"), "old truth\n");
    EXPECT_EQ(readFile(dir / "000.png"), "old frame 0");
    EXPECT_EQ(readFile(dir / "002.png"), "old frame 2");
    expectOnly(dir, {"results.jsonl", "truth.jsonl", "000.png", "002.png", "003.png"});
}

// Links to one file, under two names: refused before anything is written.
TEST(SameFile, LinkedAndHardLinkedNamesAreRefused) {
    const TempDir dir;
    writeFile(dir / "results.jsonl", "old\n");
    fs::create_symlink("results.jsonl", dir / "soft");
    fs::create_hard_link(dir / "results.jsonl", dir / "hard");
    for (const char* alias : {"soft", "hard"}) {
        SCOPED_TRACE(alias);
        const RunResult run = runReplay(
            {"--frames", "2", "--results", dir / "results.jsonl", "--truth", dir / alias});
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("name the same file"), std::string::npos) << run.err;
        EXPECT_EQ(readFile(dir / "results.jsonl"), "old\n");
    }
}

// The colour profile a run reads is an input like the recording.
TEST(SameFile, AnOutputOverTheColourProfileIsRefused) {
    const TempDir dir;
    const std::string profile = readFile(COPTER_SOURCE_DIR "/docs/example-profile.json");
    writeFile(dir / "profile.json", profile);
    const RunResult run = runReplay(
        {"--frames", "2", "--colours", dir / "profile.json", "--truth", dir / "profile.json"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("names the input --colours"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(dir / "profile.json"), profile);
}

// A full disk: the run fails with the cause, and the earlier file stays whole.
TEST(FullDisk, FailedWritesKeepTheEarlierFiles) {
    struct Case {
        const char* option;
        const char* name;
        const char* frames;
    };
    for (const Case& c :
         {Case{"--results", "results.jsonl", "3000"}, Case{"--annotated", "flight.avi", "60"},
          Case{"--annotated", "flight.mp4", "300"}, Case{"--annotated", "%03d.png", "60"},
          Case{"--record", "flight.mkv", "10"}}) {
        SCOPED_TRACE(c.name);
        const SmallDisk disk("256k");
        if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted";
        const std::string target = c.name[0] == '%' ? disk / "000.png" : disk / c.name;
        writeFile(target, "earlier");
        const RunResult run = runReplay({"--frames", c.frames, c.option, disk / c.name});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("wrote"), std::string::npos) << run.err;
        EXPECT_EQ(readFile(target), "earlier");
        expectOnly(disk.dir(), {fs::path(target).filename().string()});
    }
}

// Frames 0 to 2 at 160x120, then smaller ones: FFmpeg's sequence reader would scale them from
// the first frame's buffer. Under valgrind the run reads nothing out of bounds and stops with
// one line at frame 3, its outputs complete.
TEST(SizeChange, EndsTheRecordingAtTheFrameThatDiffers) {
#ifdef COPTER_REPLAY_SANITIZED
    GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
#else
    if (std::system("valgrind --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no valgrind";
    const TempDir dir;
    for (int i = 0; i < 5; ++i) {
        const cv::Size size = i < 3 ? cv::Size(160, 120) : cv::Size(64, 48);
        cv::Mat frame(size, CV_8UC3, cv::Scalar(30, 20, 10));
        cv::circle(frame, cv::Point(size.width / 2, size.height / 2), 8,
                   cv::Scalar(SyntheticFlight::redLedColour()), cv::FILLED);
        char name[16];
        std::snprintf(name, sizeof name, "%03d.png", i);
        cv::imwrite(dir / name, frame);
    }
    const RunResult run =
        runProgram("valgrind", {"--error-exitcode=99", "--leak-check=no", COPTER_REPLAY, "--input",
                                dir / "%03d.png", "--results", dir / "r.jsonl", "--annotated",
                                dir / "out.avi"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("frame 3 of " + dir / "%03d.png" + " is 64x48, not 160x120"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readLines(dir / "r.jsonl").size(), 3u);
    cv::VideoCapture video(dir / "out.avi", cv::CAP_FFMPEG);
    int frames = 0;
    for (cv::Mat frame; video.read(frame);) ++frames;
    EXPECT_EQ(frames, 3);
#endif
}

// A count read from a header is used only when an int holds it.
TEST(FrameCount, AHeaderAnnouncingFourBillionFramesIsIgnored) {
    const TempDir dir;
    {
        cv::VideoWriter writer(dir / "in.avi", cv::CAP_FFMPEG,
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i, 0, 0)));
    }
    // The main header's total frames and the video stream's length, both 2^32 - 1.
    std::string avi = readFile(dir / "in.avi");
    const std::size_t main = avi.find("avih");
    const std::size_t stream = avi.find("strh");
    ASSERT_NE(main, std::string::npos);
    ASSERT_NE(stream, std::string::npos);
    avi.replace(main + 8 + 16, 4, "\xff\xff\xff\xff");
    avi.replace(stream + 8 + 32, 4, "\xff\xff\xff\xff");
    writeFile(dir / "in.avi", avi);
    cv::VideoCapture check(dir / "in.avi", cv::CAP_FFMPEG);
    ASSERT_EQ(check.get(cv::CAP_PROP_FRAME_COUNT), 4294967295.0);
    const RunResult run = runReplay({"--input", dir / "in.avi", "--results", dir / "r.jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readLines(dir / "r.jsonl").size(), 3u);
    EXPECT_EQ(run.err.find("could not be decoded"), std::string::npos) << run.err;
}

TEST(Numbers, AreDecimal) {
    const TempDir dir;
    const RunResult run = runReplay({"--frames", "010", "--results", dir / "r.jsonl"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readLines(dir / "r.jsonl").size(), 10u);
}

// Polls `ready` until it holds or `seconds` have passed: a guard, not a measure.
bool waitUntil(const std::function<bool()>& ready, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A copterReplay of its own, its stdout on /dev/null and its stderr in a file; killed if still
// running at the end.
class Replay {
  public:
    Replay(const std::vector<std::string>& args, const std::string& errPath) {
        const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        pid_ = startProgram(COPTER_REPLAY, args, out, err);
        close(out);
        close(err);
    }
    ~Replay() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitForProgram(pid_);
        }
    }
    // Whether its handler of `signal` is in place: from then on the run is at its outputs.
    bool catches(int signal) const {
        const std::vector<std::string> status =
            readLines("/proc/" + std::to_string(pid_) + "/status");
        for (const std::string& line : status) {
            if (line.rfind("SigCgt:", 0) == 0) {
                return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1u) != 0;
            }
        }
        return false;
    }
    void signal(int number) const { kill(pid_, number); }
    // Its exit status, or -1 when it has not ended within `seconds` (it is killed then).
    int waitWithin(int seconds) {
        int raw = 0;
        const bool ended = waitUntil([&] { return waitpid(pid_, &raw, WNOHANG) == pid_; }, seconds);
        if (!ended) return -1;
        pid_ = -1;
        if (WIFEXITED(raw)) return WEXITSTATUS(raw);
        return WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    }

  private:
    pid_t pid_ = -1;
};

// A FIFO as --results whose reader never comes, and one whose reader takes nothing: SIGTERM
// ends either wait at once, with the status of a stopped run and one line. Once open() and write()
// were restarted after the signal, and only a second signal ended the run.
TEST(FifoOutputs, ASignalEndsAWaitForTheReader) {
    for (const bool reader : {false, true}) {
        SCOPED_TRACE(reader ? "a reader that takes nothing" : "no reader");
        const TempDir dir;
        const std::string fifo = dir / "results";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const int readEnd = reader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        Replay replay({"--synthetic", "--frames", "100000", "--results", fifo, "--no-summary"},
                      dir / "stderr");
        if (reader) {
            // The pipe of 64 KiB fills, and stays as full for a tenth of a second: the run waits
            // for its reader.
            int before = -1;
            ASSERT_TRUE(waitUntil(
                [&] {
                    int queued = 0;
                    ioctl(readEnd, FIONREAD, &queued);
                    const bool full = queued > 32768 && queued == before;
                    before = queued;
                    if (!full) std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    return full;
                },
                20));
        } else {
            ASSERT_TRUE(waitUntil([&] { return replay.catches(SIGTERM); }, 20));
        }
        replay.signal(SIGTERM);
        EXPECT_EQ(replay.waitWithin(5), 130) << readFile(dir / "stderr");
        const std::vector<std::string> err = readLines(dir / "stderr");
        ASSERT_EQ(err.size(), 1u) << readFile(dir / "stderr");
        EXPECT_EQ(err[0].rfind("copterReplay: cannot write to " + fifo +
                                   ": signal 15 stopped the run while it waited for ",
                               0),
                  0u)
            << err[0];
        if (readEnd >= 0) close(readEnd);
    }
}

// A second run on the same outputs puts its set in place while the first runs; the first, asked
// to stop, finds its files replaced and puts nothing of its own in place, so that the set stays
// the second run's whole. Once the first replaced both, or, when the two commits met, one each.
TEST(TwoRunsOnOneSet, TheRunThatStartedFirstPutsNothingOverTheOther) {
    const TempDir dir;
    const std::vector<std::string> outputs = {"--results", dir / "results.jsonl", "--truth",
                                              dir / "truth.jsonl", "--no-summary"};
    std::vector<std::string> first = {"--synthetic", "--frames", "100000"};
    first.insert(first.end(), outputs.begin(), outputs.end());
    Replay running(first, dir / "stderr");
    ASSERT_TRUE(waitUntil([&] { return running.catches(SIGINT); }, 20));
    std::vector<std::string> second = {"--synthetic", "--frames", "3"};
    second.insert(second.end(), outputs.begin(), outputs.end());
    const RunResult done = runReplay(second);
    ASSERT_EQ(done.status, 0) << done.err;
    running.signal(SIGINT);
    EXPECT_EQ(running.waitWithin(20), 1);
    const std::string err = readFile(dir / "stderr");
    EXPECT_NE(err.find("after this run started"), std::string::npos) << err;
    EXPECT_NE(err.find("this run put nothing in place"), std::string::npos) << err;
    EXPECT_EQ(readLines(dir / "results.jsonl").size(), 3u);
    EXPECT_EQ(readLines(dir / "truth.jsonl").size(), 3u);
    expectOnly(dir, {"results.jsonl", "truth.jsonl", "stderr"});
}

struct EncoderCase {
    const char* extension;
    cv::Size size;
    cv::Size encoded;
    bool underValgrind;  // a size at which the encoder once overran its buffers
};

// Frames narrower than Motion JPEG takes, odd sizes that 4:2:0 would cut, one pixel: each video
// holds every frame, padded on the right and at the bottom with its last column and row, the
// picture whole in its corner.
// Under valgrind, Motion JPEG once wrote past its buffers below 8 px wide, and a run aborted.
TEST(EncoderSizes, EveryFrameSizeIsWrittenWhole) {
    const bool valgrind =
#ifdef COPTER_REPLAY_SANITIZED
        false;
#else
        std::system("valgrind --version > /dev/null 2>&1") == 0;
#endif
    const EncoderCase cases[] = {
        {".avi", {7, 5}, {8, 6}, true},  {".avi", {7, 8}, {8, 8}, true},
        {".avi", {4, 5}, {8, 6}, true},  {".avi", {2, 8}, {8, 8}, true},
        {".avi", {1, 1}, {8, 2}, false}, {".mp4", {7, 5}, {8, 6}, false},
        {".mkv", {1, 3}, {2, 4}, false}, {".mp4", {641, 481}, {642, 482}, false},
    };
    for (const EncoderCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height) +
                     c.extension);
        const TempDir dir;
        const cv::Scalar colour(40, 160, 220);
        for (int i = 0; i < 3; ++i) {
            cv::imwrite(dir / cv::format("%03d.png", i), cv::Mat(c.size, CV_8UC3, colour));
        }
        const std::string video = dir / (std::string("out") + c.extension);
        std::vector<std::string> args = {"--input", dir / "%03d.png", "--annotated", video,
                                         "--no-summary"};
        const RunResult run =
            c.underValgrind && valgrind
                ? runProgram("valgrind",
                             [&] {
                                 std::vector<std::string> all{"--error-exitcode=99",
                                                              "--leak-check=no", COPTER_REPLAY};
                                 all.insert(all.end(), args.begin(), args.end());
                                 return all;
                             }())
                : runReplay(args);
        EXPECT_EQ(run.status, 0) << run.err;
        cv::VideoCapture check(video, cv::CAP_FFMPEG);
        int frames = 0;
        for (cv::Mat frame; check.read(frame); ++frames) {
            ASSERT_EQ(frame.size(), c.encoded);
            const cv::Scalar corner = cv::mean(frame(cv::Rect(cv::Point(), c.size)));
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(corner[channel], colour[channel], 24) << channel;
            }
        }
        EXPECT_EQ(frames, 3);
    }
}

// A header whose frame rate no video can be written at (one frame in three hours): the run
// writes its video at the usual rate, rather than failing with "no encoder for it".
TEST(FrameRate, AnAbsurdHeaderRateStillGivesAVideo) {
    const TempDir dir;
    {
        cv::VideoWriter writer(dir / "in.avi", cv::CAP_FFMPEG,
                               cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(64, 48));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 3; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i, 0, 0)));
    }
    // The stream header's scale and rate: 1 frame per 10000 s.
    std::string avi = readFile(dir / "in.avi");
    const std::size_t stream = avi.find("strh");
    ASSERT_NE(stream, std::string::npos);
    avi.replace(stream + 8 + 20, 8, std::string("\x10\x27\0\0\x01\0\0\0", 8));
    writeFile(dir / "in.avi", avi);
    ASSERT_LT(cv::VideoCapture(dir / "in.avi", cv::CAP_FFMPEG).get(cv::CAP_PROP_FPS), 0.001);
    const RunResult run =
        runReplay({"--input", dir / "in.avi", "--annotated", dir / "out.avi", "--no-summary"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(cv::VideoCapture(dir / "out.avi", cv::CAP_FFMPEG).get(cv::CAP_PROP_FRAME_COUNT), 3);
}

}  // namespace
