#include "sources/libavVideo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testSupport.h"

namespace {

// More frames than a decoder on frame threads holds back on most machines.
constexpr int kFrames = 40;

// A frame with colour in every chroma sample: a gradient under moving discs of several colours.
cv::Mat drawnFrame(cv::Size size, int index) {
    cv::Mat frame(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            frame.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(3 * x + index), uchar(5 * y), uchar(x * y));
        }
    }
    cv::circle(frame, {8 + 3 * index, size.height / 2}, 6, cv::Scalar(255, 40, 0), cv::FILLED);
    cv::circle(frame, {size.width - 10 - 2 * index, 12}, 5, cv::Scalar(0, 30, 250), cv::FILLED);
    return frame;
}

// The drawn frames encoded by ffmpeg with `args` into `path`.
void encode(const TempDir& dir, cv::Size size, const std::vector<std::string>& args,
            const std::string& path) {
    const std::string raw = dir / "frames.bgr";
    std::ofstream out(raw, std::ios::binary);
    for (int i = 0; i < kFrames; ++i) {
        const cv::Mat frame = drawnFrame(size, i);
        out.write(reinterpret_cast<const char*>(frame.data), std::streamsize(frame.total() * 3));
    }
    out.close();
    std::vector<std::string> command = {
        "-loglevel", "error",    "-y",
        "-f",        "rawvideo", "-pix_fmt",
        "bgr24",     "-s",       std::to_string(size.width) + "x" + std::to_string(size.height),
        "-r",        "25",       "-i",
        raw};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(path);
    const RunResult ffmpeg = runProgram("ffmpeg", command);
    ASSERT_EQ(ffmpeg.status, 0) << ffmpeg.err;
}

enum class Damage { None, CutShort, Garbled };

// The file cut off in the middle of a frame, or a run of bytes in its middle overwritten.
void damage(const std::string& path, Damage how) {
    if (how == Damage::None) return;
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (how == Damage::CutShort) {
        file.close();
        ASSERT_EQ(truncate(path.c_str(), size * 6 / 10), 0);
        return;
    }
    file.seekp(size / 2);
    const std::string garbage(64, '\xff');
    file.write(garbage.data(), std::streamsize(garbage.size()));
}

struct Format {
    const char* name;
    cv::Size size;
    const char* file;
    std::vector<std::string> args;
    // Each frame comes in the buffer of the packet that held it, not a copy.
    bool inPacket;
    Damage damaged = Damage::None;
};

class LibavVideoTest : public ::testing::TestWithParam<Format> {};

