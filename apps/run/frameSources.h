#pragma once

#include <chrono>
#include <memory>
#include <opencv2/videoio.hpp>
#include <string>

#include "captureSource.h"
#include "frameLoop.h"
#include "runOptions.h"
#include "syntheticFlight.h"

// Opens the camera as asked: a device number through the default backend, a device path through
// V4L2; then asks for the size, and for the frame rate, exposure and gain where given. False
// when it cannot be opened.
bool openCameraDevice(cv::VideoCapture& capture, const CameraSettings& settings);

// One line on what an open camera actually delivers.
std::string cameraDelivers(cv::VideoCapture& capture, const std::string& device);

// The frames of one run, each with its time in seconds: a camera frame's capture time since the
// run started, a recording's position, the synthetic flight's time. Times rise strictly.
class RunSource : public FrameSource {
  public:
    // An open camera, read until it stalls.
    static std::unique_ptr<RunSource> camera(cv::VideoCapture& capture);
    // An open recording; its first frame is read at once, so that a recording that opens but
    // delivers nothing is refused (null) before anything else happens.
    static std::unique_ptr<RunSource> recording(cv::VideoCapture& capture);
    static std::unique_ptr<RunSource> synthetic(const FlightOptions& options);

    ReadStatus read(cv::Mat& frame) override;
    // The time of the frame read last.
    double time() const { return time_; }
    int delivered() const { return delivered_; }
    // The frame count a recording's header announces, or that of the flight; -1 when unknown.
    int announcedFrames() const;
    // Frames per second, for a video written of the frames.
    double fps() const;
    // For a recording that ended at a frame of another size: that frame and its size; frame -1
    // otherwise.
    CaptureSource::SizeChange sizeChange() const {
        return reader_ ? reader_->sizeChange() : CaptureSource::SizeChange{};
    }
    // The synthetic flight, for its truth; null for the other sources.
    const SyntheticFlight* flight() const { return flight_.get(); }

  private:
    RunSource(SourceKind kind, cv::VideoCapture* capture);
    void advanceTime(double proposed);

    SourceKind kind_;
    cv::VideoCapture* capture_;
    std::unique_ptr<CaptureSource> reader_;
    std::unique_ptr<SyntheticFlight> flight_;
    cv::Mat first_;
    std::chrono::steady_clock::time_point start_;
    double time_ = -1;
    int delivered_ = 0;
};
