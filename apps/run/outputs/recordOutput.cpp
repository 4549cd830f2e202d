#include "outputs/recordOutput.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "sources/recordedTimes.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

// Matroska's time base, which its muxer imposes whatever it is given.
constexpr AVRational kMilliseconds{1, 1000};
// FFV1 version 3: its slices are encoded in parallel and carry their own CRCs.
constexpr int kFfv1Level = 3;
// Enough slices for every core to take some: fewer leave cores idle, for 0.4 % less size.
constexpr int kSlices = 24;

bool endsInMkv(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".mkv";
}

std::string timesTag(const std::optional<double>& frameRate) {
    if (!frameRate) return kPresentationTimes;
    char text[64];
    std::snprintf(text, sizeof text, "%s%.17g", kFrameRateTimes, *frameRate);
    return text;
}

}  // namespace

void checkRecordPath(const std::string& path) {
    if (!endsInMkv(path)) {
        throw std::invalid_argument("--record " + path +
                                    ": a recording is written as FFV1 in Matroska and must end "
                                    "in .mkv");
    }
}

struct RecordOutput::Encoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~Encoder() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

RecordOutput::RecordOutput(const std::string& path, std::optional<double> frameRate)
    : path_(path), frameRate_(frameRate) {
    const OutputTarget target = resolveOutput(path_);
    if (target.exists && !target.regular) {
        throw OutputFailure("cannot write the recording " + path_ +
                            ": it is not a regular file, and a recording is written whole");
    }
    file_ = std::make_unique<AtomicFile>(target, ".mkv");
}

RecordOutput::~RecordOutput() = default;

void RecordOutput::fail(const std::string& why) const {
    throw OutputFailure("cannot write the recording " + path_ + ": " + why);
}

void RecordOutput::check(int status, const char* what) const {
    if (status >= 0) return;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(status, text, sizeof text);
    fail(std::string(what) + ": " + text);
}

void RecordOutput::open(const cv::Size& size) {
    encoder_ = std::make_unique<Encoder>();
    Encoder& e = *encoder_;
    const std::string url = "file:" + file_->temporary();
    check(avformat_alloc_output_context2(&e.format, nullptr, "matroska", url.c_str()),
          "no Matroska muxer");
    const AVCodec* ffv1 = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (ffv1 == nullptr) fail("FFmpeg has no FFV1 encoder");
    e.stream = avformat_new_stream(e.format, nullptr);
    e.codec = avcodec_alloc_context3(ffv1);
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.stream || !e.codec || !e.frame || !e.packet) fail("out of memory");
    e.codec->width = size.width;
    e.codec->height = size.height;
    e.codec->pix_fmt = AV_PIX_FMT_BGR0;
    e.codec->time_base = kMilliseconds;
    e.codec->level = kFfv1Level;
    e.codec->thread_count = 0;
    e.codec->slices = kSlices;
    if (e.format->oformat->flags & AVFMT_GLOBALHEADER) {
        e.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    check(avcodec_open2(e.codec, ffv1, nullptr), "cannot open the FFV1 encoder");
    check(avcodec_parameters_from_context(e.stream->codecpar, e.codec), "the stream");
    e.stream->time_base = kMilliseconds;
    if (frameRate_) e.stream->avg_frame_rate = av_d2q(*frameRate_, 1 << 20);
    av_dict_set(&e.stream->metadata, kFrameTimesTag, timesTag(frameRate_).c_str(), 0);
    check(avio_open(&e.format->pb, url.c_str(), AVIO_FLAG_WRITE), "cannot open it");
    check(avformat_write_header(e.format, nullptr), "cannot write its header");
    e.frame->format = AV_PIX_FMT_BGR0;
    e.frame->width = size.width;
    e.frame->height = size.height;
    check(av_frame_get_buffer(e.frame, 0), "out of memory");
    size_ = size;
}

void RecordOutput::write(const cv::Mat& frame, double time) {
    if (frame.type() != CV_8UC3) fail("a frame is not 8-bit BGR");
    if (!encoder_) open(frame.size());
    if (frame.size() != size_) {
        fail("a frame of " + std::to_string(frame.cols) + "x" + std::to_string(frame.rows) +
             " follows frames of " + std::to_string(size_.width) + "x" +
             std::to_string(size_.height));
    }
    const long long pts = std::llround(time * 1000.0);
    if (written_ > 0 && pts <= lastPts_) {
        fail("frames " + std::to_string(written_ - 1) + " and " + std::to_string(written_) +
             " are less than a millisecond apart, and Matroska keeps times to the millisecond");
    }
    Encoder& e = *encoder_;
    check(av_frame_make_writable(e.frame), "out of memory");
    // The alpha byte that cvtColor fills is no part of bgr0, which FFV1 codes as three planes.
    cv::Mat packed(size_, CV_8UC4, e.frame->data[0],
                   static_cast<std::size_t>(e.frame->linesize[0]));
    cv::cvtColor(frame, packed, cv::COLOR_BGR2BGRA);
    e.frame->pts = pts;
    check(avcodec_send_frame(e.codec, e.frame), "cannot encode a frame");
    writePackets();
    lastPts_ = pts;
    ++written_;
}

void RecordOutput::writePackets() {
    Encoder& e = *encoder_;
    for (;;) {
        const int status = avcodec_receive_packet(e.codec, e.packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        check(status, "cannot encode a frame");
        av_packet_rescale_ts(e.packet, e.codec->time_base, e.stream->time_base);
        e.packet->stream_index = e.stream->index;
        check(av_interleaved_write_frame(e.format, e.packet), "cannot write a frame");
        // The muxer's own writes keep their failure in the context: a full disk shows here.
        check(e.format->pb->error, "cannot write a frame");
    }
}

void RecordOutput::prepare() {
    if (prepared_ || !encoder_) return;
    Encoder& e = *encoder_;
    check(avcodec_send_frame(e.codec, nullptr), "cannot encode the last frames");
    writePackets();
    check(av_write_trailer(e.format), "cannot complete it");
    check(e.format->pb->error, "cannot complete it");
    check(avio_closep(&e.format->pb), "cannot complete it");
    encoder_.reset();
    file_->finish();
    prepared_ = true;
}

void RecordOutput::commit(Replacement& replacement) {
    prepare();
    if (written_ > 0) file_->commit(replacement);
}
