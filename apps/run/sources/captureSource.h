#pragma once

#include <opencv2/videoio.hpp>
#include <string>

#include "frame/frameLoop.h"

// Frames from an OpenCV VideoCapture: a camera device, a video file or an image sequence.
class CaptureSource : public FrameSource {
  public:
    // A live source reports a failed read as NoFrame (to be retried); a recording reports it as
    // End.
    CaptureSource(cv::VideoCapture& capture, bool live);
    // A recording ends at a frame whose size differs from the first frame's: the frame loop, the
    // overlay and a video output all work at one size.
    ReadStatus read(cv::Mat& frame) override;

    struct SizeChange {
        int frame = -1;  // the index of the frame that ended the recording, or -1
        cv::Size first;
        cv::Size changed;
    };
    const SizeChange& sizeChange() const { return sizeChange_; }

  private:
    cv::VideoCapture& capture_;
    bool live_;
    cv::Mat raw_;
    int frames_ = 0;
    cv::Size firstSize_;
    SizeChange sizeChange_;
};

// Opens a recording: an image sequence (a path with a printf conversion such as %05d) through
// OpenCV's own image-sequence reader, which decodes every frame whole at its own size, where
// FFmpeg's reader would scale a smaller frame from the buffer of the first; anything else through
// FFmpeg. Other backends are not tried: probing them for a file that nothing opens starts camera
// libraries that leak. False when it cannot be opened.
bool openRecording(cv::VideoCapture& capture, const std::string& path);

// Whether a recording that ended after `delivered` frames holds more that could not be decoded:
// its header announces more (when the count fits an int), or, for an image sequence, the file of
// the next frame exists.
bool recordingCutShort(cv::VideoCapture& capture, const std::string& path, int delivered);
