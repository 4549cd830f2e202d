#include "sources/libavVideo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <new>

#include "sources/heldMat.h"
#include "sources/mappedInput.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace {

// OpenCV's reader gives up after this many packets of other streams, or undecodable ones, in a
// row: so does this one, so that a damaged file ends at the same frame.
constexpr int kReadAttempts = 4096;
constexpr int kDecodeAttempts = 64;
// Below this a frame rate or a duration counts as none.
constexpr double kNone = 0.000025;
// Widths the BGR conversion fills in whole vectors, never past the row's end.
constexpr int kWholeVectors = 16;

double ratio(AVRational r) { return r.num == 0 || r.den == 0 ? 0.0 : double(r.num) / r.den; }

// Whether the stream carries a turn to show it with, which OpenCV's reader applies.
bool turned(const AVStream& stream) {
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    return matrix && std::lround(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix)));
}

}  // namespace

std::unique_ptr<LibavVideo> LibavVideo::open(const std::string& path,
                                             const LibavVideoOptions& options) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    // The program says what went wrong in one line of its own, as with OpenCV's reader.
    av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<LibavVideo> video(new LibavVideo);
    const std::string url = "file:" + path;
    if (avformat_open_input(&video->format_, url.c_str(), nullptr, nullptr) != 0) return nullptr;
    const int threads = options.decoderThreads;
    if (!video->openStream() || !video->openDecoder(threads)) return nullptr;
    if (options.framesInPlace && video->readableInPlace() && !video->reopenMapped(path, threads))
        return nullptr;
    return video;
}

bool LibavVideo::readableInPlace() const {
    // A NUT file stores each packet whole and as it is, and with one stream FFmpeg has no packet
    // to hold back or drop: a read of a frame's bytes is always that frame's.
    return rawBgr_ && format_->nb_streams == 1 && std::strcmp(format_->iformat->name, "nut") == 0;
}

bool LibavVideo::reopenMapped(const std::string& path, int decoderThreads) {
    std::shared_ptr<MappedInput> input = MappedInput::open(path);
    if (!input) return true;
    release();
    stream_ = -1;
    format_ = avformat_alloc_context();
    if (!format_) return false;
    format_->pb = input->io();
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) != 0) return false;
    input_ = std::move(input);
    return openStream() && openDecoder(decoderThreads) && readableInPlace();
}

LibavVideo::~LibavVideo() { release(); }

void LibavVideo::release() {
    sws_freeContext(convert_);
    convert_ = nullptr;
    av_frame_free(&picture_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    avformat_close_input(&format_);
    inPlace_.release();
    input_.reset();
}

bool LibavVideo::openStream() {
    if (avformat_find_stream_info(format_, nullptr) < 0) return false;
    for (unsigned i = 0; i < format_->nb_streams && stream_ < 0; ++i) {
        if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) stream_ = int(i);
    }
    if (stream_ < 0 || turned(*format_->streams[stream_])) return false;
    const AVCodecParameters& codec = *format_->streams[stream_]->codecpar;
    // The raw decoder turns these upside down, or pads their rows: they are decoded.
    const bool bottomUp =
        codec.extradata_size >= 9 &&
        std::memcmp(codec.extradata + codec.extradata_size - 9, "BottomUp", 9) == 0;
    const bool flippedTag = codec.codec_tag == MKTAG('c', 'y', 'u', 'v') ||
                            codec.codec_tag == MKTAG(3, 0, 0, 0) ||
                            codec.codec_tag == MKTAG('W', 'R', 'A', 'W');
    rawBgr_ = codec.codec_id == AV_CODEC_ID_RAWVIDEO && codec.format == AV_PIX_FMT_BGR24 &&
              !bottomUp && !flippedTag && codec.width > 0 && codec.height > 0;
    packet_ = av_packet_alloc();
    picture_ = av_frame_alloc();
    return packet_ && picture_;
}

