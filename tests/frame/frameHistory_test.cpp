/*
 * Exercises a bounded ring of past frames through its cursor: keep() copies a frame in and moves
 * the cursor to it, while back() and forward() report whether they could step. Frames carry their
 * number as pixel value, so one pixel identifies what current() returns.
 */
#include "frame/frameHistory.h"

#include <gtest/gtest.h>

namespace {

// A frame whose every pixel holds its number.
cv::Mat numbered(int number, cv::Size size = cv::Size(8, 6)) {
    return cv::Mat(size, CV_8UC3, cv::Scalar::all(number));
}

int numberOf(const cv::Mat& frame) { return frame.at<cv::Vec3b>(0, 0)[0]; }

TEST(FrameHistory, StepsBackToTheOldestKeptAndForwardToTheNewest) {
    FrameHistory history(4);
    EXPECT_TRUE(history.empty());
    EXPECT_TRUE(history.current().empty());
    EXPECT_FALSE(history.back());
    // Six frames go into four slots, so 1 and 2 are overwritten and 3 to 6 remain.
    for (int i = 1; i <= 6; ++i) history.keep(numbered(i));
    EXPECT_EQ(history.size(), 4);
    EXPECT_TRUE(history.atNewest());
    EXPECT_EQ(numberOf(history.current()), 6);
    for (int expected : {5, 4, 3}) {
        ASSERT_TRUE(history.back());
        EXPECT_EQ(numberOf(history.current()), expected);
    }
    // A refused step must leave the cursor in place, here on frame 3.
    EXPECT_FALSE(history.back());
    EXPECT_EQ(numberOf(history.current()), 3);
    for (int expected : {4, 5, 6}) {
        ASSERT_TRUE(history.forward());
        EXPECT_EQ(numberOf(history.current()), expected);
    }
    EXPECT_FALSE(history.forward());
    // A new frame puts the cursor on it, wherever it was.
    history.back();
    history.keep(numbered(7));
    EXPECT_TRUE(history.atNewest());
    EXPECT_EQ(numberOf(history.current()), 7);
}

// The frames are copies, in buffers allocated once: the caller's frame may be written over, and
// the ring costs no allocation once full.
TEST(FrameHistory, CopiesIntoBuffersItReuses) {
    FrameHistory history(3);
    cv::Mat frame = numbered(1);
    std::vector<const uchar*> buffers;
    for (int i = 1; i <= 3; ++i) {
        frame.setTo(cv::Scalar::all(i));
        history.keep(frame);
        buffers.push_back(history.current().data);
        EXPECT_NE(history.current().data, frame.data);
    }
    for (int i = 4; i <= 9; ++i) {
        frame.setTo(cv::Scalar::all(i));
        history.keep(frame);
        // Frame i reuses slot (i - 1) % 3: frame 4 takes the buffer of frame 1, frame 9 that of
        // frame 3.
        EXPECT_EQ(history.current().data, buffers[(i - 1) % 3]);
    }
    frame.setTo(cv::Scalar::all(0));
    EXPECT_EQ(numberOf(history.current()), 9);
}

TEST(FrameHistory, HoldsNoMoreFramesThanItsBytesAllowButAlwaysOne) {
    const cv::Size size(100, 100);
    const std::size_t frameBytes = 100 * 100 * 3;
    // 90001 bytes fit three frames of 30000, so the byte limit applies before the limit of 16
    // frames.
    FrameHistory fewer(16, 3 * frameBytes + 1);
    // 15000 bytes are less than one frame, yet one is still kept and each keep() replaces it.
    FrameHistory one(16, frameBytes / 2);
    for (int i = 1; i <= 5; ++i) {
        fewer.keep(numbered(i, size));
        one.keep(numbered(i, size));
    }
    EXPECT_EQ(fewer.size(), 3);
    EXPECT_EQ(one.size(), 1);
    EXPECT_EQ(numberOf(one.current()), 5);
    EXPECT_FALSE(one.back());
}

}  // namespace
