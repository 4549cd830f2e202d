#include "stages/plainText.h"

#include <array>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

constexpr int kFont = cv::FONT_HERSHEY_PLAIN;
constexpr char kFirst = ' ';
constexpr char kLast = '~';

struct Glyph {
    // The pixels lit, from the pen's position on the base line.
    std::vector<cv::Point> pixels;
    cv::Rect box;
    // How far the pen moves on.
    int advance = 0;
};

// One character drawn by putText on a blank canvas far larger than it, read back.
Glyph drawnGlyph(char c) {
    const cv::Point pen(24, 40);
    cv::Mat canvas(64, 64, CV_8UC1, cv::Scalar(0));
    const std::string text(1, c);
    cv::putText(canvas, text, pen, kFont, 1.0, cv::Scalar(255), 1, cv::LINE_8, false);
    Glyph glyph;
    for (int y = 0; y < canvas.rows; ++y) {
        for (int x = 0; x < canvas.cols; ++x) {
            if (canvas.at<uchar>(y, x)) glyph.pixels.push_back(cv::Point(x, y) - pen);
        }
    }
    glyph.box = cv::boundingRect(glyph.pixels);
    // Away from the canvas's edges: nothing of the character was cut.
    CV_Assert(glyph.pixels.empty() || (cv::Rect(1, 1, canvas.cols - 2, canvas.rows - 2) &
                                       (glyph.box + pen)) == glyph.box + pen);
    // Without thickness the text's width is the sum of its characters' advances.
    glyph.advance = cv::getTextSize(text, kFont, 1.0, 0, nullptr).width;
    return glyph;
}

using GlyphTable = std::array<Glyph, kLast - kFirst + 1>;

const GlyphTable& glyphs() {
    static const GlyphTable table = [] {
        GlyphTable t;
        for (char c = kFirst; c <= kLast; ++c)
            t[static_cast<std::size_t>(c - kFirst)] = drawnGlyph(c);
        return t;
    }();
    return table;
}

// Whether every character has a table entry and the text's pixels all lie in the frame.
bool fitsWhole(const std::string& text, cv::Point origin, cv::Size frame) {
    const cv::Rect inside(cv::Point(), frame);
    cv::Point pen = origin;
    for (const char c : text) {
        if (c < kFirst || c > kLast) return false;
        const Glyph& glyph = glyphs()[static_cast<std::size_t>(c - kFirst)];
        const cv::Rect box = glyph.box + pen;
        if (!glyph.pixels.empty() && (box & inside) != box) return false;
        pen.x += glyph.advance;
    }
    return true;
}

}  // namespace

void putPlainText(cv::Mat& frame, const std::string& text, cv::Point origin,
                  const cv::Scalar& colour) {
    // Pens beyond this lie far outside any frame, and their sums could leave the int range.
    constexpr int kFar = 1 << 28;
    const bool near = origin.x > -kFar && origin.x < kFar && origin.y > -kFar && origin.y < kFar &&
                      text.size() < 4096;
    if (frame.type() != CV_8UC3 || !near || !fitsWhole(text, origin, frame.size())) {
        cv::putText(frame, text, origin, kFont, 1.0, colour, 1, cv::LINE_8, false);
        return;
    }
    const cv::Vec3b bgr(cv::saturate_cast<uchar>(colour[0]), cv::saturate_cast<uchar>(colour[1]),
                        cv::saturate_cast<uchar>(colour[2]));
    cv::Point pen = origin;
    for (const char c : text) {
        const Glyph& glyph = glyphs()[static_cast<std::size_t>(c - kFirst)];
        for (const cv::Point& pixel : glyph.pixels) frame.at<cv::Vec3b>(pixel + pen) = bgr;
        pen.x += glyph.advance;
    }
}