// Every frame, its position and the stream's figures as OpenCV's own reader gives them, and the
// first frame again after going back to it.
TEST_P(LibavVideoTest, ReadsAsOpenCvReads) {
    const Format& format = GetParam();
    TempDir dir;
    const std::string path = dir / format.file;
    ASSERT_NO_FATAL_FAILURE(encode(dir, format.size, format.args, path));
    ASSERT_NO_FATAL_FAILURE(damage(path, format.damaged));
    std::unique_ptr<LibavVideo> video = LibavVideo::open(path);
    ASSERT_TRUE(video);
    cv::VideoCapture opencv(path, cv::CAP_FFMPEG);
    ASSERT_TRUE(opencv.isOpened());
    EXPECT_EQ(video->get(cv::CAP_PROP_FPS), opencv.get(cv::CAP_PROP_FPS));
    EXPECT_EQ(video->get(cv::CAP_PROP_FRAME_COUNT), opencv.get(cv::CAP_PROP_FRAME_COUNT));
    cv::Mat ours, theirs, first;
    int frames = 0;
    for (;; ++frames) {
        const bool read = video->read(ours);
        ASSERT_EQ(read, opencv.read(theirs)) << "frame " << frames;
        if (!read) break;
        ASSERT_EQ(ours.size(), theirs.size());
        ASSERT_EQ(ours.type(), CV_8UC3);
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0) << "frame " << frames;
        EXPECT_EQ(video->get(cv::CAP_PROP_POS_MSEC), opencv.get(cv::CAP_PROP_POS_MSEC));
        EXPECT_EQ(video->get(cv::CAP_PROP_POS_FRAMES), opencv.get(cv::CAP_PROP_POS_FRAMES));
        EXPECT_EQ(ours.u->currAllocator != cv::Mat::getDefaultAllocator(), format.inPacket);
        if (frames == 0) first = ours.clone();
    }
    if (format.damaged == Damage::None) {
        EXPECT_EQ(frames, kFrames);
    } else if (format.damaged == Damage::CutShort) {
        EXPECT_LT(frames, kFrames);
    }
    ASSERT_TRUE(video->set(cv::CAP_PROP_POS_FRAMES, 0));
    ASSERT_TRUE(video->read(ours));
    EXPECT_EQ(cv::norm(ours, first, cv::NORM_INF), 0);
    EXPECT_EQ(video->get(cv::CAP_PROP_POS_FRAMES), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LibavVideoTest,
    ::testing::Values(
        Format{"RawNut", {64, 48}, "v.nut", {"-c:v", "rawvideo"}, true},
        // Rows bottom-up: decoded, at a width converted apart and copied.
        Format{"RawAvi", {62, 46}, "v.avi", {"-c:v", "rawvideo"}, false},
        Format{"MotionJpeg", {64, 48}, "v.avi", {"-c:v", "mjpeg", "-q:v", "3"}, false},
        Format{"MotionJpegOddSize", {66, 50}, "v.mkv", {"-c:v", "mjpeg"}, false},
        Format{"Ffv1Bgr0", {64, 48}, "v.mkv", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, false},
        // Frames held back by the decoder: the last ones, given out after the last packet,
        // without a time.
        Format{"H264",
               {96, 64},
               "v.mp4",
               {"-c:v", "libx264", "-bf", "0", "-pix_fmt", "yuv420p"},
               false},
        Format{"H264BFrames", {96, 64}, "v.mkv", {"-c:v", "libx264", "-bf", "3"}, false},
        // Coded wider than shown: converted at the coded width, as OpenCV does.
        Format{"H264OddSize", {90, 62}, "v.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, false},
        Format{"H264Bt709",
               {96, 64},
               "v.mp4",
               {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_range",
                "tv"},
               false},
        Format{"H264CutShort",
               {96, 64},
               "v.mp4",
               {"-c:v", "libx264", "-movflags", "+faststart"},
               false,
               Damage::CutShort},
        // Damaged files end, or skip frames, where OpenCV's reader does.
        Format{"RawNutCutShort", {64, 48}, "v.nut", {"-c:v", "rawvideo"}, true, Damage::CutShort},
        Format{"MotionJpegGarbled", {64, 48}, "v.avi", {"-c:v", "mjpeg"}, false, Damage::Garbled},
        Format{"Ffv1CutShort", {64, 48}, "v.mkv", {"-c:v", "ffv1"}, false, Damage::CutShort}),
    [](const auto& info) { return std::string(info.param.name); });

// What is no regular file or holds no video is left to OpenCV's reader.
TEST(LibavVideo, LeavesToOpenCvWhatItDoesNotRead) {
    TempDir dir;
    EXPECT_FALSE(LibavVideo::open(dir.path()));
    EXPECT_FALSE(LibavVideo::open(dir / "missing.mp4"));
    std::ofstream(dir / "text.mp4") << "no video here\n";
    EXPECT_FALSE(LibavVideo::open(dir / "text.mp4"));
}

// A frame held in its packet lives as long as any Mat that shares it, and is the frame's own to
// draw on.
TEST(LibavVideo, PacketFrameOutlivesTheReader) {
    TempDir dir;
    const std::string path = dir / "v.nut";
    ASSERT_NO_FATAL_FAILURE(encode(dir, {64, 48}, {"-c:v", "rawvideo"}, path));
    cv::Mat kept;
    {
        std::unique_ptr<LibavVideo> video = LibavVideo::open(path);
        ASSERT_TRUE(video);
        cv::Mat frame;
        ASSERT_TRUE(video->read(frame));
        kept = frame;
        ASSERT_TRUE(video->read(frame));
    }
    EXPECT_EQ(cv::norm(kept, drawnFrame({64, 48}, 0), cv::NORM_INF), 0);
    cv::circle(kept, {20, 20}, 5, cv::Scalar(1, 2, 3), cv::FILLED);
    EXPECT_EQ(kept.at<cv::Vec3b>(20, 20), cv::Vec3b(1, 2, 3));
    // A Mat made anew over it is an ordinary one.
    kept.create(10, 10, CV_8UC3);
    EXPECT_EQ(kept.u->currAllocator, cv::Mat::getDefaultAllocator());
}

// The pages of mapped files resident in the process, in bytes.
long residentFileBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("RssFile:", 0) == 0) return std::stol(line.substr(8)) * 1024;
    }
    return -1;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether `frame`'s pixels lie in a mapping of the file at `path`, as the process's maps say.
