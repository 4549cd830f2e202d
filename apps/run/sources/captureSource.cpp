#include "sources/captureSource.h"

#include <sys/stat.h>

#include <climits>
#include <opencv2/imgproc.hpp>

#include "outputs/outputs.h"

CaptureSource::CaptureSource(cv::VideoCapture& capture, bool live)
    : capture_(capture), live_(live) {}

ReadStatus CaptureSource::read(cv::Mat& frame) {
    if (sizeChange_.frame >= 0) return ReadStatus::End;
    if (!capture_.read(raw_) || raw_.empty()) return live_ ? ReadStatus::NoFrame : ReadStatus::End;
    if (!live_) {
        if (frames_ == 0) firstSize_ = raw_.size();
        if (raw_.size() != firstSize_) {
            sizeChange_ = {frames_, firstSize_, raw_.size()};
            return ReadStatus::End;
        }
        ++frames_;
    }
    // The tracker works on 8-bit BGR; grey and alpha-channel inputs are converted to it.
    if (raw_.depth() != CV_8U) {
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

bool openRecording(cv::VideoCapture& capture, const std::string& path) {
    if (path.find('%') != std::string::npos) {
        if (capture.open(path, cv::CAP_IMAGES)) return true;
        // FFmpeg only for a file that holds the '%' in its own name.
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    }
    return capture.open(path, cv::CAP_FFMPEG);
}

bool recordingCutShort(cv::VideoCapture& capture, const std::string& path, int delivered) {
    const double announced = capture.get(cv::CAP_PROP_FRAME_COUNT);
    if (announced > delivered && announced <= INT_MAX) return true;
    if (path.find('%') == std::string::npos) return false;
    // The image-sequence reader starts at frame 0, or at 1 when there is no frame 0.
    const auto exists = [&path](int index) {
        struct stat st {};
        try {
            return stat(framePath(path, index).c_str(), &st) == 0;
        } catch (const OutputFailure&) {
            return false;
        }
    };
    return exists((exists(0) ? 0 : 1) + delivered);
}
