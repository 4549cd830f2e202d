#include "outputs/videoEncoder.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "testSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

const cv::Size kSize(160, 96);

struct Disc {
    cv::Point centre;
    cv::Scalar colour;  // BGR
};

const std::vector<Disc> kDiscs{{{24, 26}, {0, 0, 255}},     {{64, 26}, {0, 255, 0}},
                               {{104, 26}, {255, 0, 0}},    {{24, 70}, {0, 200, 255}},
                               {{64, 70}, {230, 230, 230}}, {{104, 70}, {40, 40, 40}}};
constexpr int kRadius = 14;
// A line one pixel wide in an odd column, red on the grey: its colour lasts only where each two
// by two pixels' colour is their mean, not one of the four.
constexpr int kLineColumn = 141;

cv::Mat drawnFrame(int index) {
    cv::Mat frame(kSize, CV_8UC3, cv::Scalar(110, 110, 110));
    for (const Disc& disc : kDiscs) {
        cv::circle(frame, disc.centre + cv::Point(index, 0), kRadius, disc.colour, cv::FILLED);
    }
    cv::line(frame, {kLineColumn, 4}, {kLineColumn, kSize.height - 5}, cv::Scalar(0, 0, 255));
    return frame;
}

// The colour tags the stream carries, as a player reads them.
struct Tags {
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
};

Tags readTags(const std::string& path) {
    Tags tags;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return tags;
    if (avformat_find_stream_info(format, nullptr) >= 0 && format->nb_streams == 1) {
        tags.space = format->streams[0]->codecpar->color_space;
        tags.range = format->streams[0]->codecpar->color_range;
    }
    avformat_close_input(&format);
    return tags;
}

}  // namespace

// Every frame comes back at its size, close to what was drawn, each colour where it was drawn
// (not swapped, not shifted, nor lost on a thin line), and the stream says how its colours were
// made, so that players show them as drawn.
TEST(VideoEncoder, H264FramesComeBackInTheirColours) {
    const TempDir dir;
    const int frames = 6;
    for (const std::string extension : {".mp4", ".mkv"}) {
        SCOPED_TRACE(extension);
        const std::string path = dir / ("flight" + extension);
        {
            VideoEncoder encoder;
            std::string problem;
            ASSERT_TRUE(encoder.open(path, extension, 30, kSize, problem)) << problem;
            for (int i = 0; i < frames; ++i) ASSERT_TRUE(encoder.write(drawnFrame(i), problem));
            ASSERT_TRUE(encoder.release());
        }
        const Tags tags = readTags(path);
        EXPECT_EQ(tags.space, AVCOL_SPC_SMPTE170M);
        EXPECT_EQ(tags.range, AVCOL_RANGE_MPEG);
        cv::VideoCapture video(path, cv::CAP_FFMPEG);
        int read = 0;
        for (cv::Mat frame; video.read(frame); ++read) {
            SCOPED_TRACE("frame " + std::to_string(read));
            ASSERT_EQ(frame.size(), kSize);
            const cv::Mat drawn = drawnFrame(read);
            // 4:2:0 alone leaves 26.6 dB at the edges of these saturated discs.
            EXPECT_GT(cv::PSNR(frame, drawn), 25);
            for (const Disc& disc : kDiscs) {
                const cv::Rect inner(disc.centre + cv::Point(read - 6, -6), cv::Size(12, 12));
                const cv::Scalar mean = cv::mean(frame(inner));
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], disc.colour[c], 6) << c;
            }
            const cv::Scalar line = cv::mean(frame(cv::Rect(kLineColumn, 8, 1, kSize.height - 16)));
            EXPECT_GT(line[2] - line[0], 40) << line;
        }
        EXPECT_EQ(read, frames);
    }
}
