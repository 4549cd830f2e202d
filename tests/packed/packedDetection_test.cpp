#include "packed/packedDetection.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "frameCompare.h"
#include "referenceFrame.h"
#include "stages/colourMask.h"

namespace {

MarkerDetection detectPacked(const cv::Mat& mask, DetectionScratch& scratch) {
    BitMask bits;
    packMask(mask, bits);
    return detectMarkersPacked(bits, "blue", scratch);
}

// Raw and cleaned random masks, with few to many blobs (holes and blobs in holes among them),
// at sizes down to a pixel; one scratch serves them all, as it serves frame after frame.
TEST(PackedDetection, EqualsDetectMarkersOnRandomMasks) {
    cv::RNG rng(3);
    DetectionScratch scratch;
    const cv::Size sizes[] = {{1, 1}, {3, 7}, {64, 20}, {65, 65}, {200, 130}, {641, 479}};
    for (const cv::Size size : sizes) {
        for (const int shapes : {1, 3, 10, 30, 60, 200}) {
            for (int repeat = 0; repeat < 4; ++repeat) {
                cv::Mat mask = randomMask(size, shapes, rng);
                if (repeat % 2) morph(mask);
                expectSameDetection(detectPacked(mask, scratch), detectMarkers(mask, "blue"));
            }
        }
    }
}

// Around the contour limit: 24 or 25 rings give 48 or 50 contours, with a blob added 49 or 51.
// Their runs are many for their box, so the Euler number (0 or 1) is taken before the labels.
TEST(PackedDetection, CountsHolesTowardsTheContourLimit) {
    DetectionScratch scratch;
    for (const int rings : {24, 25}) {
        for (const bool extraBlob : {false, true}) {
            cv::Mat mask(300, 400, CV_8UC1, cv::Scalar(0));
            for (int i = 0; i < rings; ++i) {
                const cv::Point centre(30 + 60 * (i % 6), 30 + 60 * (i / 6));
                cv::circle(mask, centre, 20, 255, cv::FILLED);
                cv::circle(mask, centre, 6, 0, cv::FILLED);
            }
            if (extraBlob) cv::rectangle(mask, cv::Rect(370, 250, 20, 20), 255, cv::FILLED);
            const MarkerDetection expected = detectMarkers(mask, "blue");
            EXPECT_EQ(expected.diody.empty(), rings == 25) << rings;
            expectSameDetection(detectPacked(mask, scratch), expected);
        }
    }
}

// Blobs traced apart must still come out as the whole box lists them: blobs in holes of rings,
// interlocked hooks whose boxes overlap, blobs side by side in one row, a blob too small to count
// listed last or first, and a wide bar with many dots, whose boxes stacked would outgrow the box.
TEST(PackedDetection, TracesBlobsApartAsInTheWholeBox) {
    const auto nested = [](cv::Mat& m) {
        cv::circle(m, {60, 60}, 40, 255, cv::FILLED);
        cv::circle(m, {60, 60}, 25, 0, cv::FILLED);
        cv::circle(m, {60, 60}, 12, 255, cv::FILLED);
        cv::circle(m, {60, 60}, 4, 0, cv::FILLED);
        cv::circle(m, {60, 60}, 1, 255, cv::FILLED);
    };
    const auto hooks = [](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(10, 10, 60, 8), 255, cv::FILLED);
        cv::rectangle(m, cv::Rect(10, 10, 8, 60), 255, cv::FILLED);
        cv::rectangle(m, cv::Rect(30, 30, 60, 8), 255, cv::FILLED);
        cv::rectangle(m, cv::Rect(82, 0, 8, 38), 255, cv::FILLED);
        cv::rectangle(m, cv::Rect(26, 80, 2, 2), 255, cv::FILLED);
    };
    const auto row = [](cv::Mat& m) {
        for (int i = 0; i < 6; ++i) cv::circle(m, {10 + 20 * i, 50 + (i % 2)}, 8, 255, cv::FILLED);
        m.at<uchar>(20, 5) = 255;
    };
    const auto barAndDots = [](cv::Mat& m) {
        cv::rectangle(m, cv::Rect(0, 100, 119, 10), 255, cv::FILLED);
        for (int i = 0; i < 12; ++i) cv::circle(m, {5 + 10 * i, 5 + 7 * i}, 2, 255, cv::FILLED);
    };
    DetectionScratch scratch;
    for (const auto& draw : {+nested, +hooks, +row, +barAndDots}) {
        cv::Mat mask(120, 120, CV_8UC1, cv::Scalar(0));
        draw(mask);
        const MarkerDetection expected = detectMarkers(mask, "blue");
        ASSERT_FALSE(expected.diody.empty());
        expectSameDetection(detectPacked(mask, scratch), expected);
    }
}

TEST(PackedDetection, EmptyMaskGivesNothing) {
    DetectionScratch scratch;
    const MarkerDetection found = detectPacked(cv::Mat(48, 64, CV_8UC1, cv::Scalar(0)), scratch);
    EXPECT_FALSE(found.objectFound);
    EXPECT_TRUE(found.diody.empty());
}

}  // namespace
