/*
 * Feeds frames to an FFmpeg encoder and muxes the packets that come out into a file. After one
 * successful open, the caller runs makeWritable, fills frame() and calls encode for each picture,
 * then calls finish once. The FFmpeg objects sit in Contexts, so a step that fails just returns
 * its status and leaves the freeing to the destructor.
 */
#include "outputs/libavStream.h"

#include <cerrno>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace {

LibavStatus failed(LibavStep step, int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return {false, step, text};
}

LibavStatus failed(LibavStep step) { return {false, step, ""}; }

const AVCodec* findEncoder(const LibavEncoding& encoding) {
    const AVCodec* encoder = nullptr;
    if (!encoding.encoderName.empty()) {
        encoder = avcodec_find_encoder_by_name(encoding.encoderName.c_str());
    }
    return encoder != nullptr ? encoder : avcodec_find_encoder(encoding.codec);
}

}  // namespace

// Each pointer starts null and FFmpeg's free functions accept null, so an open that stopped
// halfway can be destroyed too. The stream belongs to the format context and is freed with it.
struct LibavStream::Contexts {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~Contexts() {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format != nullptr) {
            // Freeing the format context would not close its file. After a successful finish, pb
            // is null and this is skipped.
            if (format->pb != nullptr) avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

LibavStream::LibavStream() = default;

LibavStream::~LibavStream() = default;

LibavStatus LibavStream::open(const std::string& url, const LibavEncoding& encoding) {
    contexts_ = std::make_unique<Contexts>();
    Contexts& c = *contexts_;
    const char* muxer = encoding.muxer.empty() ? nullptr : encoding.muxer.c_str();
    const int error = avformat_alloc_output_context2(&c.format, nullptr, muxer, url.c_str());
    if (error < 0) return failed(LibavStep::Muxer, error);
    // The order matters: openEncoder reads the container's flags from the format context, and
    // openMuxer copies the parameters of the opened encoder.
    LibavStatus status = openEncoder(encoding);
    if (status.ok) status = openMuxer(url, encoding);
    if (!status.ok) return status;
    c.frame->format = encoding.pixelFormat;
    c.frame->width = encoding.width;
    c.frame->height = encoding.height;
    const int buffer = av_frame_get_buffer(c.frame, 0);
    if (buffer < 0) return failed(LibavStep::FrameBuffer, buffer);
    frame_ = c.frame;
    packetDuration_ = encoding.packetDuration;
    return {};
}

LibavStatus LibavStream::openEncoder(const LibavEncoding& encoding) {
    Contexts& c = *contexts_;
    const AVCodec* encoder = findEncoder(encoding);
    if (encoder == nullptr) return failed(LibavStep::NoEncoder);
    c.codec = avcodec_alloc_context3(encoder);
    if (c.codec == nullptr) return failed(LibavStep::EncoderContext);
    c.frame = av_frame_alloc();
    c.packet = av_packet_alloc();
    if (c.frame == nullptr || c.packet == nullptr) return failed(LibavStep::Buffers);
    c.codec->width = encoding.width;
    c.codec->height = encoding.height;
    c.codec->pix_fmt = encoding.pixelFormat;
    c.codec->time_base = encoding.timeBase;
    // All the processor's threads.
    c.codec->thread_count = 0;
    // Late enough to override the settings above, but before the global header flag is added, so a
    // callback that assigns flags cannot lose it.
    if (encoding.configure) encoding.configure(*c.codec);
    if (c.format->oformat->flags & AVFMT_GLOBALHEADER) {
        c.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    AVDictionary* options = nullptr;
    for (const auto& [name, value] : encoding.options) {
        av_dict_set(&options, name.c_str(), value.c_str(), 0);
    }
    // FFmpeg removes the options it used and leaves the others in the dictionary, so an unknown
    // name raises no error here.
    const int error = avcodec_open2(c.codec, encoder, &options);
    av_dict_free(&options);
    return error < 0 ? failed(LibavStep::OpenEncoder, error) : LibavStatus{};
}

LibavStatus LibavStream::openMuxer(const std::string& url, const LibavEncoding& encoding) {
    Contexts& c = *contexts_;
    c.stream = avformat_new_stream(c.format, nullptr);
    if (c.stream == nullptr) return failed(LibavStep::Stream);
    const int parameters = avcodec_parameters_from_context(c.stream->codecpar, c.codec);
    if (parameters < 0) return failed(LibavStep::Parameters, parameters);
    // Only a request: writing the header may change the stream's time base, which is why send
    // rescales each packet.
    c.stream->time_base = c.codec->time_base;
    if (encoding.frameRate) c.stream->avg_frame_rate = *encoding.frameRate;
    for (const auto& [name, value] : encoding.tags) {
        av_dict_set(&c.stream->metadata, name.c_str(), value.c_str(), 0);
    }
    const int file = avio_open(&c.format->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (file < 0) return failed(LibavStep::OpenFile, file);
    const int header = avformat_write_header(c.format, nullptr);
    return header < 0 ? failed(LibavStep::Header, header) : LibavStatus{};
}

// Call this before filling the frame, and take its data pointers afterwards: if the encoder still
// shares the buffers, the frame moves to new ones.
LibavStatus LibavStream::makeWritable() {
    const int error = av_frame_make_writable(frame_);
    return error < 0 ? failed(LibavStep::Writable, error) : LibavStatus{};
}

LibavStatus LibavStream::encode(std::int64_t pts) {
    frame_->pts = pts;
    return send(frame_, LibavStep::Encode);
}

// One frame may yield no packet or several. Draining until the encoder wants more input (EAGAIN)
// or has ended (EOF) leaves it ready to accept the next frame.
LibavStatus LibavStream::send(AVFrame* input, LibavStep step) {
    Contexts& c = *contexts_;
    const int sent = avcodec_send_frame(c.codec, input);
    if (sent < 0) return failed(step, sent);
    for (;;) {
        const int status = avcodec_receive_packet(c.codec, c.packet);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return {};
        if (status < 0) return failed(LibavStep::Encode, status);
        if (packetDuration_ != 0) c.packet->duration = packetDuration_;
        // The duration is set first because it is converted along with the times. From 1/1000 to a
        // stream base of 1/16000, a pts of 40 becomes 640.
        av_packet_rescale_ts(c.packet, c.codec->time_base, c.stream->time_base);
        c.packet->stream_index = c.stream->index;
        const int written = av_interleaved_write_frame(c.format, c.packet);
        if (written < 0) return failed(LibavStep::Write, written);
        // The muxer's own writes keep their failure in the context: a full disk shows here.
        if (c.format->pb->error < 0) return failed(LibavStep::Write, c.format->pb->error);
    }
}

// The delayed packets must be written before the trailer. Closing can still report a failed write,
// so its result counts as well. Nothing can be encoded afterwards, as the encoder is drained and
// pb is null.
LibavStatus LibavStream::finish() {
    Contexts& c = *contexts_;
    const LibavStatus flushed = send(nullptr, LibavStep::Flush);
    if (!flushed.ok) return flushed;
    int error = av_write_trailer(c.format);
    if (error >= 0) error = c.format->pb->error;
    if (error >= 0) error = avio_closep(&c.format->pb);
    return error < 0 ? failed(LibavStep::Trailer, error) : LibavStatus{};
}
