/*
 * Draws tracking results onto a frame in place, through three overloads of drawToVideo: circled
 * and labelled markers, a line across the frame, and the crossing point. Markers and line arrive
 * as arguments, but the crossing is read from lineIntersect, which must be up to date before that
 * overload is called.
 */
#include "overlay.h"

#include <cstdint>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <sstream>

namespace {

// OpenCV's usual channel order is blue, green, red, so blue has its 255 first.
const cv::Scalar kBlue(255, 0, 0, 0);
const cv::Scalar kRed(0, 0, 255, 0);
const cv::Scalar kGreen(0, 255, 0, 0);

std::string coordinateText(int x, int y) { return intToString(x) + " , " + intToString(y); }

void putLabel(cv::Mat& frame, const std::string& text, cv::Point origin, const cv::Scalar& colour) {
    cv::putText(frame, text, origin, cv::FONT_HERSHEY_PLAIN, 1.0, colour, 1, 8, false);
}

bool fitsInt(std::int64_t value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

}  // namespace

void drawToVideo(std::vector<Diode> led, cv::Mat& frame) {
    for (std::size_t i = 0; i < led.size(); ++i) {
        const int x = led[i].getXPos();
        const int y = led[i].getYPos();
        // Any type other than "blue" is drawn in red.
        const cv::Scalar colour = led[i].getType() == "blue" ? kBlue : kRed;
        cv::circle(frame, cv::Point(x, y), 10, colour, 1, 8, 0);
        putLabel(frame, coordinateText(x, y), cv::Point(x, y + 20), colour);
        putLabel(frame, led[i].getType(), cv::Point(x, y - 20), colour);
    }
}

void drawToVideo(equation eqn, cv::Mat& frame) {
    const double y0 = calcCoo(eqn, 0.0);
    const double y1 = calcCoo(eqn, static_cast<double>(WIDTH));
    // Tested before the casts below, because converting a NaN or out-of-range double to int is
    // undefined.
    if (!truncatesToInt(y0) || !truncatesToInt(y1)) return;
    cv::line(frame, cv::Point(0, static_cast<int>(y0)), cv::Point(WIDTH, static_cast<int>(y1)),
             kGreen, 2, cv::LINE_AA, 0);
}

void drawToVideo(cv::Mat& frame) {
    const int X = lineIntersect.x;
    const int Y = lineIntersect.y;
    cv::circle(frame, cv::Point(X, Y), 10, kGreen, 5, 8, 0);
    // The text sits 40 pixels left of and 30 below the point; skip it where that leaves the int
    // range.
    const std::int64_t textX = std::int64_t{X} - 40;
    // Widened before adding: a Y of 2147483647 gives 2147483677 here instead of overflowing, and
    // only the label is dropped.
    const std::int64_t textY = std::int64_t{Y} + 30;
    if (!fitsInt(textX) || !fitsInt(textY)) return;
    putLabel(frame, coordinateText(X, Y),
             cv::Point(static_cast<int>(textX), static_cast<int>(textY)), kGreen);
}

std::string intToString(int number) {
    std::stringstream ss;
    ss << number;
    return ss.str();
}
