#include "stages/plainText.h"

#include <gtest/gtest.h>

#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>

namespace {

cv::Mat noiseFrame(cv::Size size, int type, cv::RNG& rng) {
    cv::Mat frame(size, type);
    rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

// Both drawings on copies of the same frame, pixel for pixel.
void expectSameAsPutText(const cv::Mat& frame, const std::string& text, cv::Point origin,
                         const cv::Scalar& colour) {
    cv::Mat expected = frame.clone();
    cv::putText(expected, text, origin, cv::FONT_HERSHEY_PLAIN, 1.0, colour, 1, cv::LINE_8, false);
    cv::Mat actual = frame.clone();
    putPlainText(actual, text, origin, colour);
    ASSERT_EQ(cv::norm(actual, expected, cv::NORM_INF), 0)
        << '"' << text << "\" at " << origin << " on " << frame.size();
}

// The overlay's labels and every printable character, at random places in and across the edges
// of small frames, so that many texts are cut by an edge or lie outside.
TEST(PlainText, EqualsPutTextEverywhere) {
    cv::RNG rng(5);
    std::string printable;
    for (char c = ' '; c <= '~'; ++c) printable += c;
    const std::string texts[] = {"red", "blue", "", "-2147483648 , 17", "639 , 0", printable};
    const cv::Size sizes[] = {{1, 1}, {40, 12}, {160, 90}, {700, 60}};
    const cv::Scalar colours[] = {{255, 0, 0, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {300, -4, 99.5}};
    for (const cv::Size size : sizes) {
        const cv::Mat frame = noiseFrame(size, CV_8UC3, rng);
        for (int i = 0; i < 300; ++i) {
            const std::string& text = texts[rng.uniform(0, 6)];
            const cv::Point origin(rng.uniform(-700, size.width + 20),
                                   rng.uniform(-20, size.height + 30));
            expectSameAsPutText(frame, text, origin, colours[rng.uniform(0, 4)]);
        }
    }
}

// What the table does not hold is drawn by putText itself: other image types, characters beyond
// ASCII and origins far outside the frame.
TEST(PlainText, LeavesTheRestToPutText) {
    cv::RNG rng(6);
    const cv::Mat grey = noiseFrame({120, 40}, CV_8UC1, rng);
    const cv::Mat colour = noiseFrame({120, 40}, CV_8UC3, rng);
    const int far = std::numeric_limits<int>::max() - 10;
    expectSameAsPutText(grey, "12 , 34", {10, 20}, {255, 0, 0, 0});
    expectSameAsPutText(colour, "caf\xc3\xa9 \x01", {10, 20}, {0, 255, 0, 0});
    expectSameAsPutText(colour, "12 , 34", {far, 20}, {0, 255, 0, 0});
    expectSameAsPutText(colour, "12 , 34", {-far, -far}, {0, 255, 0, 0});
    const int least = std::numeric_limits<int>::min();
    expectSameAsPutText(colour, "12 , 34", {least, least}, {0, 255, 0, 0});
}

}  // namespace
