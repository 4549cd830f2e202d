#include "outputs/videoEncoder.h"

#include <cstdint>

#include "outputs/libavStream.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// Several times faster than x264's default preset for a little more bits at the same quality:
// annotated frames are for looking at, not for keeping.
constexpr const char* kPreset = "superfast";

std::string errorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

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

// The stream, and the conversion of BGR frames to the encoder's 4:2:0 frames.
struct VideoEncoder::H264 {
    LibavStream stream;
    SwsContext* convert = nullptr;
    std::int64_t frames = 0;
    cv::Size size;
    // What the encoder or the muxer failed with last.
    std::string problem;

    ~H264() { sws_freeContext(convert); }

    std::string open(const std::string& path, double fps, cv::Size size);
    std::string openConversion();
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
    encoding.configure = [rate](AVCodecContext& codec) { codec.framerate = rate; };
    encoding.options = {{"preset", kPreset}};
    // Every frame lasts one frame's time, the last one too, so that the video's length counts all
    // of them.
    encoding.packetDuration = 1;
    const LibavStatus opened = stream.open(path, encoding);
    if (!opened.ok) return problemText(opened);
    return openConversion();
}

std::string VideoEncoder::H264::openConversion() {
    convert = sws_alloc_context();
    if (!convert) return "out of memory";
    av_opt_set_int(convert, "srcw", size.width, 0);
    av_opt_set_int(convert, "srch", size.height, 0);
    av_opt_set_int(convert, "src_format", AV_PIX_FMT_BGR24, 0);
    av_opt_set_int(convert, "dstw", size.width, 0);
    av_opt_set_int(convert, "dsth", size.height, 0);
    av_opt_set_int(convert, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(convert, "sws_flags", SWS_BICUBIC, 0);
    const int error = sws_init_context(convert, nullptr, nullptr);
    return error < 0 ? errorText(error) : "";
}

bool VideoEncoder::H264::succeeded(const LibavStatus& status) {
    if (!status.ok) problem = problemText(status);
    return status.ok;
}

bool VideoEncoder::H264::write(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 && bgr.size() == size);
    if (!succeeded(stream.makeWritable())) return false;
    AVFrame& frame = stream.frame();
    const std::uint8_t* const source[] = {bgr.data};
    const int sourceStep[] = {static_cast<int>(bgr.step)};
    sws_scale(convert, source, sourceStep, 0, bgr.rows, frame.data, frame.linesize);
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
