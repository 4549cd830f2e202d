/*
 * Reads a recording's container alongside the decoder to give frames their times in seconds,
 * decoding nothing itself. Opening picks the source from the video stream's tag: a rate, with
 * times computed from a frame counter, or the timestamps of the packets. Timestamp reads share the
 * demuxer's one read position, so each uses up a video packet until a rewind.
 */
#include "sources/recordedTimes.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace {

// The rate of a "frame/F" tag, or nothing when the text is no positive number.
std::optional<double> tagRate(const char* value) {
    const std::size_t prefix = std::strlen(kFrameRateTimes);
    if (std::strncmp(value, kFrameRateTimes, prefix) != 0) return std::nullopt;
    char* end = nullptr;
    const double rate = std::strtod(value + prefix, &end);
    // "frame/30" gives 30; "frame/30fps" is refused for the text left over, and the negated
    // comparison refuses NaN too.
    if (end == value + prefix || *end != '\0' || !(rate > 0)) return std::nullopt;
    return rate;
}

}  // namespace

std::unique_ptr<RecordedTimes> RecordedTimes::open(const std::string& path) {
    // A FIFO's stream is OpenCV's to read; no recording is one.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::unique_ptr<RecordedTimes> times(new RecordedTimes);
    // The prefix keeps a path with a colon in it from being taken for another protocol.
    const std::string url = "file:" + path;
    if (avformat_open_input(&times->format_, url.c_str(), nullptr, nullptr) != 0) return nullptr;
    times->stream_ = av_find_best_stream(times->format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (times->stream_ < 0) return nullptr;
    const AVStream* stream = times->format_->streams[times->stream_];
    const AVDictionaryEntry* tag = av_dict_get(stream->metadata, kFrameTimesTag, nullptr, 0);
    if (tag == nullptr) return nullptr;
    if (std::strcmp(tag->value, kPresentationTimes) == 0) return times;
    times->frameRate_ = tagRate(tag->value);
    return times->frameRate_ ? std::move(times) : nullptr;
}

RecordedTimes::~RecordedTimes() { avformat_close_input(&format_); }

std::optional<double> RecordedTimes::next() {
    // Counted from 0: at F = 25 the third frame gets 2 / 25 = 0.08.
    if (frameRate_) return frames_++ / *frameRate_;
    ++frames_;
    return presentationTime();
}

bool RecordedTimes::rewind() {
    frames_ = 0;
    const int64_t start = format_->start_time != AV_NOPTS_VALUE ? format_->start_time : 0;
    // Stream -1 makes the target count in AV_TIME_BASE units, which start_time is in.
    return av_seek_frame(format_, -1, start, AVSEEK_FLAG_BACKWARD) >= 0;
}

std::optional<double> RecordedTimes::presentationTime() {
    AVPacket* packet = av_packet_alloc();
    std::optional<double> time;
    while (packet && av_read_frame(format_, packet) == 0) {
        const bool ours = packet->stream_index == stream_;
        // Copied out before the unref, which resets the packet's fields.
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        av_packet_unref(packet);
        if (!ours) continue;
        if (pts == AV_NOPTS_VALUE) break;
        // Milliseconds, as the run kept them, and over 1000 as the run divided them.
        const int64_t ms =
            av_rescale_q(pts, format_->streams[stream_]->time_base, AVRational{1, 1000});
        time = static_cast<double>(ms) / 1000.0;
        break;
    }
    av_packet_free(&packet);
    return time;
}