bool LibavVideo::openDecoder(int threads) {
    const AVCodecParameters& codec = *format_->streams[stream_]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(codec.codec_id);
    if (!decoder) return false;
    decoder_ = avcodec_alloc_context3(decoder);
    if (!decoder_ || avcodec_parameters_to_context(decoder_, &codec) < 0) return false;
    // Unless told, as many threads as OpenCV's reader gives it, the processors online: a decoder
    // on frame threads (H.264's) holds that many frames back, which decides the frames that reader
    // dates.
    decoder_->thread_count = threads > 0 ? threads : int(sysconf(_SC_NPROCESSORS_ONLN));
    return avcodec_open2(decoder_, decoder, nullptr) >= 0;
}

bool LibavVideo::rawFrame() const {
    const AVCodecParameters& codec = *format_->streams[stream_]->codecpar;
    return rawBgr_ && packet_->data &&
           packet_->size == std::int64_t{codec.width} * codec.height * 3;
}

int LibavVideo::readPacket() {
    if (!input_) return av_read_frame(format_, packet_);
    const AVCodecParameters& codec = *format_->streams[stream_]->codecpar;
    input_->deferReads(true);
    const int read = av_read_frame(format_, packet_);
    input_->deferReads(false);
    inPlace_ = input_->settle(read < 0 ? nullptr : packet_->data, read < 0 ? 0 : packet_->size,
                              {codec.width, codec.height});
    return read;
}

bool LibavVideo::grabFrame() {
    if (!format_) return false;
    picturePts_ = AV_NOPTS_VALUE;
    grabbedRaw_ = false;
    // A frame the decoder still held back from the packets before, which OpenCV's reader gives no
    // time: the last frames of an H.264 video, which come after its last packet.
    bool valid = avcodec_receive_frame(decoder_, picture_) >= 0;
    const bool heldBack = valid;
    int readAttempts = 0;
    int decodeAttempts = 0;
    while (!valid) {
        av_packet_unref(packet_);
        const int read = readPacket();
        if (read == AVERROR(EAGAIN)) continue;
        if (read == AVERROR_EOF) {
            // An empty packet drains the decoder of the frames it holds back.
            packet_->data = nullptr;
            packet_->size = 0;
            packet_->stream_index = stream_;
        }
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_);
            if (++readAttempts > kReadAttempts) break;
            continue;
        }
        if (rawFrame()) {
            valid = grabbedRaw_ = true;
            break;
        }
        if (avcodec_send_packet(decoder_, packet_) < 0) break;
        const int decoded = avcodec_receive_frame(decoder_, picture_);
        if (decoded >= 0) {
            valid = true;
        } else if (decoded != AVERROR(EAGAIN) && ++decodeAttempts > kDecodeAttempts) {
            break;
        }
    }
    if (!valid) return false;
    // The frame's own time unless it has none or says 0, then its packet's decoding time.
    const std::int64_t pts = grabbedRaw_ ? packet_->pts : picture_->pts;
    const std::int64_t dts = grabbedRaw_ ? packet_->dts : picture_->pkt_dts;
    if (!heldBack) picturePts_ = pts != AV_NOPTS_VALUE && pts != 0 ? pts : dts;
    ++frameNumber_;
    return true;
}

bool LibavVideo::read(cv::OutputArray image) {
    // A raw frame comes in a packet of its own: the caller's buffer is given up first, so that the
    // packet can take its memory.
    if (rawBgr_) image.release();
    if (!grabFrame()) {
        image.release();
        return false;
    }
    if (!grabbedRaw_) return convertPicture(image);
    takeRawFrame(image);
    return true;
}

void LibavVideo::takeRawFrame(cv::OutputArray image) {
    if (!inPlace_.empty()) {
        image.assign(inPlace_);
        inPlace_.release();
        av_packet_unref(packet_);
        return;
    }
    const AVCodecParameters& codec = *format_->streams[stream_]->codecpar;
    AVPacket* held = av_packet_alloc();
    if (!held || av_packet_make_writable(packet_) < 0) {
        av_packet_free(&held);
        throw std::bad_alloc();
    }
    av_packet_move_ref(held, packet_);
    image.assign(heldMat({codec.width, codec.height}, CV_8UC3, held->data,
                         std::size_t(codec.width) * 3,
                         [held]() mutable { av_packet_free(&held); }));
}

