#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// How a video stream is encoded and muxed: what the caller chooses, the rest being the same for
// every video the programs write.
struct LibavEncoding {
    // FFmpeg's name of the container; empty, the one the file's extension names.
    std::string muxer;
    // The encoder by its name, tried first; empty, or when FFmpeg has none of that name, the
    // first encoder of `codec`.
    std::string encoderName;
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    // Of the frames' times, the packets' and the stream's alike.
    AVRational timeBase{1, 1000};
    // The encoder's own options, by name.
    std::vector<std::pair<std::string, std::string>> options;
    // Settings of the encoder's context beyond those above, before it is opened.
    std::function<void(AVCodecContext&)> configure;
    // The stream's average frame rate, where the frames have one.
    std::optional<AVRational> frameRate;
    // The stream's metadata.
    std::vector<std::pair<std::string, std::string>> tags;
    // How long every packet lasts, in `timeBase`; 0 leaves it as the encoder says.
    std::int64_t packetDuration = 0;
};

// Where opening, encoding or finishing a stream stopped.
enum class LibavStep {
    Muxer,
    NoEncoder,
    EncoderContext,
    Stream,
    Buffers,
    OpenEncoder,
    Parameters,
    OpenFile,
    Header,
    FrameBuffer,
    Writable,
    Encode,
    Write,
    Flush,
    Trailer,
};

struct LibavStatus {
    bool ok = true;
    LibavStep step = LibavStep::Muxer;
    // FFmpeg's text for its error; empty where FFmpeg gave no code (an encoder it does not have,
    // an allocation that failed).
    std::string cause;
};

// One encoded video stream muxed into a file: the muxer, the encoder, the frame the caller fills
// and the packet that carries it, owned together and freed together.
class LibavStream {
  public:
    LibavStream();
    ~LibavStream();
    LibavStream(const LibavStream&) = delete;
    LibavStream& operator=(const LibavStream&) = delete;

    // Opens the encoder, the muxer and the file at `url` and writes the file's header.
    LibavStatus open(const std::string& url, const LibavEncoding& encoding);
    // The frame to fill next, of the encoder's format and size; valid once opened.
    AVFrame& frame() { return *frame_; }
    // Makes the frame writable again: the encoder may still hold its buffers.
    LibavStatus makeWritable();
    // Encodes the frame at `pts` and writes the packets the encoder has ready.
    LibavStatus encode(std::int64_t pts);
    // Encodes what the encoder still holds, writes the trailer and closes the file.
    LibavStatus finish();

  private:
    struct Contexts;
    LibavStatus openEncoder(const LibavEncoding& encoding);
    LibavStatus openMuxer(const std::string& url, const LibavEncoding& encoding);
    // Sends a frame, or with none the end of the frames, and writes the packets that come out.
    LibavStatus send(AVFrame* input, LibavStep step);

    std::unique_ptr<Contexts> contexts_;
    AVFrame* frame_ = nullptr;
    std::int64_t packetDuration_ = 0;
};
