/*
 * Opens recordings and delivers frames from them, or from a live camera, as 8-bit images for the
 * frame loop. Opening picks a reader by the kind of path and may replace the caller's capture
 * object, so a source, which keeps only a reference to that object, has to be built afterwards.
 * Once a recording has ended, the same object and the number of frames delivered serve to tell a
 * normal end from an early one.
 */
#include "sources/captureSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <opencv2/imgproc.hpp>

#include "sources/framePattern.h"
#include "sources/imageSequence.h"
#include "sources/libavVideo.h"

CaptureSource::CaptureSource(cv::VideoCapture& capture, bool live)
    : capture_(capture), live_(live) {}

ReadStatus CaptureSource::read(cv::Mat& frame) {
    // A size change is final: later calls return End without reading on, so the recorded change
    // stays as it was.
    if (sizeChange_.frame >= 0) return ReadStatus::End;
    if (!capture_.read(raw_) || raw_.empty()) return live_ ? ReadStatus::NoFrame : ReadStatus::End;
    if (!live_) {
        if (frames_ == 0) firstSize_ = raw_.size();
        if (raw_.size() != firstSize_) {
            // With frames 0 to 4 at one size and the next at another, this stores index 5, and the
            // odd frame is not handed out.
            sizeChange_ = {frames_, firstSize_, raw_.size()};
            return ReadStatus::End;
        }
        ++frames_;
    }
    // The tracker works on 8-bit BGR; grey and alpha-channel inputs are converted to it.
    if (raw_.depth() != CV_8U) {
        // 65535 / 257 is 255, so the full 16-bit range maps onto the full 8-bit range.
        const double scale = raw_.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
        raw_.convertTo(raw_, CV_8U, scale);
    }
    if (raw_.channels() == 1) {
        cv::cvtColor(raw_, frame, cv::COLOR_GRAY2BGR);
    } else if (raw_.channels() == 4) {
        cv::cvtColor(raw_, frame, cv::COLOR_BGRA2BGR);
    } else {
        // Swap rather than copy, so that the frame keeps reusing one buffer.
        cv::swap(raw_, frame);
    }
    return ReadStatus::Frame;
}

std::string openRecording(std::unique_ptr<cv::VideoCapture>& capture, const std::string& path,
                          bool framesInPlace) {
    const FramePattern pattern = parseFramePattern(path);
    if (pattern.numbered) {
        auto sequence = std::make_unique<ImageSequence>(pattern);
        // On failure `capture` still holds the caller's object, since it is replaced only once the
        // sequence is open.
        if (!sequence->isOpened()) return sequence->openProblem();
        capture = std::move(sequence);
        return "";
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        const std::string missing = std::strerror(errno);
        // Perhaps meant as a pattern: say why it is none.
        if (pattern.plainBecause.empty()) return missing;
        return missing +
               " (read as one file, since it is no frame pattern: " + pattern.plainBecause + ")";
    }
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    // Only a regular file is test-opened, which yields the system's own reason; a FIFO, for one,
    // could block in open().
    if (S_ISREG(st.st_mode)) {
        // FFmpeg would only say that it cannot open the file.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return std::strerror(errno);
        close(fd);
        // Read without OpenCV's copies where the file allows.
        LibavVideoOptions options;
        options.framesInPlace = framesInPlace;
        // A null result is no error yet: control falls through to OpenCV's reader, which needs
        // `capture` to be non-null.
        if (auto video = LibavVideo::open(path, options)) {
            capture = std::move(video);
            return "";
        }
    }
    if (capture->open(path, cv::CAP_FFMPEG)) return "";
    return "FFmpeg reads no video from it";
}

std::string recordingEndedEarly(const cv::VideoCapture& capture, const std::string& path,
                                int delivered) {
    const std::string frame = "frame " + std::to_string(delivered) + " of " + path;
    // The reader's actual type tells whether openRecording took the path as a frame pattern.
    if (const auto* sequence = dynamic_cast<const ImageSequence*>(&capture)) {
        const std::string file = "(" + sequence->endFile() + ": " + sequence->endCause() + ")";
        switch (sequence->end()) {
            case ImageSequence::End::Missing:
                return frame + " is missing " + file + ", though frames after it are there";
            case ImageSequence::End::Unreadable:
                return frame + " could not be read " + file;
            case ImageSequence::End::Undecodable:
                return frame + " could not be decoded " + file;
            case ImageSequence::End::None:
            case ImageSequence::End::NoMoreFiles:
                return "";
        }
    }
    const double announced = capture.get(cv::CAP_PROP_FRAME_COUNT);
    // Frames count from 0, so the number delivered is also the index of the first one lacking: 100
    // announced and 98 delivered names frame 98.
    if (announced > delivered && announced <= INT_MAX) return frame + " could not be decoded";
    return "";
}
