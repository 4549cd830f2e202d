/*
 * Encodes BGR frames as FFV1 into a temporary Matroska file that replaces the target only on
 * commit. The constructor refuses a special file, and the first write opens the encoder, because
 * the frame size is known only then. prepare completes the stream and then the file, and commit
 * runs prepare itself before putting the file in place. Encoder failures pass through check, which
 * throws an OutputFailure naming the recording.
 */
#include "outputs/recordOutput.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "outputs/libavStream.h"
#include "sources/recordedTimes.h"

namespace {

// Matroska's time base, which its muxer imposes whatever it is given.
constexpr AVRational kMilliseconds{1, 1000};
// FFV1 version 3: its slices are encoded in parallel and carry their own CRCs.
constexpr int kFfv1Level = 3;
// Enough slices for every core to take some: fewer leave cores idle, for 0.4 % less size.
constexpr int kSlices = 24;

// Ignores case, so "a.MKV" passes. The cast to unsigned char is needed because tolower is
// undefined for negative char values, which bytes outside ASCII can be.
bool endsInMkv(const std::string& path) {
    if (path.size() < 4) return false;
    std::string end = path.substr(path.size() - 4);
    for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".mkv";
}

// 17 significant digits are enough for a double to parse back to the same value, so the rate
// survives the trip through text.
std::string timesTag(const std::optional<double>& frameRate) {
    if (!frameRate) return kPresentationTimes;
    char text[64];
    std::snprintf(text, sizeof text, "%s%.17g", kFrameRateTimes, *frameRate);
    return text;
}

// What failed, in the words of a recording.
std::string stepText(LibavStep step) {
    // With no default label, a compiler can warn when a LibavStep is added and not handled here.
    switch (step) {
        case LibavStep::Muxer:
            return "no Matroska muxer";
        case LibavStep::NoEncoder:
            return "FFmpeg has no FFV1 encoder";
        case LibavStep::EncoderContext:
        case LibavStep::Stream:
        case LibavStep::Buffers:
        case LibavStep::FrameBuffer:
        case LibavStep::Writable:
            return "out of memory";
        case LibavStep::OpenEncoder:
            return "cannot open the FFV1 encoder";
        case LibavStep::Parameters:
            return "the stream";
        case LibavStep::OpenFile:
            return "cannot open it";
        case LibavStep::Header:
            return "cannot write its header";
        case LibavStep::Encode:
            return "cannot encode a frame";
        case LibavStep::Write:
            return "cannot write a frame";
        case LibavStep::Flush:
            return "cannot encode the last frames";
        case LibavStep::Trailer:
            return "cannot complete it";
    }
    return "";
}

}  // namespace

void checkRecordPath(const std::string& path) {
    if (!endsInMkv(path)) {
        throw std::invalid_argument("--record " + path +
                                    ": a recording is written as FFV1 in Matroska and must end "
                                    "in .mkv");
    }
}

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

// The step says what was being done and the cause, when there is one, why it failed. Returns only
// when the status is ok.
void RecordOutput::check(const LibavStatus& status) const {
    if (status.ok) return;
    fail(status.cause.empty() ? stepText(status.step)
                              : stepText(status.step) + ": " + status.cause);
}

void RecordOutput::open(const cv::Size& size) {
    LibavEncoding encoding;
    encoding.muxer = "matroska";
    encoding.codec = AV_CODEC_ID_FFV1;
    encoding.pixelFormat = AV_PIX_FMT_BGR0;
    encoding.width = size.width;
    encoding.height = size.height;
    encoding.timeBase = kMilliseconds;
    encoding.configure = [](AVCodecContext& codec) {
        codec.level = kFfv1Level;
        codec.slices = kSlices;
    };
    // av_d2q gives the nearest fraction whose terms stay within 1 << 20, so this rate may be
    // rounded; the exact one is in the tag below.
    if (frameRate_) encoding.frameRate = av_d2q(*frameRate_, 1 << 20);
    encoding.tags = {{kFrameTimesTag, timesTag(frameRate_)}};
    encoder_ = std::make_unique<LibavStream>();
    // The "file:" prefix keeps FFmpeg from taking a path with a colon in it for a protocol name.
    check(encoder_->open("file:" + file_->temporary(), encoding));
    size_ = size;
}

void RecordOutput::write(const cv::Mat& frame, double time) {
    if (frame.type() != CV_8UC3) fail("a frame is not 8-bit BGR");
    if (!encoder_) open(frame.size());
    // The encoder is opened for one size. The first frame always passes, since open has just
    // stored its size.
    if (frame.size() != size_) {
        fail("a frame of " + std::to_string(frame.cols) + "x" + std::to_string(frame.rows) +
             " follows frames of " + std::to_string(size_.width) + "x" +
             std::to_string(size_.height));
    }
    // Times of 1.0000 s and 1.0004 s both round to 1000 and the second is refused, while 1.0006 s
    // gives 1001 and passes. The first frame is not compared, as lastPts_ holds no real time yet.
    const long long pts = std::llround(time * 1000.0);
    if (written_ > 0 && pts <= lastPts_) {
        fail("frames " + std::to_string(written_ - 1) + " and " + std::to_string(written_) +
             " are less than a millisecond apart, and Matroska keeps times to the millisecond");
    }
    // Must come before the pixel pointer is read: the encoder may still hold the last picture's
    // buffer, and making the frame writable can then replace it.
    check(encoder_->makeWritable());
    // The alpha byte that cvtColor fills is no part of bgr0, which FFV1 codes as three planes.
    AVFrame& bgr0 = encoder_->frame();
    // A header over the AVFrame's own memory, with its line size as the row step. Size and type
    // already match what cvtColor produces, so it writes there and allocates nothing.
    cv::Mat packed(size_, CV_8UC4, bgr0.data[0], static_cast<std::size_t>(bgr0.linesize[0]));
    cv::cvtColor(frame, packed, cv::COLOR_BGR2BGRA);
    check(encoder_->encode(pts));
    lastPts_ = pts;
    ++written_;
}

// A second call does nothing, so commit can call it again. No frame may be written afterwards:
// with encoder_ empty, write would open a new encoder on the finished temporary file.
void RecordOutput::prepare() {
    if (prepared_ || !encoder_) return;
    check(encoder_->finish());
    // The stream is released before the file is finished, so that nothing writes to it any more.
    encoder_.reset();
    file_->finish();
    prepared_ = true;
}

void RecordOutput::commit(Replacement& replacement) {
    prepare();
    // A run that gave no frame does not replace an existing recording with an empty one.
    if (written_ > 0) file_->commit(replacement);
}
