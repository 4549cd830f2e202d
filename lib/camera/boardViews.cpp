/*
 * Turns camera frames into a set of differing chessboard views. A frame is checked for format and
 * size, searched for the board, and summed up as a centroid, scale and normal; it is kept when no
 * earlier view is close in all three. The first readable frame fixes the image size and allocates
 * the coverage map, which the later steps divide by. The list of views and the coverage map change
 * together in keep(), and report() reads both for the caller.
 */
#include "camera/boardViews.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// Both findBoard and add ask this, so a frame that add lets through is not turned down for its
// format later.
bool readable(const cv::Mat& frame) {
    const int channels = frame.channels();
    return !frame.empty() && frame.depth() == CV_8U &&
           (channels == 1 || channels == 3 || channels == 4);
}

// A grey frame comes back as it is, sharing its pixels with the caller's Mat, so the result is for
// reading only.
cv::Mat grey(const cv::Mat& frame) {
    if (frame.channels() == 1) return frame;
    cv::Mat result;
    cv::cvtColor(frame, result, frame.channels() == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY);
    return result;
}

// The shortest distance between neighbouring corners along a row or a column, pixels.
double shortestSpacing(const std::vector<cv::Point2f>& corners, cv::Size inner) {
    // Stays infinite if there is no pair of neighbours. The 3x3 minimum in boardFault rules that
    // out, which matters because the caller casts the result to int.
    double shortest = HUGE_VAL;
    for (int row = 0; row < inner.height; ++row) {
        for (int col = 0; col < inner.width; ++col) {
            const cv::Point2f& p = corners[row * inner.width + col];
            // Looking only right and down measures each neighbouring pair once.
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
    // With corners 15 px apart this gives 7 - 1 = 6, which replaces the default 11; at 40 px it
    // gives 19 and 11 stands. At 3 px it gives 0, which the lower bound of 1 lifts to a usable
    // window.
    const int fits = static_cast<int>(shortestSpacing(corners, options.board.innerCorners) / 2) - 1;
    return std::max(1, std::min(options.subpixHalfWindow, fits));
}

double shadeAt(const cv::Mat& grey, cv::Point2f at) {
    cv::Mat patch;
    cv::getRectSubPix(grey, {3, 3}, at, patch, CV_32F);
    return cv::mean(patch)[0];
}

// The detectors may start from either end of the board. On a board with an odd and an even
// number of inner corners the squares beyond its first and last corners differ in colour: the
// corners start beside the black one, as boardCorners counts them.
void startAtBlackCorner(const cv::Mat& grey, cv::Size inner, std::vector<cv::Point2f>& corners) {
    // With an even sum, such as 7x7, the squares at both ends have the same colour and cannot tell
    // the ends apart, so the detector's order stands.
    if ((inner.width + inner.height) % 2 == 0) return;
    const size_t last = corners.size() - 1;
    // One row and one column further on: 10 for 9x6 corners, so corner 0 is paired with 10 and
    // corner 53 with 43. Half that step outwards lands near the middle of the outer corner square.
    const size_t diagonal = inner.width + 1;
    const cv::Point2f beyondFirst = corners[0] + (corners[0] - corners[diagonal]) * 0.5f;
    const cv::Point2f beyondLast =
        corners[last] + (corners[last] - corners[last - diagonal]) * 0.5f;
    // Reversing the list amounts to turning the board half round: rows stay rows of the same
    // length, so the corners still pair with boardCorners by index.
    if (shadeAt(grey, beyondFirst) > shadeAt(grey, beyondLast))
        std::reverse(corners.begin(), corners.end());
}

// Keeps the cells about square: 32 columns on 1280x720 give 18 rows. A very wide image still gets
// one row.
cv::Size coverageSize(cv::Size image, int columns) {
    const int rows = static_cast<int>(std::lround(double(columns) * image.height / image.width));
    return {columns, std::max(1, rows)};
}

}  // namespace

std::optional<std::string> boardFault(const BoardSpec& board) {
    const cv::Size inner = board.innerCorners;
    if (inner.width < 3 || inner.height < 3)
        return "a board needs 3x3 inner corners at least, not " + std::to_string(inner.width) +
               "x" + std::to_string(inner.height);
    // The negated comparison also catches NaN, for which every comparison with > is false.
    if (!(board.squareSize > 0) || !std::isfinite(board.squareSize))
        return "a board's squares need a positive size";
    return std::nullopt;
}

// The solvers pair these points with the image corners by index, so the loops must keep columns
// innermost. For 9x6 corners and 0.025 m squares, entry 10 is (0.025, 0.025, 0).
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
    if (!readable(frame) || boardFault(options.board)) return result;
    const cv::Mat image = grey(frame);
    // The sector-based detector takes under a tenth of a second on any frame of 1280x720, where
    // the classic one with adaptive thresholds spends tens of seconds on a board partly out of
    // the frame; after cornerSubPix both come within 0.07 px of the true corners.
    if (!cv::findChessboardCornersSB(image, options.board.innerCorners, result.corners)) {
        // Drops whatever the detector left behind, so corners are empty whenever found is false.
        result.corners.clear();
        return result;
    }
    startAtBlackCorner(image, options.board.innerCorners, result.corners);
    const int half = subpixHalfWindow(result.corners, options);
    cv::cornerSubPix(image, result.corners, {half, half}, {-1, -1},
                     {cv::TermCriteria::EPS | cv::TermCriteria::COUNT, 40, 0.001});
    result.found = true;
    return result;
}

