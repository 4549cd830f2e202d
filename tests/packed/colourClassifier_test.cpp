#include "packed/colourClassifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "frameCompare.h"
#include "stages/Diode.h"

namespace {

// Every colour but white (2^24 - 1 = 4097 x 4095), once each, in rows of 4095 pixels: each row
// ends in a block shorter than the 32 pixels the vector loop takes. White comes on its own.
cv::Mat everyColour() {
    cv::Mat colours(4097, 4095, CV_8UC3);
    for (int i = 0; i < (1 << 24) - 1; ++i) {
        colours.data[3 * i] = static_cast<uchar>(i);
        colours.data[3 * i + 1] = static_cast<uchar>(i >> 8);
        colours.data[3 * i + 2] = static_cast<uchar>(i >> 16);
    }
    return colours;
}

HsvBounds preset(const std::string& name) {
    const Diode d(name);
    return {d.getHSVmin(), d.getHSVmax()};
}

struct BandPair {
    const char* name;
    HsvBounds first;
    HsvBounds second;
};

void PrintTo(const BandPair& bands, std::ostream* out) { *out << bands.name; }

class EveryColour : public ::testing::TestWithParam<BandPair> {
  protected:
    static void SetUpTestSuite() { colours_ = new cv::Mat(everyColour()); }
    static void TearDownTestSuite() { delete colours_; }
    static cv::Mat* colours_;
};
cv::Mat* EveryColour::colours_ = nullptr;

// Every kernel this processor runs gives exactly thresholdBand of cvtColor for every colour.
TEST_P(EveryColour, MatchesThresholdBandOfCvtColor) {
    const BandPair& bands = GetParam();
    cv::Mat hsv, scratch, expectedFirst, expectedSecond;
    cv::cvtColor(*colours_, hsv, cv::COLOR_BGR2HSV);
    thresholdBand(hsv, bands.first, expectedFirst, scratch);
    thresholdBand(hsv, bands.second, expectedSecond, scratch);

    ColourClassifier classifier;
    classifier.prepare(bands.first, bands.second);
    const cv::Mat white(1, 1, CV_8UC3, cv::Scalar(255, 255, 255));
    cv::Mat whiteHsv, whiteFirst, whiteSecond;
    cv::cvtColor(white, whiteHsv, cv::COLOR_BGR2HSV);
    thresholdBand(whiteHsv, bands.first, whiteFirst, scratch);
    thresholdBand(whiteHsv, bands.second, whiteSecond, scratch);
    for (const ClassifierKernel kernel :
         {ClassifierKernel::Best, ClassifierKernel::Vbmi, ClassifierKernel::Avx512,
          ClassifierKernel::Avx2, ClassifierKernel::Portable}) {
        if (!kernelSupported(kernel)) continue;
        SCOPED_TRACE(static_cast<int>(kernel));
        // Masks left full by an earlier frame: every word must be written or cleared.
        BitMask first, second;
        for (BitMask* mask : {&first, &second}) {
            mask->resize(colours_->rows, colours_->cols);
            std::fill(mask->words.begin(), mask->words.end(), ~std::uint64_t{0});
        }
        cv::Mat firstMask, secondMask;
        classifier.classify(*colours_, first, second, kernel);
        unpackMask(first, firstMask);
        unpackMask(second, secondMask);
        EXPECT_TRUE(sameImage(firstMask, expectedFirst));
        EXPECT_TRUE(sameImage(secondMask, expectedSecond));
        classifier.classify(white, first, second, kernel);
        unpackMask(first, firstMask);
        unpackMask(second, secondMask);
        EXPECT_TRUE(sameImage(firstMask, whiteFirst));
        EXPECT_TRUE(sameImage(secondMask, whiteSecond));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Bands, EveryColour,
    ::testing::Values(
        // The presets take the closed-form test, in either order.
        BandPair{"Presets", preset("red"), preset("blue")},
        BandPair{"PresetsSwapped", preset("blue"), preset("red")},
        // One bound off a preset's keeps the table: red's S up to 32, blue's H up to 52.
        BandPair{"NearPresets",
                 {{0, 0, 98, 0}, {139, 32, 140, 0}},
                 {{25, 37, 91, 0}, {52, 137, 165, 0}}},
        // Hue that wraps past 179, and one that reaches 255 (which 8-bit HSV never gives).
        BandPair{
            "Wrapping", {{170, 50, 60, 0}, {10, 255, 255, 0}}, {{0, 0, 200, 0}, {255, 20, 255, 0}}},
        // Fractional bounds round as inRange rounds them; an empty band; every colour.
        BandPair{"Odd",
                 {{24.5, 36.6, 90.4, 0}, {51.5, 137.5, 165.2, 0}},
                 {{0, 10, 0, 0}, {179, 9, 255, 0}}},
        BandPair{"EverythingAndNothing",
                 {{0, 0, 0, 0}, {255, 255, 255, 0}},
                 {{0, 0, 0, 0}, {0, 0, 0, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Both presets take the byte-lane kernel where the processor has it, which the test above then
// checks on every colour; one bound off keeps the colour table.
TEST(PresetBand, BothPresetsHaveByteLanes) {
    for (const char* name : {"red", "blue"}) {
        PresetBand band;
        ASSERT_TRUE(presetBand(preset(name), band));
        EXPECT_TRUE(band.bytes.usable) << name;
    }
}

// A table made for other bounds is made again; the same bounds keep it.
TEST(ColourClassifier, FollowsTheBounds) {
    cv::Mat frame(8, 40, CV_8UC3, cv::Scalar(0, 0, 0));
    frame(cv::Rect(0, 0, 20, 8)).setTo(cv::Scalar(120, 120, 120));  // grey: S 0, V 120
    ColourClassifier classifier;
    BitMask first, second;
    classifier.prepare(preset("red"), preset("blue"));
    classifier.classify(frame, first, second);
    EXPECT_EQ(first.row(3)[0], (std::uint64_t{1} << 20) - 1);
    EXPECT_EQ(second.row(3)[0], 0u);
    classifier.prepare(preset("blue"), preset("red"));
    classifier.classify(frame, first, second);
    EXPECT_EQ(first.row(3)[0], 0u);
    EXPECT_EQ(second.row(3)[0], (std::uint64_t{1} << 20) - 1);
}

}  // namespace
