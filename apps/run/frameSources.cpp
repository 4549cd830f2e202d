/*
 * Opens cameras with the wanted settings and delivers frames from a camera, a recording or a
 * generated flight through one read(). A factory sets up what its kind needs; read() then fetches
 * a frame and gives it a time that rises with each frame delivered. Captures are borrowed, so they
 * must outlive the source.
 */
#include "frameSources.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kDefaultFps = 30;

// V4L2's values of its exposure mode: manual, and automatic with the aperture fixed.
constexpr double kManualExposure = 1;
constexpr double kAutoExposure = 3;

}  // namespace

bool openCameraDevice(cv::VideoCapture& capture, const CameraSettings& settings) {
    // A text without a slash is taken as an index, "0" for example, and std::stoi throws if it
    // does not start with a number; "/dev/video2" is opened as a path through V4L2.
    if (settings.device.find('/') == std::string::npos) {
        capture.open(std::stoi(settings.device));
    } else {
        capture.open(settings.device, cv::CAP_V4L2);
    }
    if (!capture.isOpened()) return false;
    // The results of set() are not looked at, and a device may settle on other values;
    // cameraDelivers() reads back what the capture reports.
    capture.set(cv::CAP_PROP_FRAME_WIDTH, static_cast<double>(settings.size.width));
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, static_cast<double>(settings.size.height));
    if (settings.fps) capture.set(cv::CAP_PROP_FPS, *settings.fps);
    // The mode is set before the exposure time, because V4L2 drivers commonly refuse a manual time
    // while automatic exposure is on.
    if (settings.autoExposure) {
        capture.set(cv::CAP_PROP_AUTO_EXPOSURE,
                    *settings.autoExposure ? kAutoExposure : kManualExposure);
    }
    if (settings.exposure) capture.set(cv::CAP_PROP_EXPOSURE, *settings.exposure);
    if (settings.gain) capture.set(cv::CAP_PROP_GAIN, *settings.gain);
    return true;
}

std::string cameraDelivers(cv::VideoCapture& capture, const std::string& device) {
    char text[160];
    // Gives, for example, "camera 0 delivers 640x480 at 30 fps"; snprintf cuts a longer text to
    // fit the buffer.
    std::snprintf(text, sizeof text, "camera %s delivers %.0fx%.0f at %.4g fps", device.c_str(),
                  capture.get(cv::CAP_PROP_FRAME_WIDTH), capture.get(cv::CAP_PROP_FRAME_HEIGHT),
                  capture.get(cv::CAP_PROP_FPS));
    return text;
}

RunSource::RunSource(SourceKind kind, cv::VideoCapture* capture)
    : kind_(kind), capture_(capture), start_(std::chrono::steady_clock::now()) {
    if (capture_) reader_ = std::make_unique<CaptureSource>(*capture_, kind == SourceKind::Camera);
}

std::unique_ptr<RunSource> RunSource::camera(cv::VideoCapture& capture) {
    return std::unique_ptr<RunSource>(new RunSource(SourceKind::Camera, &capture));
}

std::unique_ptr<RunSource> RunSource::recording(cv::VideoCapture& capture) {
    std::unique_ptr<RunSource> source(new RunSource(SourceKind::Recording, &capture));
    // Reading one frame now turns down a recording that opens but yields no picture; the frame is
    // kept for the first read().
    if (source->reader_->read(source->first_) != ReadStatus::Frame) return nullptr;
    return source;
}

std::unique_ptr<RunSource> RunSource::synthetic(const FlightOptions& options) {
    std::unique_ptr<RunSource> source(new RunSource(SourceKind::Synthetic, nullptr));
    source->flight_ = std::make_unique<SyntheticFlight>(options);
    return source;
}

ReadStatus RunSource::read(cv::Mat& frame) {
    ReadStatus status = ReadStatus::Frame;
    if (flight_) {
        status = flight_->read(frame);
    } else if (!first_.empty()) {
        cv::swap(first_, frame);
        // The swap left the caller's old buffer in first_; without the release it would be
        // delivered as the next frame.
        first_.release();
    } else {
        status = reader_->read(frame);
    }
    // Only a delivered frame moves the time and the count, so failed reads leave no gap in the
    // numbering.
    if (status != ReadStatus::Frame) return status;
    switch (kind_) {
        case SourceKind::Camera:
            advanceTime(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
            break;
        case SourceKind::Recording:
            // The position of the frame just read; image sequences have none.
            advanceTime(capture_->get(cv::CAP_PROP_POS_MSEC) / 1000.0);
            break;
        case SourceKind::Synthetic:
            // The count is still that of the frames before this one: at 30 fps the first frame is
            // at 0 s and the 46th at 45 / 30 = 1.5 s.
            advanceTime(delivered_ / fps());
            break;
    }
    ++delivered_;
    return status;
}

void RunSource::advanceTime(double proposed) {
    // A position that does not rise (none, or a stream's jitter) steps on by one frame's time.
    if (!std::isfinite(proposed) || (delivered_ > 0 && proposed <= time_)) {
        proposed = delivered_ == 0 ? 0.0 : time_ + 1.0 / fps();
    }
    time_ = proposed;
}

int RunSource::announcedFrames() const {
    if (flight_) return -1;
    if (!capture_ || kind_ != SourceKind::Recording) return -1;
    const double count = capture_->get(cv::CAP_PROP_FRAME_COUNT);
    // Counts below 1 or beyond the largest int give -1, which also keeps the cast within range.
    return count >= 1 && count <= 2147483647.0 ? static_cast<int>(count) : -1;
}

double RunSource::fps() const {
    if (!capture_) return kDefaultFps;
    const double fps = capture_->get(cv::CAP_PROP_FPS);
    // A rate of zero, NaN or 1000 and more falls back to the default, so callers can divide by the
    // result.
    return fps > 0 && fps < 1000 ? fps : kDefaultFps;
}
