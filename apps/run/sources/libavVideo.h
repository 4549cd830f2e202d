#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/videoio.hpp>
#include <string>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
class MappedInput;

struct LibavVideoOptions {
    // Raw frames from a NUT file as Mats over the file where it can be, for a reader that looks
    // at parts of them and draws on none.
    bool framesInPlace = false;
    // The decoder's threads; 0, as many as OpenCV's reader gives it (which decides the frames of
    // an H.264 video that get no time). One decodes a first frame without the others' frames.
    int decoderThreads = 0;
};

// A video file read through FFmpeg's libraries as OpenCV's FFmpeg reader reads it: the same frames
// in the same order (the first video stream, the decoder drained at the end, the same limits on
// undecodable packets), the same BGR pixels (the same conversion, at the decoder's coded size),
// the same positions, frame count and frame rate. What it leaves out is OpenCV's copies: a frame
// is converted straight into the caller's buffer, and a raw BGR frame (a packet that is the frame
// itself, as in a raw .nut) is handed over in the packet's own buffer, which the frame then owns.
// A raw 1080p frame is 6 MB: two copies of it cost more than the frame body. From a NUT file, on
// request, a raw frame is not even read: it is a Mat over the file's bytes, mapped (see
// sources/mappedInput.h), read only where it is looked at.
class LibavVideo : public cv::VideoCapture {
  public:
    // Null when `path` is no regular file, FFmpeg cannot open it or finds no video stream or no
    // decoder for it, or when the stream asks to be shown turned, which OpenCV's reader does
    // itself: such a file is left to it.
    static std::unique_ptr<LibavVideo> open(const std::string& path,
                                            const LibavVideoOptions& options = {});
    ~LibavVideo() override;
    LibavVideo(const LibavVideo&) = delete;
    LibavVideo& operator=(const LibavVideo&) = delete;

    bool isOpened() const override { return format_ != nullptr; }
    void release() override;
    // The next frame as 8-bit BGR; false at the end or when nothing more can be decoded.
    bool read(cv::OutputArray image) override;
    // The position of the frame read last (milliseconds, frames), the frame count, the frame
    // rate and the size, as OpenCV's reader gives them; 0 for anything else.
    double get(int propId) const override;
    // The position in frames, to 0 only: the next read reads the first frame again. False,
    // changing nothing, for anything else.
    bool set(int propId, double value) override;

  private:
    LibavVideo() = default;
    bool openStream();
    bool openDecoder(int threads);
    // Whether the frames can be taken from the file where they lie, and the file opened again so.
    bool readableInPlace() const;
    bool reopenMapped(const std::string& path, int decoderThreads);
    int readPacket();
    // Reads and decodes until a frame is there, in `picture_`, or in `packet_` when it is raw.
    bool grabFrame();
    // Whether the packet just read is a whole raw BGR frame, handed over without decoding.
    bool rawFrame() const;
    void takeRawFrame(cv::OutputArray image);
    bool convertPicture(cv::OutputArray image);
    double fps() const;
    double seconds(std::int64_t timestamp) const;

    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* picture_ = nullptr;
    SwsContext* convert_ = nullptr;
    // The conversion's source, and the buffer it writes when it cannot write the caller's.
    int convertFormat_ = -1;
    cv::Size convertSize_;
    cv::Mat coded_;
    int stream_ = -1;
    // The stream holds raw BGR frames, top-down and unpadded.
    bool rawBgr_ = false;
    // The frame grabbed last came as a raw packet.
    bool grabbedRaw_ = false;
    // The file mapped, for frames taken in place, and the frame read so, till it is taken.
    std::shared_ptr<MappedInput> input_;
    cv::Mat inPlace_;
    std::int64_t picturePts_ = 0;
    std::int64_t frameNumber_ = 0;
};
