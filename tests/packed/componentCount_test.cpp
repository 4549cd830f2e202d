#include "packed/componentCount.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "packed/setComponents.h"
#include "referenceFrame.h"

namespace {

int contoursFound(const cv::Mat& mask) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(mask, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_SIMPLE);
    return static_cast<int>(hierarchy.size());
}

// The count, checked against the one from the components and the Euler number on the way, the
// Euler number taken eight words at a time and a word at a time.
int counted(const cv::Mat& mask, ComponentScratch& scratch) {
    BitMask bits;
    packMask(mask, bits);
    const cv::Rect box = boundingBox(bits);
    if (box.empty()) return 0;
    const int count = componentCount(bits, box, scratch);
    EXPECT_EQ(eulerNumber(bits, box, false), eulerNumber(bits, box)) << mask.size();
    SetComponents components;
    labelSetComponents(bits, box, components);
    EXPECT_EQ(2 * static_cast<int>(components.boxes.size()) - eulerNumber(bits, box), count)
        << mask.size();
    return count;
}

// Random shapes (rings, blobs in holes, diagonal touches, edges) and noise, whose 8- and
// 4-connectivity differ everywhere, at sizes around the word width.
TEST(ComponentCount, EqualsTheContoursFound) {
    cv::RNG rng(13);
    ComponentScratch scratch;
    const cv::Size sizes[] = {{1, 1}, {2, 3}, {63, 7}, {64, 64}, {65, 40}, {130, 129}, {641, 479}};
    for (const cv::Size size : sizes) {
        for (const int shapes : {0, 1, 4, 20, 100, 400}) {
            const cv::Mat mask = randomMask(size, shapes, rng);
            EXPECT_EQ(counted(mask, scratch), contoursFound(mask)) << size << " " << shapes;
        }
        cv::Mat noise(size, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 2);
        noise *= 255;
        EXPECT_EQ(counted(noise, scratch), contoursFound(noise)) << size << " noise";
        const cv::Mat white(size, CV_8UC1, cv::Scalar(255));
        EXPECT_EQ(counted(white, scratch), 1);
    }
}

// The mask cut into bands of rows, each counted on its own, then joined: the bands' ends cut
// components and holes of every shape, down to bands of one row.
TEST(ComponentCount, BandsJoinToTheContoursFound) {
    cv::RNG rng(17);
    std::vector<ComponentBand> bands;
    std::vector<int> parent;
    const cv::Size sizes[] = {{1, 1}, {5, 2}, {63, 7}, {65, 40}, {130, 129}, {641, 479}};
    for (const cv::Size size : sizes) {
        std::vector<cv::Mat> masks;
        for (const int shapes : {0, 1, 20, 100, 400})
            masks.push_back(randomMask(size, shapes, rng));
        cv::Mat noise(size, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 2);
        masks.push_back(noise * 255);
        masks.push_back(cv::Mat(size, CV_8UC1, cv::Scalar(255)));
        for (const cv::Mat& mask : masks) {
            BitMask bits;
            packMask(mask, bits);
            const int expected = contoursFound(mask);
            for (const int count : {1, 2, 3, 7, size.height}) {
                if (count > size.height) continue;
                bands.resize(static_cast<std::size_t>(count));
                for (int b = 0; b < count; ++b) {
                    countBand(bits, size.height * b / count, size.height * (b + 1) / count,
                              bands[static_cast<std::size_t>(b)]);
                }
                EXPECT_EQ(joinBands(bands, parent), expected) << size << " in " << count;
            }
        }
    }
}

// Set pixels meeting at a corner are one component; unset pixels meeting at a corner are two.
TEST(ComponentCount, ConnectivityOfSetAndUnsetPixels) {
    ComponentScratch scratch;
    cv::Mat diagonal(6, 6, CV_8UC1, cv::Scalar(0));
    diagonal.at<uchar>(2, 2) = diagonal.at<uchar>(3, 3) = 255;
    EXPECT_EQ(counted(diagonal, scratch), 1);
    // A ring whose hole is split in two by a diagonal of set pixels: 1 + 2.
    cv::Mat ring(8, 8, CV_8UC1, cv::Scalar(0));
    cv::rectangle(ring, cv::Rect(1, 1, 6, 6), 255, 1);
    for (int i = 2; i < 6; ++i) ring.at<uchar>(i, i) = 255;
    EXPECT_EQ(counted(ring, scratch), contoursFound(ring));
    EXPECT_EQ(counted(ring, scratch), 3);
}

}  // namespace
