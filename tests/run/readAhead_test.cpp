// Reading ahead is bounded by the bytes of the frames it holds, not by their count: huge frames
// cost one frame's memory, small ones are still read several ahead.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "sources/frameSources.h"

namespace {

// A recording of frames of a given size that counts how far it has been read.
class CountingRecording : public cv::VideoCapture {
  public:
    CountingRecording(cv::Size size, int frames) : size_(size), frames_(frames) {}
    bool isOpened() const override { return true; }
    bool read(cv::OutputArray image) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (reads_ == frames_) return false;
        image.create(size_, CV_8UC3);
        image.setTo(cv::Scalar::all(reads_));
        ++reads_;
        changed_.notify_all();
        return true;
    }
    double get(int) const override { return 0; }

    // Waits until `count` frames were read or `patience` has passed; the count then.
    int waitForReads(int count, std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, patience, [&] { return reads_ >= count; });
        return reads_;
    }

  private:
    cv::Size size_;
    int frames_;
    int reads_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
};

struct AheadCase {
    const char* name;
    cv::Size size;      // 3 bytes a pixel
    std::size_t bytes;  // the bound
    int ahead;          // the frames it may read ahead of the one handed out
};

// After each frame handed out, the reading thread reads on until the bound and no further: a
// wait for one frame more finds none (a guard: the thread has had the time to read it). Before
// the bound was in bytes it read four ahead whatever their size.
TEST(ReadAhead, HoldsNoMoreFramesThanItsBytesAllow) {
    const AheadCase cases[] = {
        {"small frames, four ahead", cv::Size(100, 100), 1 << 20, 4},
        {"two fit", cv::Size(400, 400), 1 << 20, 2},
        {"none fits", cv::Size(700, 700), 1 << 20, 0},
    };
    for (const AheadCase& c : cases) {
        SCOPED_TRACE(c.name);
        CountingRecording recording(c.size, 12);
        std::unique_ptr<RunSource> source = RunSource::recording(recording);
        ASSERT_TRUE(source);
        source->readAhead(4, c.bytes);
        cv::Mat frame;
        for (int handed = 1; handed <= 3; ++handed) {
            ASSERT_EQ(source->read(frame), ReadStatus::Frame);
            EXPECT_EQ(frame.at<cv::Vec3b>(0, 0)[0], handed - 1);
            // The first frame was read when the recording was opened, before reading ahead.
            const int bound = handed + c.ahead;
            EXPECT_EQ(recording.waitForReads(bound, std::chrono::seconds(10)), bound);
            EXPECT_EQ(recording.waitForReads(bound + 1, std::chrono::milliseconds(300)), bound)
                << "read past the bound";
        }
        source->stopReadingAhead();
    }
}

}  // namespace
