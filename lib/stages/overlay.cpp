#include "stages/overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>

#include "stages/plainText.h"

namespace {

const cv::Scalar kBlue(255, 0, 0, 0);
const cv::Scalar kRed(0, 0, 255, 0);
const cv::Scalar kGreen(0, 255, 0, 0);

std::string coordinateText(int x, int y) { return intToString(x) + " , " + intToString(y); }

void putLabel(cv::Mat& frame, const std::string& text, cv::Point origin, const cv::Scalar& colour) {
    putPlainText(frame, text, origin, colour);
}

bool fitsInt(std::int64_t value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

// Beyond this height OpenCV's line takes time in proportion to the length, drifts from the true
// line by whole pixels, and for some lines divides by zero.
constexpr std::int64_t kFarLimit = std::int64_t{1} << 20;
// Rows kept above and below the frame when a far line is cut: wider than the line and its caps.
constexpr double kCutMargin = 64;
// Fractional bits of the cut end points.
constexpr int kCutShift = 10;
constexpr double kCutScale = 1 << kCutShift;
// Up to this height, the line is cut at points that lie exactly on it: at a parameter m / 1024
// along it, which the 640 columns (5 * 2^7) and the fractional bits hold without rounding. The
// cut then lights exactly the pixels of the whole line, and ends at most 2^14 rows beyond the
// margin, too few for OpenCV's stepping to drift.
constexpr double kExactCutRise = 1 << 24;

// Draws the part of the line from `from` to `to` that crosses the frame's rows and a margin
// around them.
void drawFarLine(cv::Mat& frame, cv::Point from, cv::Point to) {
    const std::int64_t run = std::int64_t{to.x} - from.x;
    const std::int64_t rise = std::int64_t{to.y} - from.y;
    if (rise == 0) return;  // a horizontal line this far away is outside every frame
    const double top = (-kCutMargin - from.y) / static_cast<double>(rise);
    const double bottom = (frame.rows + kCutMargin - from.y) / static_cast<double>(rise);
    const double first = std::max(0.0, std::min(top, bottom));
    const double last = std::min(1.0, std::max(top, bottom));
    if (first >= last) return;
    cv::Point ends[2];
    if (std::abs(static_cast<double>(rise)) <= kExactCutRise) {
        const auto at = [&](double t) {
            const std::int64_t m = static_cast<std::int64_t>(t * kCutScale);
            return cv::Point(static_cast<int>(from.x * std::int64_t{1 << kCutShift} + m * run),
                             static_cast<int>(from.y * std::int64_t{1 << kCutShift} + m * rise));
        };
        ends[0] = at(std::floor(first * kCutScale) / kCutScale);
        ends[1] = at(std::ceil(last * kCutScale) / kCutScale);
    } else {
        // Far steeper: the nearest points to 1/1024 pixel, since an exact cut would leave
        // millions of rows.
        const auto at = [&](double t) {
            return cv::Point(
                static_cast<int>(std::lround((from.x + static_cast<double>(run) * t) * kCutScale)),
                static_cast<int>(
                    std::lround((from.y + static_cast<double>(rise) * t) * kCutScale)));
        };
        ends[0] = at(first);
        ends[1] = at(last);
    }
    cv::line(frame, ends[0], ends[1], kGreen, 2, cv::LINE_AA, kCutShift);
}

}  // namespace

void drawToVideo(std::vector<Diode> led, cv::Mat& frame) {
    for (std::size_t i = 0; i < led.size(); ++i) {
        const int x = led[i].getXPos();
        const int y = led[i].getYPos();
        const cv::Scalar colour = led[i].getType() == "blue" ? kBlue : kRed;
        cv::circle(frame, cv::Point(x, y), 10, colour, 1, 8, 0);
        // A text whose position would leave the int range lies far outside any frame: skipped.
        if (fitsInt(std::int64_t{y} + 20)) {
            putLabel(frame, coordinateText(x, y), cv::Point(x, y + 20), colour);
        }
        if (fitsInt(std::int64_t{y} - 20)) {
            putLabel(frame, led[i].getType(), cv::Point(x, y - 20), colour);
        }
    }
}

void drawToVideo(equation eqn, cv::Mat& frame) {
    const double y0 = calcCoo(eqn, 0.0);
    const double y1 = calcCoo(eqn, static_cast<double>(WIDTH));
    if (!truncatesToInt(y0) || !truncatesToInt(y1)) return;
    const cv::Point from(0, static_cast<int>(y0));
    const cv::Point to(WIDTH, static_cast<int>(y1));
    if (std::abs(std::int64_t{from.y}) <= kFarLimit && std::abs(std::int64_t{to.y}) <= kFarLimit) {
        cv::line(frame, from, to, kGreen, 2, cv::LINE_AA, 0);
        return;
    }
    drawFarLine(frame, from, to);
}

void drawToVideo(cv::Mat& frame) {
    const int X = lineIntersect.x;
    const int Y = lineIntersect.y;
    cv::circle(frame, cv::Point(X, Y), 10, kGreen, 5, 8, 0);
    // The text sits 40 pixels left of and 30 below the point; skip it where that leaves the int
    // range.
    const std::int64_t textX = std::int64_t{X} - 40;
    const std::int64_t textY = std::int64_t{Y} + 30;
    if (!fitsInt(textX) || !fitsInt(textY)) return;
    putLabel(frame, coordinateText(X, Y),
             cv::Point(static_cast<int>(textX), static_cast<int>(textY)), kGreen);
}

// The decimal digits as a stream in the classic locale writes them, without building a stream
// for each label.
std::string intToString(int number) { return std::to_string(number); }
