#include "outputs/videoEncoder.h"

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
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

}  // namespace

// The muxer, the encoder, and the conversion of BGR frames to the encoder's 4:2:0 frames.
struct VideoEncoder::H264 {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    SwsContext* convert = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::int64_t frames = 0;
    // What the encoder or the muxer failed with last.
    std::string problem;

    ~H264() {
        sws_freeContext(convert);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
    }

    std::string open(const std::string& path, double fps, cv::Size size);
    std::string openCodec(double fps, cv::Size size);
    std::string openConversion(cv::Size size);
    // Sends a frame, or with none the end of the frames, and writes the packets that come out.
    bool encode(AVFrame* input);
    bool write(const cv::Mat& bgr);
    bool finish();
};

std::string VideoEncoder::H264::open(const std::string& path, double fps, cv::Size size) {
    // The program says what went wrong in one line of its own.
    av_log_set_level(AV_LOG_QUIET);
    int error = avformat_alloc_output_context2(&format, nullptr, nullptr, path.c_str());
    if (error < 0) return errorText(error);
    const std::string codecProblem = openCodec(fps, size);
    if (!codecProblem.empty()) return codecProblem;
    const std::string conversionProblem = openConversion(size);
    if (!conversionProblem.empty()) return conversionProblem;
    stream = avformat_new_stream(format, nullptr);
    if (!stream) return "no stream";
    stream->time_base = codec->time_base;
    error = avcodec_parameters_from_context(stream->codecpar, codec);
    if (error >= 0) error = avio_open(&format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (error >= 0) error = avformat_write_header(format, nullptr);
    return error < 0 ? errorText(error) : "";
}

std::string VideoEncoder::H264::openCodec(double fps, cv::Size size) {
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!encoder) return "FFmpeg has no H.264 encoder";
    codec = avcodec_alloc_context3(encoder);
    if (!codec) return "no encoder context";
    codec->width = size.width;
    codec->height = size.height;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    const AVRational rate = av_d2q(fps, 1000000);
    codec->framerate = rate;
    codec->time_base = av_inv_q(rate);
    // All the processor's threads.
    codec->thread_count = 0;
    if (format->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kPreset, 0);
    const int error = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    return error < 0 ? errorText(error) : "";
}

std::string VideoEncoder::H264::openConversion(cv::Size size) {
    convert = sws_alloc_context();
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!convert || !frame || !packet) return "out of memory";
    av_opt_set_int(convert, "srcw", size.width, 0);
    av_opt_set_int(convert, "srch", size.height, 0);
    av_opt_set_int(convert, "src_format", AV_PIX_FMT_BGR24, 0);
    av_opt_set_int(convert, "dstw", size.width, 0);
    av_opt_set_int(convert, "dsth", size.height, 0);
    av_opt_set_int(convert, "dst_format", AV_PIX_FMT_YUV420P, 0);
    av_opt_set_int(convert, "sws_flags", SWS_BICUBIC, 0);
    int error = sws_init_context(convert, nullptr, nullptr);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width;
    frame->height = size.height;
    if (error >= 0) error = av_frame_get_buffer(frame, 0);
    return error < 0 ? errorText(error) : "";
}

bool VideoEncoder::H264::encode(AVFrame* input) {
    int status = avcodec_send_frame(codec, input);
    while (status >= 0) {
        status = avcodec_receive_packet(codec, packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
        if (status < 0) break;
        // Every frame lasts one frame's time, the last one too, so that the video's length counts
        // all of them.
        packet->duration = 1;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        status = av_interleaved_write_frame(format, packet);
    }
    problem = errorText(status);
    return false;
}

bool VideoEncoder::H264::write(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 && bgr.cols == codec->width && bgr.rows == codec->height);
    // The encoder may still hold the previous frame's buffers.
    const int writable = av_frame_make_writable(frame);
    if (writable < 0) {
        problem = errorText(writable);
        return false;
    }
    const std::uint8_t* const source[] = {bgr.data};
    const int sourceStep[] = {static_cast<int>(bgr.step)};
    sws_scale(convert, source, sourceStep, 0, bgr.rows, frame->data, frame->linesize);
    frame->pts = frames++;
    return encode(frame);
}

bool VideoEncoder::H264::finish() {
    const bool encoded = encode(nullptr);
    return av_write_trailer(format) >= 0 && encoded && avio_closep(&format->pb) >= 0;
}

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
