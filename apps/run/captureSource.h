#pragma once

#include <opencv2/videoio.hpp>
#include <string>

#include "frameLoop.h"

// Frames from an OpenCV VideoCapture: a camera device, a video file or an image sequence.
class CaptureSource : public FrameSource {
  public:
    // A live source reports a failed read as NoFrame (to be retried); a recording reports it as
    // End.
    CaptureSource(cv::VideoCapture& capture, bool live);
    ReadStatus read(cv::Mat& frame) override;

  private:
    cv::VideoCapture& capture_;
    bool live_;
    cv::Mat raw_;
};

// Opens camera `device` and asks it for WIDTH by HEIGHT; false when it cannot be opened.
bool openCamera(cv::VideoCapture& capture, int device);
