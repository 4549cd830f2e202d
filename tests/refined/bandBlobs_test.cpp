/*
 * Checks findBandBlobs on packed masks, with OpenCV's connected components as an independent
 * reference. The random test packs each mask, sorts both lists because their orders differ, and
 * compares boxes, areas and centroids; it then sets the limit just below the component count and
 * expects a refusal. One scratch object serves masks of growing size, so state left over from an
 * earlier mask would show as a mismatch. The second test draws its LEDs by hand and leaves the
 * result unsorted, because the order is part of what it checks.
 */
#include "refined/bandBlobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <tuple>
#include <vector>

#include "referenceFrame.h"
#include "testSupport.h"

namespace {

// The same blobs from OpenCV's 8-connected components, and how many components there are.
std::vector<BandBlob> referenceBlobs(const cv::Mat& mask, int minArea, int& components) {
    cv::Mat labels;
    // OpenCV counts the background, label 0, as a component, hence the 1 taken off. The count is
    // made before small blobs are dropped, because the limit under test counts specks too.
    components = cv::connectedComponents(mask, labels, 8, CV_32S) - 1;
    struct Sums {
        // Minima start above and maxima below any pixel of these masks, so a component's first
        // pixel sets all four.
        int minX = 1 << 30, minY = 1 << 30, maxX = -1, maxY = -1;
        double area = 0, x = 0, y = 0;
    };
    // Indexed by label directly; entry 0 belongs to the background and stays untouched.
    std::vector<Sums> sums(components + 1);
    for (int y = 0; y < mask.rows; ++y) {
        for (int x = 0; x < mask.cols; ++x) {
            if (!mask.at<uchar>(y, x)) continue;
            Sums& s = sums[labels.at<int>(y, x)];
            s.minX = std::min(s.minX, x);
            s.maxX = std::max(s.maxX, x);
            s.minY = std::min(s.minY, y);
            s.maxY = std::max(s.maxY, y);
            s.area += 1;
            s.x += x;
            s.y += y;
        }
    }
    std::vector<BandBlob> blobs;
    for (int label = 1; label <= components; ++label) {
        const Sums& s = sums[label];
        if (s.area < minArea) continue;
        // The maxima are inclusive, so columns 3 to 5 give a width of 5 - 3 + 1 = 3. Centroids are
        // means of pixel indices: columns 3 and 4 give 3.5.
        blobs.push_back({cv::Rect(s.minX, s.minY, s.maxX - s.minX + 1, s.maxY - s.minY + 1),
                         static_cast<int>(s.area), cv::Point2d(s.x / s.area, s.y / s.area)});
    }
    return blobs;
}

// Separate components can share a box corner, such as two parallel diagonals cutting off the same
// corner, so the area breaks the tie.
void sortBlobs(std::vector<BandBlob>& blobs) {
    std::sort(blobs.begin(), blobs.end(), [](const BandBlob& a, const BandBlob& b) {
        return std::tie(a.box.y, a.box.x, a.area) < std::tie(b.box.y, b.box.x, b.area);
    });
}

// Random masks of every kind of shape, sizes across the 64-pixel words, against OpenCV.
TEST(FindBandBlobs, MatchOpenCvsComponents) {
    cv::RNG rng(20240611);
    const cv::Size sizes[] = {{1, 1}, {3, 2}, {64, 5}, {65, 9}, {127, 40}, {130, 70}, {641, 479}};
    BlobScratch scratch;
    for (const cv::Size size : sizes) {
        for (int trial = 0; trial < 12; ++trial) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                         " trial " + std::to_string(trial));
            const cv::Mat mask = randomMask(size, rng.uniform(1, 30), rng);
            BitMask packed;
            packMask(mask, packed);
            BlobOptions options;
            // Raised so that the first call is not refused for its count, which the assertion on
            // it relies on.
            options.maxBlobs = 1000;
            std::vector<BandBlob> blobs;
            ASSERT_TRUE(findBandBlobs(packed, options, scratch, blobs));
            int components = 0;
            std::vector<BandBlob> expected = referenceBlobs(mask, options.minArea, components);
            sortBlobs(blobs);
            sortBlobs(expected);
            ASSERT_EQ(blobs.size(), expected.size());
            for (std::size_t i = 0; i < blobs.size(); ++i) {
                EXPECT_EQ(blobs[i].box, expected[i].box);
                EXPECT_EQ(blobs[i].area, expected[i].area);
                EXPECT_NEAR(blobs[i].centroid.x, expected[i].centroid.x, 1e-9);
                EXPECT_NEAR(blobs[i].centroid.y, expected[i].centroid.y, 1e-9);
            }
            // More components than allowed, specks included, give no blobs at all.
            options.maxBlobs = components - 1;
            // Without components the limit would be -1 with nothing to exceed it. Otherwise blobs
            // still holds the first call's result, so finding it empty shows that a refusal clears
            // it.
            if (components > 0) {
                EXPECT_FALSE(findBandBlobs(packed, options, scratch, blobs));
                EXPECT_TRUE(blobs.empty());
            }
        }
    }
}

// LEDs a pixel apart stay two blobs, however small, a blob of fewer pixels than the minimum is
// none, and blobs come from the bottom of the picture up.
TEST(FindBandBlobs, KeepNearbyAndSmallLedsApart) {
    cv::Mat mask = cv::Mat::zeros(120, 200, CV_8UC1);
    fillDisc(mask, {40.5, 30.5}, 10, 255);
    // Centres 21 px apart with radii of 10 leave a gap of 1 px.
    fillDisc(mask, {61.5, 30.5}, 10, 255);
    fillDisc(mask, {160.25, 20.75}, 2, 255);
    fillDisc(mask, {100, 80}, 6, 255);
    // These two pixels are the lowest in the picture, so if they were kept they would come first
    // and shift every index below.
    mask.at<uchar>(100, 20) = 255;
    mask.at<uchar>(100, 21) = 255;
    BitMask packed;
    packMask(mask, packed);
    BlobScratch scratch;
    std::vector<BandBlob> blobs;
    ASSERT_TRUE(findBandBlobs(packed, BlobOptions{}, scratch, blobs));
    ASSERT_EQ(blobs.size(), 4u);
    EXPECT_NEAR(blobs[0].centroid.x, 100, 0.1);
    // The two large discs span the same rows, and the right one comes first.
    EXPECT_NEAR(blobs[1].centroid.x, 61.5, 0.1);
    EXPECT_NEAR(blobs[2].centroid.x, 40.5, 0.1);
    EXPECT_NEAR(blobs[2].centroid.y, 30.5, 0.1);
    EXPECT_NEAR(blobs[3].centroid.x, 160.25, 0.3);
    // The pixels within 2 px of (160.25, 20.75) number 2, 4, 4 and 3 in rows 19 to 22, which makes
    // 13.
    EXPECT_EQ(blobs[3].area, 13);
}

}  // namespace
