#pragma once

#include <opencv2/core.hpp>

enum class ReadStatus {
    Frame,    // a frame was delivered
    NoFrame,  // nothing this time; a later read may deliver (a camera that stalls)
    End,      // the source has no more frames (the end of a recording)
};

// Where frames come from: camera 0 in the live program, recordings or prepared frames elsewhere.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Delivers an 8-bit, 3-channel BGR frame into `frame` when it returns ReadStatus::Frame.
    virtual ReadStatus read(cv::Mat& frame) = 0;
};
