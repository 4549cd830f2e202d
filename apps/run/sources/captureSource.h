#pragma once

#include <memory>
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

// Opens a recording. A frame pattern (frames/%05d.png: exactly one integer conversion, see
// sources/framePattern.h) is read as an ImageSequence, which replaces `capture`, each frame decoded
// whole at its own size (FFmpeg's reader would scale a smaller frame from the buffer of the
// first). Any other path, one that holds a '%' included (100%sure/flight.mp4), is a video read
// through FFmpeg: a regular file as a LibavVideo, which replaces `capture`, where it can be (see
// sources/libavVideo.h), otherwise by OpenCV's reader into `capture`. Other backends are not tried:
// probing them for a file that nothing opens starts camera libraries that leak. The pattern is
// never handed to a printf-style reader. `framesInPlace` asks a LibavVideo for frames over the file
// itself, for a run that draws on none. Returns why the recording cannot be opened, or an empty
// text when it is open.
std::string openRecording(std::unique_ptr<cv::VideoCapture>& capture, const std::string& path,
                          bool framesInPlace = false);

// Why a recording that ended after `delivered` frames ended before its end, as a phrase naming the
// frame and the cause ("frame 2 of PATH could not be decoded (...)"): a video whose header
// announces more frames (when the count fits an int), an image sequence whose next frame is
// damaged or unreadable, or missing while later frames are there. Empty when it simply ended.
std::string recordingEndedEarly(const cv::VideoCapture& capture, const std::string& path,
                                int delivered);
