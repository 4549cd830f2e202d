#include "packed/setComponents.h"

#include <gtest/gtest.h>

#include <map>
#include <opencv2/imgproc.hpp>

#include "packed/componentCount.h"
#include "referenceFrame.h"

namespace {

// The components drawn back from their runs, each pixel its component's index plus one.
cv::Mat labelImage(const SetComponents& components, cv::Size size) {
    cv::Mat labels(size, CV_32SC1, cv::Scalar(0));
    for (const SetComponents::Run& run : components.runs) {
        for (int x = run.first; x <= run.last; ++x) labels.at<int>(run.y, x) = run.component + 1;
    }
    return labels;
}

// The same partition of the pixels as connectedComponents with 8-connectivity, the same boxes,
// and components numbered by their first pixel in raster order.
// The bound is never below the contours counted.
void expectSameComponents(const cv::Mat& mask, SetComponents& components) {
    BitMask bits;
    packMask(mask, bits);
    const cv::Rect box = boundingBox(bits);
    labelSetComponents(bits, box, components);
    if (!box.empty()) {
        ComponentScratch scratch;
        ASSERT_GE(contourBound(components), componentCount(bits, box, scratch)) << mask.size();
    }
    cv::Mat expected, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, expected, stats, centroids, 8) - 1;
    ASSERT_EQ(static_cast<int>(components.boxes.size()), count) << mask.size();
    const cv::Mat actual = labelImage(components, mask.size());
    std::map<int, int> seen;  // expected label -> actual label
    int next = 1;
    for (int y = 0; y < mask.rows; ++y) {
        for (int x = 0; x < mask.cols; ++x) {
            const int e = expected.at<int>(y, x);
            const int a = actual.at<int>(y, x);
            ASSERT_EQ(e == 0, a == 0) << cv::Point(x, y);
            if (!e) continue;
            const auto found = seen.emplace(e, a);
            if (found.second) {
                ASSERT_EQ(a, next++) << "first met at " << cv::Point(x, y);
            }
            ASSERT_EQ(found.first->second, a) << cv::Point(x, y);
            const cv::Rect box(
                stats.at<int>(e, cv::CC_STAT_LEFT), stats.at<int>(e, cv::CC_STAT_TOP),
                stats.at<int>(e, cv::CC_STAT_WIDTH), stats.at<int>(e, cv::CC_STAT_HEIGHT));
            ASSERT_EQ(components.boxes[static_cast<std::size_t>(a - 1)], box);
        }
    }
}

// Random shapes (rings, blobs in holes, diagonal touches, edges) and noise, at sizes around the
// word width; one scratch serves them all.
TEST(SetComponents, EqualsConnectedComponents) {
    cv::RNG rng(17);
    SetComponents components;
    const cv::Size sizes[] = {{1, 1}, {2, 3}, {63, 7}, {64, 64}, {65, 40}, {130, 129}, {641, 479}};
    for (const cv::Size size : sizes) {
        for (const int shapes : {0, 1, 4, 20, 100}) {
            expectSameComponents(randomMask(size, shapes, rng), components);
        }
        cv::Mat noise(size, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 2);
        expectSameComponents(noise * 255, components);
    }
}

// Touching only at a corner joins two blobs; a gap of one pixel, or a blob later in the scan
// reaching further up-left, does not.
TEST(SetComponents, JoinsDiagonalsAndOrdersByFirstPixel) {
    cv::Mat mask(12, 140, CV_8UC1, cv::Scalar(0));
    mask.at<uchar>(2, 63) = 255;
    mask.at<uchar>(3, 64) = 255;  // across a word boundary, diagonally
    mask.at<uchar>(2, 66) = 255;  // a column apart
    cv::rectangle(mask, cv::Rect(70, 3, 60, 1), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(80, 1, 2, 1), 255, cv::FILLED);  // above, first in the scan
    cv::rectangle(mask, cv::Rect(0, 6, 140, 6), 255, cv::FILLED);
    SetComponents components;
    expectSameComponents(mask, components);
    EXPECT_EQ(components.boxes.size(), 5u);
}

// Filled blobs have no gaps, so the bound is their count; a ring's hole adds one per row.
TEST(SetComponents, BoundsTheContours) {
    cv::Mat mask(60, 200, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < 5; ++i) cv::circle(mask, {20 + 35 * i, 20}, 10, 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(20, 40, 30, 12), 255, cv::FILLED);
    cv::rectangle(mask, cv::Rect(25, 44, 20, 3), 0, cv::FILLED);
    BitMask bits;
    packMask(mask, bits);
    SetComponents components;
    labelSetComponents(bits, boundingBox(bits), components);
    EXPECT_EQ(contourBound(components), 6 + 3);
}

}  // namespace
