/*
 * Encodes five small drawn frames through LibavStream into a Matroska file, then reads it back
 * twice: through libavformat for the tag, frame rate and packet times, and through OpenCV for the
 * pixels. The settings come from one helper, and the second test spoils them, or the path, to see
 * which step open() reports. A stream is used in a fixed order: open, then for each frame make it
 * writable, fill it and encode it, then finish. The file is read only after that.
 */
#include "outputs/libavStream.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "testSupport.h"

namespace {

const cv::Size kSize(64, 48);

LibavEncoding ffv1() {
    LibavEncoding encoding;
    encoding.muxer = "matroska";
    encoding.codec = AV_CODEC_ID_FFV1;
    // BGR0 is four bytes a pixel with the last unused, so the lossless codec keeps the BGR values
    // exactly, with no rounding through YUV.
    encoding.pixelFormat = AV_PIX_FMT_BGR0;
    encoding.width = kSize.width;
    encoding.height = kSize.height;
    encoding.configure = [](AVCodecContext& codec) { codec.level = 3; };
    encoding.frameRate = AVRational{25, 1};
    encoding.tags = {{"WHAT", "circles"}};
    return encoding;
}

cv::Mat circleFrame(int index) {
    cv::Mat frame(kSize, CV_8UC3, cv::Scalar(20, 40, 60));
    // Position and green both follow the index, so a repeated or swapped frame shows: index 4 puts
    // the centre at x = 42 with green 120, still inside the 64 columns.
    cv::circle(frame, {10 + 8 * index, 24}, 6, cv::Scalar(255, 30 * index, 0), cv::FILLED);
    return frame;
}

void writeFrame(LibavStream& stream, const cv::Mat& bgr, std::int64_t pts) {
    ASSERT_TRUE(stream.makeWritable().ok);
    AVFrame& frame = stream.frame();
    // A view on the AVFrame's own memory, with its row stride, which may exceed 64 * 4 bytes. Size
    // and type already match what cvtColor writes, so it fills this memory instead of allocating
    // another.
    cv::Mat packed(kSize, CV_8UC4, frame.data[0], static_cast<std::size_t>(frame.linesize[0]));
    cv::cvtColor(bgr, packed, cv::COLOR_BGR2BGRA);
    const LibavStatus status = stream.encode(pts);
    ASSERT_TRUE(status.ok) << status.cause;
}

struct ReadBack {
    std::string tag;
    AVRational frameRate{0, 0};
    std::vector<std::int64_t> pts;
};

// The stream as the demuxer reads it: its tag, its frame rate and its packets' times in ms.
ReadBack demux(const std::string& path) {
    ReadBack back;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return back;
    avformat_find_stream_info(format, nullptr);
    const AVStream* stream = format->streams[0];
    const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "WHAT", nullptr, 0);
    if (tag != nullptr) back.tag = tag->value;
    back.frameRate = stream->avg_frame_rate;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        // Rescaled so that the result does not depend on the muxer's time base: 8550 at 1/90000
        // would give 95.
        back.pts.push_back(av_rescale_q(packet->pts, stream->time_base, {1, 1000}));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return back;
}

}  // namespace

TEST(LibavStream, WritesFramesLosslesslyAtTheirTimesWithTheStreamsSettings) {
    TempDir dir;
    const std::string path = dir / "circles.mkv";
    // Uneven on purpose: times counted from the frame rate would be 0, 40, 80, 120, 160.
    const std::vector<std::int64_t> times{0, 40, 95, 130, 200};
    {
        // The inner scope destroys the stream before the file is read.
        LibavStream stream;
        const LibavStatus opened = stream.open(path, ffv1());
        ASSERT_TRUE(opened.ok) << opened.cause;
        for (std::size_t i = 0; i < times.size(); ++i) {
            writeFrame(stream, circleFrame(static_cast<int>(i)), times[i]);
        }
        ASSERT_TRUE(stream.finish().ok);
    }
    const ReadBack back = demux(path);
    EXPECT_EQ(back.tag, "circles");
    EXPECT_EQ(back.frameRate.num, 25);
    EXPECT_EQ(back.frameRate.den, 1);
    EXPECT_EQ(back.pts, times);
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    for (std::size_t i = 0; i < times.size(); ++i) {
        cv::Mat frame;
        ASSERT_TRUE(capture.read(frame)) << "frame " << i;
        EXPECT_EQ(cv::norm(frame, circleFrame(static_cast<int>(i)), cv::NORM_INF), 0) << i;
    }
}

TEST(LibavStream, GivesTheStepThatFailedWithFfmpegsCause) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string path;
        LibavEncoding encoding;
        LibavStep step;
        bool ffmpegCause;
    };
    LibavEncoding unknownMuxer = ffv1();
    unknownMuxer.muxer = "no such muxer";
    LibavEncoding noEncoder = ffv1();
    noEncoder.codec = AV_CODEC_ID_NONE;
    noEncoder.encoderName = "no such encoder";
    // FFV1 codes no 4:2:0 with its chroma interleaved.
    LibavEncoding unsupportedFormat = ffv1();
    unsupportedFormat.pixelFormat = AV_PIX_FMT_NV12;
    const std::vector<Case> cases{
        {"unknown muxer", dir / "a.mkv", unknownMuxer, LibavStep::Muxer, true},
        {"no encoder", dir / "b.mkv", noEncoder, LibavStep::NoEncoder, false},
        {"unsupported format", dir / "c.mkv", unsupportedFormat, LibavStep::OpenEncoder, true},
        {"missing directory", dir / "none/d.mkv", ffv1(), LibavStep::OpenFile, true},
    };
    for (const Case& c : cases) {
        LibavStream stream;
        const LibavStatus status = stream.open(c.path, c.encoding);
        EXPECT_FALSE(status.ok) << c.name;
        EXPECT_EQ(status.step, c.step) << c.name;
        // Checks both ways: a cause must be there where FFmpeg gives one and empty where it does
        // not.
        EXPECT_EQ(!status.cause.empty(), c.ffmpegCause) << c.name << ": " << status.cause;
    }
}