bool inMappedFile(const cv::Mat& frame, const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    const auto at = reinterpret_cast<std::uintptr_t>(frame.data);
    for (std::string line; std::getline(maps, line);) {
        if (line.size() < path.size() || line.compare(line.size() - path.size(), path.size(), path))
            continue;
        std::istringstream range(line);
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        char dash = 0;
        range >> std::hex >> from >> dash >> to;
        if (at >= from && at + frame.total() * frame.elemSize() <= to) return true;
    }
    return false;
}

// Raw NUT frames wider than FFmpeg's buffer, which only then reads straight into a packet, and
// more of them than FFmpeg reads ahead while it opens the file.
const cv::Size kWide(640, 480);

// Asked for frames in place, a raw NUT file's frames are its own bytes, mapped, after the first
// few that FFmpeg read as it opened it: the frames and their positions are OpenCV's, and drawing
// on one changes neither the file nor the frame read again.
TEST(LibavVideoInPlace, FramesAreTheFilesBytes) {
    TempDir dir;
    const std::string path = dir / "v.nut";
    ASSERT_NO_FATAL_FAILURE(encode(dir, kWide, {"-c:v", "rawvideo"}, path));
    const std::string before = fileBytes(path);
    std::unique_ptr<LibavVideo> video = LibavVideo::open(path, {true});
    ASSERT_TRUE(video);
    cv::VideoCapture opencv(path, cv::CAP_FFMPEG);
    cv::Mat ours, theirs;
    int frames = 0;
    int inPlace = 0;
    for (; video->read(ours); ++frames) {
        ASSERT_TRUE(opencv.read(theirs));
        EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0) << "frame " << frames;
        EXPECT_EQ(video->get(cv::CAP_PROP_POS_MSEC), opencv.get(cv::CAP_PROP_POS_MSEC));
        inPlace += inMappedFile(ours, path);
        cv::circle(ours, {40, 40}, 30, cv::Scalar(1, 2, 3), cv::FILLED);
    }
    EXPECT_EQ(frames, kFrames);
    EXPECT_GE(inPlace, kFrames / 2);
    EXPECT_FALSE(opencv.read(theirs));
    ASSERT_TRUE(video->set(cv::CAP_PROP_POS_FRAMES, 0));
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(video->read(ours));
        EXPECT_EQ(cv::norm(ours, drawnFrame(kWide, i), cv::NORM_INF), 0) << "frame " << i;
    }
    ours.release();
    video.reset();
    EXPECT_EQ(fileBytes(path), before);
    // Not asked, the frames are read.
    video = LibavVideo::open(path);
    ASSERT_TRUE(video->read(ours));
    EXPECT_FALSE(inMappedFile(ours, path));
}

// A frame drawn on keeps its pixels while the frame after it, which shares a page with it, goes;
// and the pages of frames given up leave the process, so that reading a long file whole takes no
// more memory than a few frames.
TEST(LibavVideoInPlace, FramesGiveTheirPagesBack) {
    TempDir dir;
    const std::string path = dir / "v.nut";
    ASSERT_NO_FATAL_FAILURE(encode(dir, kWide, {"-c:v", "rawvideo"}, path));
    std::unique_ptr<LibavVideo> video = LibavVideo::open(path, {true});
    ASSERT_TRUE(video);
    cv::Mat first, second;
    do {
        ASSERT_TRUE(video->read(first));
    } while (!inMappedFile(first, path));
    ASSERT_TRUE(video->read(second));
    ASSERT_TRUE(inMappedFile(second, path));
    const cv::Rect lastRow(0, kWide.height - 1, kWide.width, 1);
    first(lastRow).setTo(cv::Scalar(7, 8, 9));
    second.release();
    const cv::Mat drawn(1, kWide.width, CV_8UC3, cv::Scalar(7, 8, 9));
    EXPECT_EQ(cv::norm(first(lastRow), drawn, cv::NORM_INF), 0);
    first.release();

    // Frames read and given up, once what reading brings in (code, buffers) is in.
    cv::Mat frame;
    double sum = 0;
    const auto readFrames = [&](int count) {
        for (int i = 0; i < count && video->read(frame); ++i) sum += cv::sum(frame)[0];
        frame.release();
    };
    readFrames(4);
    const long start = residentFileBytes();
    readFrames(kFrames);
    EXPECT_GT(sum, 0);
    EXPECT_LT(residentFileBytes() - start, 4 * long(kWide.area()) * 3);
}

}  // namespace