bool LibavVideo::convertPicture(cv::OutputArray image) {
    if (!picture_->data[0]) return false;
    // At the coded size, as OpenCV's reader converts: the conversion's vector paths depend on the
    // width, and so may the last columns' values.
    const cv::Size coded(decoder_->coded_width, decoder_->coded_height);
    const cv::Size size(picture_->width, picture_->height);
    // A stream that says its pictures are smaller than they are: no conversion can be trusted.
    if (coded.width < size.width || coded.height < size.height) return false;
    if (!convert_ || convertFormat_ != picture_->format || convertSize_ != coded) {
        sws_freeContext(convert_);
        convert_ =
            sws_getContext(coded.width, coded.height, AVPixelFormat(picture_->format), coded.width,
                           coded.height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!convert_) return false;
        convertFormat_ = picture_->format;
        convertSize_ = coded;
    }
    // Straight into the caller's frame when it is as wide as the coded picture, and of a width
    // the conversion's vector paths fill exactly.
    const bool direct = coded.width == size.width && size.width % kWholeVectors == 0;
    cv::Mat target;
    if (direct) {
        image.create(size, CV_8UC3);
        target = image.getMat();
    } else {
        // A row to spare, as FFmpeg's own buffers have, for a conversion that writes past a row.
        coded_.create(coded.height + 1, coded.width, CV_8UC3);
        target = coded_;
    }
    uint8_t* const planes[] = {target.data, nullptr, nullptr, nullptr};
    const int steps[] = {static_cast<int>(target.step), 0, 0, 0};
    sws_scale(convert_, picture_->data, picture_->linesize, 0, picture_->height, planes, steps);
    if (!direct) coded_(cv::Rect({0, 0}, size)).copyTo(image);
    return true;
}

double LibavVideo::fps() const {
    AVStream* stream = format_->streams[stream_];
    double rate = ratio(stream->avg_frame_rate);
    if (rate < kNone) rate = ratio(av_guess_frame_rate(format_, stream, nullptr));
    if (rate < kNone) rate = 1.0 / ratio(stream->time_base);
    return rate;
}

double LibavVideo::seconds(std::int64_t timestamp) const {
    const AVStream* stream = format_->streams[stream_];
    return double(timestamp - stream->start_time) * ratio(stream->time_base);
}

double LibavVideo::get(int propId) const {
    if (!format_) return 0;
    const AVStream* stream = format_->streams[stream_];
    switch (propId) {
        case cv::CAP_PROP_POS_MSEC:
            return picturePts_ == AV_NOPTS_VALUE ? 0 : seconds(picturePts_) * 1000;
        case cv::CAP_PROP_POS_FRAMES:
            return double(frameNumber_);
        case cv::CAP_PROP_FRAME_COUNT: {
            if (stream->nb_frames != 0) return double(stream->nb_frames);
            double duration = double(format_->duration) / AV_TIME_BASE;
            if (duration < kNone) duration = double(stream->duration) * ratio(stream->time_base);
            return std::floor(duration * fps() + 0.5);
        }
        case cv::CAP_PROP_FRAME_WIDTH:
            return stream->codecpar->width;
        case cv::CAP_PROP_FRAME_HEIGHT:
            return stream->codecpar->height;
        case cv::CAP_PROP_FPS:
            return fps();
        default:
            return 0;
    }
}

bool LibavVideo::set(int propId, double value) {
    if (!format_ || propId != cv::CAP_PROP_POS_FRAMES || value != 0) return false;
    const AVStream* stream = format_->streams[stream_];
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    if (av_seek_frame(format_, stream_, start, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(decoder_);
    av_packet_unref(packet_);
    frameNumber_ = 0;
    picturePts_ = AV_NOPTS_VALUE;
    return true;
}
