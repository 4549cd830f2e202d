/*
 * Passes frames from a reading thread to a taker by swapping Mat headers under one mutex, without
 * copying pixels. readLoop fills reading_ outside the lock, deliver swaps it with newest_ and sets
 * fresh_, and take swaps newest_ with the caller's Mat and clears it. The condition variable wakes
 * the taker for a frame or the end, and cuts the stall pause short on stop.
 */
#include "sources/latestFrame.h"

#include <exception>
#include <utility>

namespace {

// A read that stalled is retried after this, so that a device failing at once is not spun on.
constexpr std::chrono::milliseconds kStallPause{10};

}  // namespace

LatestFrame::LatestFrame(Reader read) : read_(std::move(read)) {
    thread_ = std::thread([this] { readLoop(); });
}

LatestFrame::~LatestFrame() { stop(); }

void LatestFrame::stop() {
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LatestFrame::readLoop() {
    for (;;) {
        Read read;
        std::string failure;
        try {
            read = read_(reading_);
        } catch (const std::exception& e) {
            read.status = ReadStatus::End;
            failure = e.what();
        }
        if (read.status == ReadStatus::NoFrame) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, kStallPause, [&] { return stopping_; })) return;
            continue;
        }
        if (!deliver(read, failure)) return;
    }
}

bool LatestFrame::deliver(const Read& read, const std::string& failure) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // A frame whose read was under way when stop was called is discarded here.
        if (stopping_) return false;
        if (read.status == ReadStatus::End) {
            ended_ = true;
            failure_ = failure;
        } else {
            // The frame not taken is replaced: its buffer is the next to be read into.
            if (fresh_) ++pending_;
            cv::swap(reading_, newest_);
            newestRead_ = read;
            newestSequence_ = frames_++;
            fresh_ = true;
        }
    }
    changed_.notify_all();
    return read.status != ReadStatus::End;
}

LatestFrame::Taken LatestFrame::take(cv::Mat& frame, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return fresh_ || ended_; });
    Taken taken;
    // A fresh frame goes before the end, so the last one is still handed out. If frames 0, 1 and 2
    // arrive before a take, it gets sequence 2 with dropped 2.
    if (fresh_) {
        cv::swap(frame, newest_);
        fresh_ = false;
        taken.read = newestRead_;
        taken.sequence = newestSequence_;
        taken.dropped = pending_;
        dropped_ += pending_;
        pending_ = 0;
    } else {
        taken.read.status = ended_ ? ReadStatus::End : ReadStatus::NoFrame;
        taken.failure = failure_;
    }
    return taken;
}

int LatestFrame::dropped() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}
