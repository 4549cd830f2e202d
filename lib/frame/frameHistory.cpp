#include "frame/frameHistory.h"

#include <algorithm>

FrameHistory::FrameHistory(int capacity, std::size_t bytes)
    : capacity_(std::max(1, capacity)), bytes_(bytes) {}

int FrameHistory::capacityFor(const cv::Mat& frame) const {
    const std::size_t frameBytes = std::max<std::size_t>(1, frame.total() * frame.elemSize());
    const std::size_t fits = bytes_ / frameBytes;
    return static_cast<int>(std::clamp<std::size_t>(fits, 1, static_cast<std::size_t>(capacity_)));
}

void FrameHistory::keep(const cv::Mat& frame) {
    // A run's frames are all of one size: the first says how many fit.
    if (buffers_.empty()) buffers_.resize(capacityFor(frame));
    const int count = static_cast<int>(buffers_.size());
    newest_ = (newest_ + 1) % count;
    // copyTo writes into the buffer it is given when the size and type are the same.
    frame.copyTo(buffers_[newest_]);
    size_ = std::min(size_ + 1, count);
    cursor_ = size_ - 1;
}

bool FrameHistory::back() {
    if (cursor_ <= 0) return false;
    --cursor_;
    return true;
}

bool FrameHistory::forward() {
    if (atNewest()) return false;
    ++cursor_;
    return true;
}

const cv::Mat& FrameHistory::current() const {
    if (size_ == 0) return none_;
    const int count = static_cast<int>(buffers_.size());
    const int index = ((newest_ - (size_ - 1 - cursor_)) % count + count) % count;
    return buffers_[index];
}
