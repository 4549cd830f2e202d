#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

// The last frames of a run, for a paused run to step back and forth among them: a ring of
// buffers that are reused frame after frame, and a cursor on the frame shown.
class FrameHistory {
  public:
    // The ring holds at most `capacity` frames and, at the size of the first frame kept, at most
    // `bytes` of pixels together; always the newest frame.
    explicit FrameHistory(int capacity = 16, std::size_t bytes = std::size_t{256} << 20);

    // Copies `frame` in as the newest, into the buffer of the oldest once the ring is full, and
    // moves the cursor to it.
    void keep(const cv::Mat& frame);
    // Moves the cursor one frame older; false, leaving it, at the oldest frame kept.
    bool back();
    // Moves the cursor one frame newer; false, leaving it, at the newest.
    bool forward();
    bool atNewest() const { return cursor_ + 1 >= size_; }
    bool empty() const { return size_ == 0; }
    // The frame under the cursor; empty before the first keep.
    const cv::Mat& current() const;
    int size() const { return size_; }

  private:
    // How many frames of the size of `frame` the ring may hold.
    int capacityFor(const cv::Mat& frame) const;

    int capacity_;
    std::size_t bytes_;
    std::vector<cv::Mat> buffers_;
    // The newest frame's buffer, the frames kept, and the cursor from 0 (the oldest kept).
    int newest_ = -1;
    int size_ = 0;
    int cursor_ = -1;
    cv::Mat none_;
};
