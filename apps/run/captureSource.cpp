#include "captureSource.h"

#include <opencv2/imgproc.hpp>

#include "overlay.h"

CaptureSource::CaptureSource(cv::VideoCapture& capture, bool live)
    : capture_(capture), live_(live) {}

ReadStatus CaptureSource::read(cv::Mat& frame) {
    if (!capture_.read(raw_) || raw_.empty()) return live_ ? ReadStatus::NoFrame : ReadStatus::End;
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

bool openCamera(cv::VideoCapture& capture, int device) {
    capture.open(device);
    if (!capture.isOpened()) return false;
    capture.set(cv::CAP_PROP_FRAME_WIDTH, static_cast<double>(WIDTH));
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, static_cast<double>(HEIGHT));
    return true;
}
