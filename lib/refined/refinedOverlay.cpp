#include "refined/refinedOverlay.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <utility>

#include "camera/lensDistortion.h"

namespace {

const cv::Scalar kBlue(255, 0, 0, 0);
const cv::Scalar kRed(0, 0, 255, 0);
const cv::Scalar kGreen(0, 255, 0, 0);
constexpr double kScale = 1 << OVERLAY_SHIFT;

cv::Point fixedPoint(const cv::Point2d& p) {
    return cv::Point(cvRound(p.x * kScale), cvRound(p.y * kScale));
}

void putLabel(cv::Mat& frame, const std::string& text, const cv::Point2d& origin,
              const cv::Scalar& colour) {
    cv::putText(frame, text, cv::Point(cvRound(origin.x), cvRound(origin.y)),
                cv::FONT_HERSHEY_PLAIN, 1.0, colour, 1, cv::LINE_8, false);
}

// Whether a point lies near enough the frame for something drawn around it to show; everything
// passed to OpenCV then stays far inside the int range even with the fractional bits.
bool nearFrame(const cv::Point2d& p, const cv::Mat& frame) {
    const double reachX = frame.cols + 300.0;
    const double reachY = frame.rows + 300.0;
    return std::abs(p.x) <= reachX && std::abs(p.y) <= reachY;
}

}  // namespace

bool clipLine(const cv::Point2d& point, const cv::Point2d& direction, const cv::Rect2d& area,
              cv::Point2d& from, cv::Point2d& to) {
    if (direction.x == 0 && direction.y == 0) return false;
    // Liang-Barsky: narrow the parameter range [low, high] slab by slab.
    double low = -HUGE_VAL;
    double high = HUGE_VAL;
    const double starts[2] = {point.x, point.y};
    const double steps[2] = {direction.x, direction.y};
    const double mins[2] = {area.x, area.y};
    const double maxs[2] = {area.x + area.width, area.y + area.height};
    for (int axis = 0; axis < 2; ++axis) {
        if (steps[axis] == 0) {
            if (starts[axis] < mins[axis] || starts[axis] > maxs[axis]) return false;
            continue;
        }
        double t0 = (mins[axis] - starts[axis]) / steps[axis];
        double t1 = (maxs[axis] - starts[axis]) / steps[axis];
        if (t0 > t1) std::swap(t0, t1);
        low = std::max(low, t0);
        high = std::min(high, t1);
    }
    if (low > high) return false;
    from = point + direction * low;
    to = point + direction * high;
    return true;
}

void drawCentres(const std::vector<cv::Point2d>& centres, const std::string& label,
                 cv::Mat& frame) {
    const cv::Scalar colour = label == "blue" ? kBlue : kRed;
    for (const cv::Point2d& c : centres) {
        cv::circle(frame, fixedPoint(c), 10 << OVERLAY_SHIFT, colour, 1, cv::LINE_8, OVERLAY_SHIFT);
        putLabel(frame, cv::format("%.1f , %.1f", c.x, c.y), c + cv::Point2d(0, 20), colour);
        putLabel(frame, label, c - cv::Point2d(0, 20), colour);
    }
}

void drawFittedLine(const LineFit& line, cv::Mat& frame) {
    if (!line.ok) return;
    // A pixel beyond each edge, so that the anti-aliased line reaches the border.
    const cv::Rect2d area(-1, -1, frame.cols + 1, frame.rows + 1);
    cv::Point2d from, to;
    if (!clipLine(line.point, line.direction, area, from, to)) return;
    cv::line(frame, fixedPoint(from), fixedPoint(to), kGreen, 2, cv::LINE_AA, OVERLAY_SHIFT);
}

void drawBentLine(const LineFit& line, const CameraModel& camera, cv::Mat& frame) {
    if (!line.ok) return;
    // The line is straight in undistorted pixels, which reach a little beyond the picture's edges
    // under a barrel lens; far beyond them the lens polynomial folds back, so it is not followed
    // there.
    constexpr int kSamples = 48;
    const double margin = 0.15 * std::max(frame.cols, frame.rows);
    const cv::Rect2d area(-margin, -margin, frame.cols + 2 * margin, frame.rows + 2 * margin);
    cv::Point2d from, to;
    if (!clipLine(line.point, line.direction, area, from, to)) return;
    std::vector<cv::Point2d> straight;
    for (int i = 0; i <= kSamples; ++i)
        straight.push_back(from + (to - from) * (double(i) / kSamples));
    std::vector<cv::Point> bent;
    for (const cv::Point2d& p : distortPixels(camera, straight)) bent.push_back(fixedPoint(p));
    cv::polylines(frame, bent, false, kGreen, 2, cv::LINE_AA, OVERLAY_SHIFT);
}

void drawCrossing(const Crossing& crossing, cv::Mat& frame) {
    if (!crossing.found || !nearFrame(crossing.point, frame)) return;
    const cv::Point2d& p = crossing.point;
    cv::circle(frame, fixedPoint(p), 10 << OVERLAY_SHIFT, kGreen, 5, cv::LINE_8, OVERLAY_SHIFT);
    putLabel(frame, cv::format("%.2f , %.2f +- %.2f", p.x, p.y, crossing.sigma),
             p + cv::Point2d(-40, 30), kGreen);
}
