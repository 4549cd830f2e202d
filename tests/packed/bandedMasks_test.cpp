#include "packed/bandedMasks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "frameCompare.h"
#include "referenceFrame.h"
#include "stages/Diode.h"

namespace {

HsvBounds preset(const std::string& name) {
    const Diode d(name);
    return {d.getHSVmin(), d.getHSVmax()};
}

bool sameBits(const BitMask& a, const BitMask& b) {
    return a.rows == b.rows && a.cols == b.cols && a.words == b.words;
}

// The same count below the limit; at it or above, the count or, for a mask ruled out by its Euler
// number and not counted to the end, the Euler number's size, the whole mask's.
bool sameContours(int banded, const MaskSummary& whole, int euler) {
    if (whole.contours < MAX_OBJECT_COUNT) return banded == whole.contours;
    return banded == whole.contours || banded == std::abs(euler);
}

// What the whole frame gives on one thread: both masks before and after clean-up, and each
// clean mask's box and contour count.
struct WholeFrame {
    std::array<BitMask, 2> raw;
    std::array<BitMask, 2> clean;
    std::array<MaskSummary, 2> summary;
    std::array<int, 2> euler{};
};

WholeFrame wholeFrame(const ColourClassifier& classifier, const cv::Mat& bgr) {
    WholeFrame whole;
    classifier.classify(bgr, whole.raw[0], whole.raw[1]);
    MorphScratch morph;
    ComponentScratch components;
    for (int m = 0; m < 2; ++m) {
        whole.clean[m] = whole.raw[m];
        morphBits(whole.clean[m], morph);
        whole.summary[m].box = boundingBox(whole.clean[m]);
        if (!whole.summary[m].box.empty()) {
            whole.summary[m].contours =
                componentCount(whole.clean[m], whole.summary[m].box, components);
            whole.euler[m] = eulerNumber(whole.clean[m], whole.summary[m].box);
        }
    }
    return whole;
}

class BandedMasksTest : public ::testing::Test {
  protected:
    // The frame in every band count given, cleaned and classified only, on pools of several sizes,
    // against the whole frame.
    void expectSameInBands(const ColourClassifier& classifier, const cv::Mat& bgr,
                           const std::vector<int>& bandCounts, const std::string& what) {
        SCOPED_TRACE(what);
        const WholeFrame whole = wholeFrame(classifier, bgr);
        std::array<cv::Mat, 2> unpacked;
        for (int m = 0; m < 2; ++m) unpackMask(whole.raw[m], unpacked[m]);
        for (const int bands : bandCounts) {
            if (bands > bgr.rows) continue;
            pool_.prepare(1 + bands % 4);
            BandedMasks masks;
            masks.clean = {&clean_[0], &clean_[1]};
            masks.raw = {&raw_[0], &raw_[1]};
            masks.unpacked = {&unpacked_[0], &unpacked_[1]};
            cleanInBands(classifier, bgr, bands, pool_, scratch_, masks);
            for (int m = 0; m < 2; ++m) {
                EXPECT_TRUE(sameBits(clean_[m], whole.clean[m])) << bands << " bands, mask " << m;
                EXPECT_TRUE(sameBits(raw_[m], whole.raw[m])) << bands << " bands, mask " << m;
                EXPECT_TRUE(sameImage(unpacked_[m], unpacked[m])) << bands << " bands";
                EXPECT_EQ(masks.summary[m].box, whole.summary[m].box) << bands << " bands";
                EXPECT_PRED3(sameContours, masks.summary[m].contours, whole.summary[m],
                             whole.euler[m])
                    << bands << " bands";
            }
            // Work beside the bands, one more task of the same call, runs once and changes
            // nothing of theirs.
            int besides = 0;
            BandedMasks beside;
            beside.clean = {&besideClean_[0], &besideClean_[1]};
            cleanInBands(classifier, bgr, bands, pool_, scratch_, beside, [&] { ++besides; });
            EXPECT_EQ(besides, 1) << bands << " bands";
            for (int m = 0; m < 2; ++m) {
                EXPECT_TRUE(sameBits(besideClean_[m], whole.clean[m])) << bands << " bands";
                EXPECT_EQ(beside.summary[m].box, whole.summary[m].box) << bands << " bands";
                EXPECT_PRED3(sameContours, beside.summary[m].contours, whole.summary[m],
                             whole.euler[m])
                    << bands << " bands";
            }
            classifyInBands(classifier, bgr, bands, pool_, scratch_,
                            {&classified_[0], &classified_[1]});
            for (int m = 0; m < 2; ++m) {
                EXPECT_TRUE(sameBits(classified_[m], whole.raw[m]))
                    << bands << " bands, mask " << m;
            }
        }
    }

    // Kept from case to case, as a workspace keeps them from frame to frame.
    WorkerPool pool_;
    BandScratch scratch_;
    std::array<BitMask, 2> clean_, raw_, classified_, besideClean_;
    std::array<cv::Mat, 2> unpacked_;
};

// Busy scenes, and parts of them at sizes around the word width, in bands down to one row, many
// of them thinner than the rows the clean-up reaches; the presets' closed form and a table.
TEST_F(BandedMasksTest, EqualsTheWholeFrame) {
    ColourClassifier presets;
    presets.prepare(preset("red"), preset("blue"));
    ColourClassifier table;
    table.prepare({{160, 40, 60, 0}, {20, 255, 255, 0}}, {{90, 60, 60, 0}, {130, 255, 255, 0}});
    const cv::Size sizes[] = {{1, 1},    {7, 3},     {65, 5},    {64, 13},
                              {130, 37}, {641, 479}, {1283, 721}};
    for (unsigned seed = 1; seed <= 2; ++seed) {
        const cv::Mat scene = busyScene({1283, 721}, seed);
        for (const cv::Size size : sizes) {
            const cv::Mat part = scene(cv::Rect(cv::Point(0, 0), size)).clone();
            const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height);
            const std::vector<int> bands = {1, 2, 3, 5, 13, 16, size.height};
            expectSameInBands(presets, part, bands, "presets at " + at);
            expectSameInBands(table, part, bands, "table at " + at);
        }
    }
}

// Masks that fill whole bands and the frame, and none at all: the clean-up at the frame's edges
// and the boxes and counts of empty bands.
TEST_F(BandedMasksTest, UniformFramesAndStripes) {
    ColourClassifier presets;
    presets.prepare(preset("red"), preset("blue"));
    const cv::Scalar red = cv::Scalar(24, 30, 130);  // within the red preset
    cv::Mat stripes(97, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int y = 0; y < stripes.rows; y += 9) stripes.rowRange(y, y + 1).setTo(red);
    stripes.rowRange(40, 52).setTo(red);
    stripes.rowRange(60, 61).setTo(cv::Scalar(255, 255, 255));
    for (const cv::Mat& frame :
         {cv::Mat(40, 70, CV_8UC3, cv::Scalar(0, 0, 0)), cv::Mat(40, 70, CV_8UC3, red), stripes}) {
        expectSameInBands(presets, frame, {1, 2, 4, 7, 11, 40, 97}, "uniform or striped");
    }
}

}  // namespace
