// The newest frame of a live source, read on its own thread: the taker gets the newest frame
// there is, every frame it missed is counted once, the buffers go round without allocation, and
// the source's end and failure reach the taker after its last frame.
#include "sources/latestFrame.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>

namespace {

constexpr std::chrono::milliseconds kPatience{20000};

// A camera whose every frame the test lets through: frame k (all pixels k) is read once the test
// has released k + 1 frames. What it does after `frames` frames is `atEnd`.
class GatedCamera {
  public:
    enum class AtEnd { End, Throw };
    GatedCamera(int frames, AtEnd atEnd) : frames_(frames), atEnd_(atEnd) {}

    LatestFrame::Read read(cv::Mat& frame) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The frame before this one has been handed to LatestFrame: it returned from its read.
        ++calls_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return released_ > read_ || read_ == frames_; });
        LatestFrame::Read read;
        if (read_ == frames_) {
            if (atEnd_ == AtEnd::Throw) throw std::runtime_error("the camera went away");
            read.status = ReadStatus::End;
            return read;
        }
        frame.create(48, 64, CV_8UC3);
        frame.setTo(cv::Scalar::all(read_));
        buffers_.insert(frame.data);
        read.time = read_;
        ++read_;
        return read;
    }

    // Lets `count` more frames through and waits until LatestFrame holds them all.
    void release(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        released_ += count;
        changed_.notify_all();
        const int target = released_ + 1;
        ASSERT_TRUE(changed_.wait_for(lock, kPatience, [&] { return calls_ >= target; }));
    }
    // From now on the camera has ended, so that the reading thread can be stopped.
    void finish() {
        const std::lock_guard<std::mutex> lock(mutex_);
        frames_ = read_;
        changed_.notify_all();
    }
    // The distinct buffers frames were read into.
    std::size_t buffers() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return buffers_.size();
    }

  private:
    int frames_;
    AtEnd atEnd_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int released_ = 0;
    int read_ = 0;
    int calls_ = 0;
    std::set<const uchar*> buffers_;
};

LatestFrame::Reader readerOf(GatedCamera& camera) {
    return [&camera](cv::Mat& frame) { return camera.read(frame); };
}

// Ends the camera before the LatestFrame made before it is stopped, however the test ends.
struct Finish {
    ~Finish() { camera.finish(); }
    GatedCamera& camera;
};

int valueOf(const cv::Mat& frame) { return frame.at<cv::Vec3b>(0, 0)[0]; }

TEST(LatestFrame, TakesTheNewestFrameAndCountsTheFramesItMissed) {
    GatedCamera camera(200, GatedCamera::AtEnd::End);
    LatestFrame latest(readerOf(camera));
    const Finish finish{camera};
    cv::Mat frame;
    // Before any frame, a take finds none.
    EXPECT_EQ(latest.take(frame, std::chrono::milliseconds(1)).read.status, ReadStatus::NoFrame);
    // Released frames, and the frame the taker then gets: its number and the frames dropped.
    const struct {
        int released;
        int sequence;
        int dropped;
    } steps[] = {{1, 0, 0}, {3, 3, 2}, {1, 4, 0}, {5, 9, 4}, {2, 11, 1}};
    int dropped = 0;
    for (const auto& step : steps) {
        camera.release(step.released);
        const LatestFrame::Taken taken = latest.take(frame, kPatience);
        ASSERT_EQ(taken.read.status, ReadStatus::Frame);
        EXPECT_EQ(taken.sequence, step.sequence);
        EXPECT_EQ(taken.dropped, step.dropped);
        EXPECT_EQ(valueOf(frame), step.sequence);
        EXPECT_DOUBLE_EQ(taken.read.time, step.sequence);
        dropped += step.dropped;
        EXPECT_EQ(latest.dropped(), dropped);
        // A frame is taken once.
        EXPECT_EQ(latest.take(frame, std::chrono::milliseconds(1)).read.status,
                  ReadStatus::NoFrame);
    }
    // Many frames later, the buffers read into are the same three: the thread's, the newest
    // frame's and the taker's.
    for (int i = 0; i < 60; ++i) {
        camera.release(i % 3 + 1);
        ASSERT_EQ(latest.take(frame, kPatience).read.status, ReadStatus::Frame);
    }
    EXPECT_LE(camera.buffers(), 3u);
}

TEST(LatestFrame, TheSourcesEndComesAfterItsLastFrame) {
    for (const GatedCamera::AtEnd atEnd : {GatedCamera::AtEnd::End, GatedCamera::AtEnd::Throw}) {
        const bool throws = atEnd == GatedCamera::AtEnd::Throw;
        SCOPED_TRACE(throws ? "a failure" : "an end");
        GatedCamera camera(2, atEnd);
        LatestFrame latest(readerOf(camera));
        const Finish finish{camera};
        // Both frames are read, then the end, before the taker takes anything.
        camera.release(2);
        cv::Mat frame;
        const LatestFrame::Taken last = latest.take(frame, kPatience);
        ASSERT_EQ(last.read.status, ReadStatus::Frame);
        EXPECT_EQ(last.sequence, 1);
        EXPECT_EQ(last.dropped, 1);
        const LatestFrame::Taken end = latest.take(frame, kPatience);
        EXPECT_EQ(end.read.status, ReadStatus::End);
        EXPECT_EQ(end.failure, throws ? "the camera went away" : "");
        EXPECT_EQ(latest.take(frame, kPatience).read.status, ReadStatus::End);
    }
}

}  // namespace
