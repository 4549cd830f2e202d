#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <opencv2/core.hpp>
#include <string>
#include <thread>

#include "frame/frameSource.h"

// A live source read on a thread of its own as fast as it delivers, keeping only its newest
// frame: the tracker always works on the newest frame there is, never on a queue of old ones. A
// frame the tracker did not take before a newer one came is dropped and counted. Three buffers go
// round between the reading thread and the taker, so that no frame is allocated.
class LatestFrame {
  public:
    // What one read of the source gave besides the pixels.
    struct Read {
        ReadStatus status = ReadStatus::Frame;
        // Seconds since the run started, and the UNIX time of the capture.
        double time = 0;
        double stamp = 0;
    };
    // A frame taken: its number in the source's order from 0, and the frames dropped since the
    // frame taken before it. With End, why the source failed, if it did.
    struct Taken {
        Read read;
        int sequence = -1;
        int dropped = 0;
        std::string failure;
    };
    // Reads the next frame into `frame`, reusing its buffer; NoFrame for a stall (retried), End
    // for the source's end. It may throw: the source has then ended with that failure.
    using Reader = std::function<Read(cv::Mat& frame)>;

    // Starts reading at once.
    explicit LatestFrame(Reader read);
    ~LatestFrame();
    LatestFrame(const LatestFrame&) = delete;
    LatestFrame& operator=(const LatestFrame&) = delete;

    // Waits up to `wait` for a frame newer than the one taken last and swaps it with `frame`,
    // whose buffer the thread reads into later. NoFrame when none came in time; End once the
    // source has ended and its last frame was taken.
    Taken take(cv::Mat& frame, std::chrono::milliseconds wait);
    // Stops reading, after the read under way.
    void stop();
    // The frames dropped before the frames taken so far.
    int dropped() const;

  private:
    void readLoop();
    // Hands a frame read, or the source's end, to the taker.
    bool deliver(const Read& read, const std::string& failure);

    Reader read_;
    // The thread's own buffer, read into outside the lock.
    cv::Mat reading_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // The newest frame, and whether it is one the taker has not taken.
    cv::Mat newest_;
    Read newestRead_;
    int newestSequence_ = -1;
    bool fresh_ = false;
    int frames_ = 0;
    // Dropped since the frame taken last, and before it.
    int pending_ = 0;
    int dropped_ = 0;
    bool ended_ = false;
    std::string failure_;
    bool stopping_ = false;
    std::thread thread_;
};
