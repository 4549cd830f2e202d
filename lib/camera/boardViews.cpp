#include "camera/boardViews.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

bool readable(const cv::Mat& frame) {
    const int channels = frame.channels();
    return !frame.empty() && frame.depth() == CV_8U &&
           (channels == 1 || channels == 3 || channels == 4);
}

cv::Mat grey(const cv::Mat& frame) {
    if (frame.channels() == 1) return frame;
    cv::Mat result;
    cv::cvtColor(frame, result, frame.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    return result;
}

// The shortest distance between neighbouring corners along a row or a column, pixels.
double shortestSpacing(const std::vector<cv::Point2f>& corners, cv::Size inner) {
    double shortest = HUGE_VAL;
    for (int row = 0; row < inner.height; ++row) {
        for (int col = 0; col < inner.width; ++col) {
            const cv::Point2f& p = corners[row * inner.width + col];
            if (col + 1 < inner.width)
                shortest = std::min(shortest, cv::norm(corners[row * inner.width + col + 1] - p));
            if (row + 1 < inner.height)
                shortest = std::min(shortest, cv::norm(corners[(row + 1) * inner.width + col] - p));
        }
    }
    return shortest;
}

// A window that reaches past the squares around a corner pulls it towards the next corner.
int subpixHalfWindow(const std::vector<cv::Point2f>& corners, const BoardFindOptions& options) {
    const int fits = static_cast<int>(shortestSpacing(corners, options.board.innerCorners) / 2) - 1;
    return std::max(1, std::min(options.subpixHalfWindow, fits));
}

cv::Size coverageSize(cv::Size image, int columns) {
    const int rows = static_cast<int>(std::lround(double(columns) * image.height / image.width));
    return {columns, std::max(1, rows)};
}

}  // namespace

std::vector<cv::Point3f> boardCorners(const BoardSpec& board) {
    std::vector<cv::Point3f> corners;
    corners.reserve(board.innerCorners.area());
    for (int row = 0; row < board.innerCorners.height; ++row)
        for (int col = 0; col < board.innerCorners.width; ++col)
            corners.emplace_back(static_cast<float>(col * board.squareSize),
                                 static_cast<float>(row * board.squareSize), 0.0f);
    return corners;
}

BoardFind findBoard(const cv::Mat& frame, const BoardFindOptions& options) {
    BoardFind result;
    if (!readable(frame)) return result;
    const cv::Mat image = grey(frame);
    // The classic detector with cornerSubPix is as exact as findChessboardCornersSB to a
    // hundredth of a pixel on rendered boards, at a hundredth of its time; the fast check keeps
    // frames without a board cheap.
    const int flags =
        cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE | cv::CALIB_CB_FAST_CHECK;
    if (!cv::findChessboardCorners(image, options.board.innerCorners, result.corners, flags)) {
        result.corners.clear();
        return result;
    }
    const int half = subpixHalfWindow(result.corners, options);
    cv::cornerSubPix(image, result.corners, {half, half}, {-1, -1},
                     {cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 40, 0.001});
    result.found = true;
    return result;
}

ViewShape viewShape(const std::vector<cv::Point2f>& corners, cv::Size imageSize,
                    const BoardSpec& board) {
    ViewShape shape;
    for (const cv::Point2f& p : corners) shape.centroid += cv::Point2d(p);
    shape.centroid *= 1.0 / corners.size();

    const int cols = board.innerCorners.width;
    const int last = static_cast<int>(corners.size()) - 1;
    const std::vector<cv::Point2f> outline = {corners[0], corners[cols - 1], corners[last],
                                              corners[last - cols + 1]};
    shape.scale = std::sqrt(cv::contourArea(outline));

    const double focal = std::max(imageSize.width, imageSize.height);
    const cv::Matx33d guess(focal, 0, imageSize.width / 2.0, 0, focal, imageSize.height / 2.0, 0,
                            0, 1);
    cv::Vec3d rvec, tvec;
    cv::solvePnP(boardCorners(board), corners, guess, cv::noArray(), rvec, tvec, false,
                 cv::SOLVEPNP_IPPE);
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    shape.normal = {rotation(0, 2), rotation(1, 2), rotation(2, 2)};
    return shape;
}

BoardViewCollector::BoardViewCollector(BoardViewOptions options) : options_(std::move(options)) {}

ViewReport BoardViewCollector::add(const cv::Mat& frame) {
    if (readable(frame) && imageSize_.empty()) {
        imageSize_ = frame.size();
        coverage_ = cv::Mat::zeros(coverageSize(imageSize_, options_.coverageColumns), CV_8UC1);
    }
    if (!readable(frame) || frame.size() != imageSize_) {
        ViewReport rejected = report();
        rejected.wrongFrame = true;
        return rejected;
    }

    BoardFind find = findBoard(frame, options_.find);
    if (!find.found) return report();
    const ViewShape shape = viewShape(find.corners, imageSize_, options_.find.board);
    const bool novel = !isNearCopy(shape);
    if (novel) keep({find.corners, shape});

    ViewReport result = report();
    result.found = true;
    result.kept = novel;
    result.corners = std::move(find.corners);
    return result;
}

bool BoardViewCollector::isNearCopy(const ViewShape& shape) const {
    const double diagonal = std::hypot(imageSize_.width, imageSize_.height);
    for (const BoardView& view : views_) {
        const ViewShape& kept = view.shape;
        const double shift = cv::norm(shape.centroid - kept.centroid) / diagonal;
        const double scaleChange =
            std::abs(shape.scale - kept.scale) / std::max(shape.scale, kept.scale);
        const double cosine = std::clamp(shape.normal.dot(kept.normal), -1.0, 1.0);
        const double tilt = std::acos(cosine) * kDegreesPerRadian;
        if (shift < options_.minShift && scaleChange < options_.minScaleChange &&
            tilt < options_.minTiltChange)
            return true;
    }
    return false;
}

void BoardViewCollector::keep(BoardView view) {
    // The cells whose centres lie within the corners' hull: the hull in cell units, where cell
    // (col, row) is centred on (col, row), with 4 fractional bits.
    constexpr int kShift = 4;
    const cv::Point2d toCells(double(coverage_.cols) / imageSize_.width,
                              double(coverage_.rows) / imageSize_.height);
    std::vector<cv::Point2f> hull;
    cv::convexHull(view.corners, hull);
    std::vector<cv::Point> cells;
    for (const cv::Point2f& p : hull)
        cells.emplace_back(std::lround((p.x * toCells.x - 0.5) * (1 << kShift)),
                           std::lround((p.y * toCells.y - 0.5) * (1 << kShift)));
    cv::Mat seen = cv::Mat::zeros(coverage_.size(), CV_8UC1);
    cv::fillConvexPoly(seen, cells, cv::Scalar(1), cv::LINE_8, kShift);
    // Saturates at 255.
    coverage_ += seen;
    views_.push_back(std::move(view));
}

ViewReport BoardViewCollector::report() const {
    ViewReport result;
    result.views = static_cast<int>(views_.size());
    if (coverage_.empty()) return result;
    result.coverage = double(cv::countNonZero(coverage_)) / coverage_.total();
    result.coverageMap = coverage_.clone();
    return result;
}
