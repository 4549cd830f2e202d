#include "synthetic/ledRender.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The disc is centred on the origin from here on. Its area in the rectangle spanned by the origin
// and a corner (x, y), signed like x * y, is S(x, y) = integral over u from 0 to x of
// clamp(y, -h(u), h(u)), h(u) = sqrt(r^2 - u^2); any rectangle's area follows from S at its four
// corners. With b = |y| and w = sqrt(r^2 - b^2) (0 when b >= r) the integrand is b for |u| <= w
// and h(u) beyond, which H below integrates.

// Integral of h(u) for u from 0 to x, 0 <= x <= r.
double chordIntegral(double x, double r) {
    const double ratio = std::min(1.0, x / r);
    return 0.5 * (x * std::sqrt(std::max(0.0, r * r - x * x)) + r * r * std::asin(ratio));
}

// What S needs of a corner's y; one per row of pixel edges.
struct EdgeRow {
    double sign = 0;
    double b = 0;
    double w = 0;
    double chordW = 0;  // chordIntegral(w)
};

EdgeRow edgeRow(double y, double r) {
    EdgeRow row;
    row.sign = y < 0 ? -1.0 : 1.0;
    row.b = std::abs(y);
    row.w = row.b < r ? std::sqrt(r * r - row.b * row.b) : 0.0;
    row.chordW = chordIntegral(row.w, r);
    return row;
}

// What S needs of a corner's x, clamped to -r..r; one per column of pixel edges.
struct EdgeColumn {
    double x = 0;
    double chordX = 0;  // chordIntegral(|x|)
};

EdgeColumn edgeColumn(double x, double r) {
    EdgeColumn column;
    column.x = std::clamp(x, -r, r);
    column.chordX = chordIntegral(std::abs(column.x), r);
    return column;
}

double cornerArea(const EdgeColumn& column, const EdgeRow& row) {
    const double ax = std::abs(column.x);
    const double unsignedX = ax <= row.w ? row.b * ax : row.b * row.w + column.chordX - row.chordW;
    return row.sign * (column.x < 0 ? -unsignedX : unsignedX);
}

// The pixel range [first, last] of one axis whose squares can meet the disc, clipped to 0..size-1;
// empty (first > last) when the disc misses it.
cv::Range pixelSpan(double centre, double radius, int size) {
    const double low = std::max(0.0, std::ceil(centre - radius - 0.5));
    const double high = std::min(size - 1.0, std::floor(centre + radius + 0.5));
    if (!(low <= high)) return cv::Range(0, -1);
    return cv::Range(static_cast<int>(low), static_cast<int>(high));
}

}  // namespace

double discAreaInRect(cv::Point2d centre, double radius, const cv::Rect2d& rect) {
    if (!(radius > 0)) return 0;
    const EdgeColumn left = edgeColumn(rect.x - centre.x, radius);
    const EdgeColumn right = edgeColumn(rect.x + rect.width - centre.x, radius);
    const EdgeRow top = edgeRow(rect.y - centre.y, radius);
    const EdgeRow bottom = edgeRow(rect.y + rect.height - centre.y, radius);
    return cornerArea(right, bottom) - cornerArea(left, bottom) - cornerArea(right, top) +
           cornerArea(left, top);
}

DiscCoverage discCoverage(cv::Point2d centre, double radius, cv::Size picture) {
    DiscCoverage coverage;
    if (!(radius > 0)) return coverage;
    const cv::Range xs = pixelSpan(centre.x, radius, picture.width);
    const cv::Range ys = pixelSpan(centre.y, radius, picture.height);
    if (xs.end < xs.start || ys.end < ys.start) return coverage;
    coverage.box = cv::Rect(xs.start, ys.start, xs.end - xs.start + 1, ys.end - ys.start + 1);
    coverage.area.create(coverage.box.size(), CV_64FC1);

    // S at every pixel corner, a row of corners at a time: the pixel areas are their differences.
    std::vector<EdgeColumn> columns(coverage.box.width + 1);
    for (int i = 0; i <= coverage.box.width; ++i) {
        columns[i] = edgeColumn(xs.start - 0.5 + i - centre.x, radius);
    }
    std::vector<double> above(columns.size());
    std::vector<double> below(columns.size());
    const auto cornerRow = [&](int j, std::vector<double>& areas) {
        const EdgeRow row = edgeRow(ys.start - 0.5 + j - centre.y, radius);
        for (std::size_t i = 0; i < columns.size(); ++i) areas[i] = cornerArea(columns[i], row);
    };
    cornerRow(0, above);
    for (int j = 0; j < coverage.box.height; ++j) {
        cornerRow(j + 1, below);
        double* out = coverage.area.ptr<double>(j);
        for (int i = 0; i < coverage.box.width; ++i) {
            out[i] = below[i + 1] - below[i] - above[i + 1] + above[i];
        }
        std::swap(above, below);
    }
    return coverage;
}

void blendCoverage(cv::Mat& frame, const DiscCoverage& coverage, const cv::Vec3b& colour) {
    CV_Assert(frame.type() == CV_8UC3);
    CV_Assert((coverage.box & cv::Rect(0, 0, frame.cols, frame.rows)) == coverage.box);
    for (int j = 0; j < coverage.box.height; ++j) {
        const double* area = coverage.area.ptr<double>(j);
        cv::Vec3b* pixel = frame.ptr<cv::Vec3b>(coverage.box.y + j) + coverage.box.x;
        for (int i = 0; i < coverage.box.width; ++i) {
            const double a = area[i];
            if (a <= 0) continue;
            for (int c = 0; c < 3; ++c) {
                pixel[i][c] = cv::saturate_cast<uchar>(pixel[i][c] * (1 - a) + colour[c] * a);
            }
        }
    }
}

void drawLed(cv::Mat& frame, cv::Point2d centre, double radius, const cv::Vec3b& colour) {
    blendCoverage(frame, discCoverage(centre, radius, frame.size()), colour);
}
