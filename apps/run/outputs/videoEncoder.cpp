#include "outputs/videoEncoder.h"

#include <libyuv/convert.h>

#include <cstdint>

#include "options/processors.h"
#include "outputs/libavStream.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// About four times faster than x264's superfast preset: annotated frames are for looking at, not
// for keeping.
constexpr const char* kPreset = "ultrafast";
// A constant quantizer rather than x264's constant rate factor of the same number: about as many
// bits at the same quality, without the half-size copy of each frame that weighing it takes, a
// third of what x264 does here.
constexpr const char* kQuantizer = "23";

// FFmpeg's own words where it has them.
std::string problemText(const LibavStatus& status) {
    if (!status.cause.empty()) return status.cause;
    switch (status.step) {
        case LibavStep::NoEncoder:
            return "FFmpeg has no H.264 encoder";
        case LibavStep::EncoderContext:
            return "no encoder context";
        case LibavStep::Stream:
            return "no stream";
        default:
            return "out of memory";
    }
}

}  // namespace

// The stream, whose 4:2:0 frames BGR frames are converted into.
struct VideoEncoder::H264 {
    LibavStream stream;
    std::int64_t frames = 0;
    cv::Size size;
    // What the encoder or the muxer failed with last.
    std::string problem;

    std::string open(const std::string& path, double fps, cv::Size size);
    // False with the cause in `problem` unless `status` is.
    bool succeeded(const LibavStatus& status);
    bool write(const cv::Mat& bgr);
    bool finish();
};

std::string VideoEncoder::H264::open(const std::string& path, double fps, cv::Size frameSize) {
    // The program says what went wrong in one line of its own.
    av_log_set_level(AV_LOG_QUIET);
    size = frameSize;
    LibavEncoding encoding;
    encoding.encoderName = "libx264";
    encoding.codec = AV_CODEC_ID_H264;
    encoding.pixelFormat = AV_PIX_FMT_YUV420P;
    encoding.width = size.width;
    encoding.height = size.height;
    const AVRational rate = av_d2q(fps, 1000000);
    encoding.timeBase = av_inv_q(rate);
    encoding.configure = [rate](AVCodecContext& codec) {
        codec.framerate = rate;
        // x264 with a thread for each of the machine's processors, when the process is held to
        // fewer, spends its time switching between them; 0 is x264's own count.
        codec.thread_count = allowedProcessors();
        // What libyuv's I420 is, so that players show the colours drawn: BT.601's matrix, video
        // range, the colour of each two by two pixels their mean.
        codec.colorspace = AVCOL_SPC_SMPTE170M;
        codec.color_range = AVCOL_RANGE_MPEG;
        codec.chroma_sample_location = AVCHROMA_LOC_CENTER;
    };
    encoding.options = {{"preset", kPreset}, {"qp", kQuantizer}};
    // Every frame lasts one frame's time, the last one too, so that the video's length counts all
    // of them.
    encoding.packetDuration = 1;
    const LibavStatus opened = stream.open(path, encoding);
    return opened.ok ? "" : problemText(opened);
}

bool VideoEncoder::H264::succeeded(const LibavStatus& status) {
    if (!status.ok) problem = problemText(status);
    return status.ok;
}

bool VideoEncoder::H264::write(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 && bgr.size() == size);
    if (!succeeded(stream.makeWritable())) return false;
    // libyuv's RGB24 is OpenCV's BGR byte order.
    AVFrame& frame = stream.frame();
    libyuv::RGB24ToI420(bgr.data, static_cast<int>(bgr.step), frame.data[0], frame.linesize[0],
                        frame.data[1], frame.linesize[1], frame.data[2], frame.linesize[2],
                        bgr.cols, bgr.rows);
    return succeeded(stream.encode(frames++));
}

bool VideoEncoder::H264::finish() { return stream.finish().ok; }

VideoEncoder::VideoEncoder() = default;

VideoEncoder::~VideoEncoder() { release(); }

bool VideoEncoder::open(const std::string& path, const std::string& extension, double fps,
                        cv::Size size, std::string& problem) {
    release();
    if (extension == ".avi") {
        return mjpeg_.open(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                           size);
    }
    h264_ = std::make_unique<H264>();
    problem = h264_->open(path, fps, size);
    if (problem.empty()) return true;
    h264_.reset();
    return false;
}

bool VideoEncoder::isOpened() const { return h264_ || mjpeg_.isOpened(); }

bool VideoEncoder::write(const cv::Mat& frame, std::string& problem) {
    if (!h264_) {
        mjpeg_.write(frame);
        return true;
    }
    if (h264_->write(frame)) return true;
    problem = h264_->problem;
    return false;
}

bool VideoEncoder::release() {
    mjpeg_.release();
    if (!h264_) return true;
    const bool finished = h264_->finish();
    h264_.reset();
    return finished;
}