// Needs the board's full set of corners in row order: it divides by their number and picks the
// outermost ones by index.
ViewShape viewShape(const std::vector<cv::Point2f>& corners, cv::Size imageSize,
                    const BoardSpec& board) {
    ViewShape shape;
    for (const cv::Point2f& p : corners) shape.centroid += cv::Point2d(p);
    shape.centroid *= 1.0 / corners.size();

    const int cols = board.innerCorners.width;
    const int last = static_cast<int>(corners.size()) - 1;
    // Goes round the board, for 9x6 through corners 0, 8, 53 and 45. Taking them in row order
    // would make the outline cross itself and spoil the area.
    const std::vector<cv::Point2f> outline = {corners[0], corners[cols - 1], corners[last],
                                              corners[last - cols + 1]};
    shape.scale = std::sqrt(cv::contourArea(outline));

    // For 1280x720 the guess is a focal length of 1280 and a centre of (640, 360).
    cv::Matx33d guess = cv::Matx33d::eye();
    guess(0, 0) = guess(1, 1) = std::max(imageSize.width, imageSize.height);
    guess(0, 2) = imageSize.width / 2.0;
    guess(1, 2) = imageSize.height / 2.0;
    cv::Vec3d rvec, tvec;
    cv::solvePnP(boardCorners(board), corners, guess, cv::noArray(), rvec, tvec, false,
                 cv::SOLVEPNP_IPPE);
    cv::Matx33d rotation;
    cv::Rodrigues(rvec, rotation);
    // The third column of the rotation is the board's z axis seen from the camera.
    shape.normal = {rotation(0, 2), rotation(1, 2), rotation(2, 2)};
    return shape;
}

BoardViewCollector::BoardViewCollector(BoardViewOptions options) : options_(std::move(options)) {}

ViewReport BoardViewCollector::add(const cv::Mat& frame) {
    // An empty imageSize_ means no readable frame has come yet. The size is fixed before the
    // search, so even a frame without a board settles it, while an unreadable one leaves it open.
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
    // The corners are copied here because the report takes the originals below. Calling report()
    // after keep() makes its totals include this view.
    if (novel) keep({find.corners, shape});

    ViewReport result = report();
    result.found = true;
    result.kept = novel;
    result.corners = std::move(find.corners);
    return result;
}

// One kept view that is close in all three measures is enough to refuse the new one; with nothing
// kept yet, the answer is false. On 1280x720 the diagonal is about 1469 px, so the default
// minShift is about 73 px.
bool BoardViewCollector::isNearCopy(const ViewShape& shape) const {
    const double diagonal = std::hypot(imageSize_.width, imageSize_.height);
    for (const BoardView& view : views_) {
        const ViewShape& kept = view.shape;
        const double shift = cv::norm(shape.centroid - kept.centroid) / diagonal;
        // Dividing by the larger scale makes the order irrelevant: 200 against 150 gives 0.25
        // either way.
        const double scaleChange =
            std::abs(shape.scale - kept.scale) / std::max(shape.scale, kept.scale);
        // Rounding can push the product of two unit vectors just past 1, where acos gives NaN. The
        // tilt test would then fail and a copy would pass as new.
        const double cosine = std::clamp(shape.normal.dot(kept.normal), -1.0, 1.0);
        const double tilt = std::acos(cosine) * kDegreesPerRadian;
        if (shift < options_.minShift && scaleChange < options_.minScaleChange &&
            tilt < options_.minTiltChange)
            return true;
    }
    return false;
}

void BoardViewCollector::keep(BoardView view) {
    std::vector<cv::Point2f> hull;
    cv::convexHull(view.corners, hull);
    const double cellWidth = double(imageSize_.width) / coverage_.cols;
    const double cellHeight = double(imageSize_.height) / coverage_.rows;
    for (int row = 0; row < coverage_.rows; ++row) {
        for (int col = 0; col < coverage_.cols; ++col) {
            const cv::Point2f centre((col + 0.5) * cellWidth, (row + 0.5) * cellHeight);
            uchar& cell = coverage_.at<uchar>(row, col);
            // Stops at 255, since one more would wrap to 0 and make a covered cell count as
            // uncovered. A centre on the hull's edge counts as inside.
            if (cell < 255 && cv::pointPolygonTest(hull, centre, false) >= 0) ++cell;
        }
    }
    // Moved last, because the hull above is built from the view's corners.
    views_.push_back(std::move(view));
}

ViewReport BoardViewCollector::report() const {
    ViewReport result;
    result.views = static_cast<int>(views_.size());
    // Before the first readable frame there are no cells to divide by, so the coverage stays 0 and
    // the map empty.
    if (coverage_.empty()) return result;
    result.coverage = double(cv::countNonZero(coverage_)) / coverage_.total();
    // Copying a cv::Mat shares its pixels; without the clone, later calls to keep() would change
    // maps already handed out.
    result.coverageMap = coverage_.clone();
    return result;
}
