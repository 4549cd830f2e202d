#pragma once

#include <opencv2/videoio.hpp>
#include <string>

#include "sources/framePattern.h"

// The frames of an image sequence, read and decoded here rather than by OpenCV's own reader, which
// hands the pattern to printf, takes no literal '%' and ends at the first missing or damaged frame
// without a word. It reads as OpenCV's reader does: from frame 0, or from 1 when there is no frame
// 0, each frame whole at its own size and depth; a sequence has no position in time and says it
// runs at 1 frame per second.
class ImageSequence : public cv::VideoCapture {
  public:
    // Why a read delivered no frame.
    enum class End {
        None,         // no read has failed
        NoMoreFiles,  // the frame's file is missing and no later frame is there: the sequence's end
        Missing,      // the frame's file is missing, though later frames are there: a gap
        Unreadable,   // the file is there but cannot be read
        Undecodable,  // the file was read but holds no picture that can be decoded
    };

    explicit ImageSequence(const FramePattern& pattern);

    bool isOpened() const override { return opened_; }
    void release() override { opened_ = false; }
    bool read(cv::OutputArray image) override;
    // The frame count (the frames from the first up to the first missing one when it was opened),
    // the position in frames, the size of the frame read last, 1 frame per second and a position
    // of 0 ms; -1 for anything else.
    double get(int propId) const override;
    // The position in frames only, within the sequence's frame count: the next read reads that
    // frame, after a read that failed too. False, changing nothing, for anything else.
    bool set(int propId, double value) override;

    // Why it could not be opened: neither frame 0 nor frame 1 is there. Empty once open.
    const std::string& openProblem() const { return openProblem_; }
    // After a read that delivered nothing: why, the file of that frame and, but for NoMoreFiles,
    // what was wrong with it.
    End end() const { return end_; }
    const std::string& endFile() const { return endFile_; }
    const std::string& endCause() const { return endCause_; }

  private:
    bool fail(End end, const std::string& file, const std::string& cause);

    FramePattern pattern_;
    bool opened_ = false;
    int first_ = 0;
    int position_ = 0;
    int length_ = 0;
    cv::Size size_;
    std::string openProblem_;
    End end_ = End::None;
    std::string endFile_;
    std::string endCause_;
};
