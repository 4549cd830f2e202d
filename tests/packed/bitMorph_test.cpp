#include "packed/bitMorph.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "frameCompare.h"
#include "referenceFrame.h"
#include "stages/colourMask.h"

namespace {

// The mask after morphBits; its box, and the rows said to be left unset, are checked on the way.
cv::Mat morphedBits(const cv::Mat& mask) {
    BitMask bits;
    MorphScratch scratch;
    packMask(mask, bits);
    const cv::Range rows = morphBits(bits, scratch);
    EXPECT_LE(0, rows.start);
    EXPECT_LE(rows.end, bits.rows);
    const cv::Rect set = boundingBox(bits);
    if (!set.empty()) {
        EXPECT_LE(rows.start, set.y) << mask.size();
        EXPECT_LE(set.br().y, rows.end) << mask.size();
    }
    cv::Mat out;
    unpackMask(bits, out);
    EXPECT_EQ(set, cv::boundingRect(out)) << mask.size();
    return out;
}

// Sizes around the word and block widths, and down to a single pixel, where the image edges
// meet the 7 by 7 block from every side; and a wide one, where a few shapes leave whole words
// unset on either side of them.
const cv::Size kSizes[] = {{1, 1},     {3, 7},     {7, 3},    {7, 7},   {6, 9},
                           {63, 5},    {64, 64},   {65, 66},  {127, 9}, {128, 3},
                           {129, 130}, {641, 479}, {1921, 41}};

TEST(MorphBits, EqualsMorphOnRandomMasks) {
    cv::RNG rng(7);
    for (const cv::Size size : kSizes) {
        for (const int shapes : {1, 5, 40, 400}) {
            for (int repeat = 0; repeat < 3; ++repeat) {
                const cv::Mat mask = randomMask(size, shapes, rng);
                cv::Mat expected = mask.clone();
                morph(expected);
                EXPECT_TRUE(sameImage(morphedBits(mask), expected))
                    << size << " with " << shapes << " shapes";
            }
        }
    }
}

TEST(MorphBits, EqualsMorphOnUniformAndNoiseMasks) {
    cv::RNG rng(11);
    for (const cv::Size size : kSizes) {
        cv::Mat noise(size, CV_8UC1);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 2);
        noise *= 255;
        // Dense noise with holes: white but for a few black pixels.
        cv::Mat sparseHoles(size, CV_8UC1);
        rng.fill(sparseHoles, cv::RNG::UNIFORM, 0, 40);
        cv::threshold(sparseHoles, sparseHoles, 0, 255, cv::THRESH_BINARY);
        for (const cv::Mat& mask : {cv::Mat(size, CV_8UC1, cv::Scalar(0)),
                                    cv::Mat(size, CV_8UC1, cv::Scalar(255)), noise, sparseHoles}) {
            cv::Mat expected = mask.clone();
            morph(expected);
            EXPECT_TRUE(sameImage(morphedBits(mask), expected)) << size;
        }
    }
}

// Blocks that start a word and end one, far from the image edges: the pixels just outside them
// are unset pixels of the mask, not its edge, for both the erosion and the dilation.
TEST(MorphBits, EqualsMorphAtWordEdgesInsideTheMask) {
    for (const cv::Rect block : {cv::Rect(128, 10, 20, 20), cv::Rect(172, 10, 20, 20),
                                 cv::Rect(128, 5, 64, 30), cv::Rect(130, 12, 3, 9)}) {
        cv::Mat mask(41, 1921, CV_8UC1, cv::Scalar(0));
        mask(block).setTo(255);
        cv::Mat expected = mask.clone();
        morph(expected);
        EXPECT_TRUE(sameImage(morphedBits(mask), expected)) << block;
    }
}

}  // namespace
