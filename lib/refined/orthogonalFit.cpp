/*
 * Fits a straight line to points by total least squares, in an unweighted and a weighted form that
 * share the same steps. Each takes the centroid, builds the scatter about it, gets the direction
 * from that scatter, then passes over the points again to split each offset into parts along and
 * across the line. That second pass gives the residuals and the variances from which a line's
 * uncertainty can be propagated. A fit that stops early keeps `ok` false, so callers check it
 * before using the line.
 */
#include "refined/orthogonalFit.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

// The direction is the eigenvector of the larger eigenvalue of the scatter matrix. Of the two
// expressions for it, the one with the larger norm is the well-conditioned one; it comes out
// exactly axis-aligned for points that share one x or one y.
cv::Point2d principalDirection(double sxx, double sxy, double syy) {
    const double half = 0.5 * (sxx - syy);
    // The larger root of the 2x2 characteristic equation: for points (0, 0) and (2, 2) all three
    // sums are 2, half is 0 and lambda is 4, which gives the diagonal.
    const double lambda = 0.5 * (sxx + syy) + std::sqrt(half * half + sxy * sxy);
    cv::Point2d a(sxy, lambda - sxx);
    const cv::Point2d b(lambda - syy, sxy);
    if (b.dot(b) > a.dot(a)) a = b;
    cv::Point2d direction = a * (1.0 / std::sqrt(a.dot(a)));
    // An eigenvector's sign is arbitrary; fixing it here gives the same line the same direction
    // and keeps the angle within a half turn.
    if (direction.x < 0 || (direction.x == 0 && direction.y < 0)) direction = -direction;
    return direction;
}

void setLine(LineFit& fit, const cv::Point2d& mean, const cv::Point2d& direction) {
    fit.ok = true;
    fit.point = mean;
    fit.direction = direction;
    fit.angle = std::atan2(direction.y, direction.x) * kDegreesPerRadian;
}

}  // namespace

LineFit orthogonalFit(const std::vector<cv::Point2d>& points) {
    LineFit fit;
    fit.count = static_cast<int>(points.size());
    if (points.size() < 2) return fit;

    cv::Point2d mean(0, 0);
    for (const cv::Point2d& p : points) mean += p;
    mean *= 1.0 / fit.count;
    // Second moments about the centroid, so that large coordinates lose no precision.
    double sxx = 0, sxy = 0, syy = 0;
    for (const cv::Point2d& p : points) {
        const cv::Point2d d = p - mean;
        sxx += d.x * d.x;
        sxy += d.x * d.y;
        syy += d.y * d.y;
    }
    // Coincident points have no direction; `count` is already set, but `ok` stays false.
    if (sxx + syy == 0) return fit;
    const cv::Point2d direction = principalDirection(sxx, sxy, syy);

    double across = 0;
    double along = 0;
    for (const cv::Point2d& p : points) {
        const cv::Point2d d = p - mean;
        const double offset = direction.x * d.y - direction.y * d.x;
        const double position = direction.dot(d);
        across += offset * offset;
        along += position * position;
    }
    setLine(fit, mean, direction);
    fit.rms = std::sqrt(across / fit.count);
    fit.alongSpread = along;
    fit.offsetVariance = 1.0 / fit.count;
    // Not a division by zero: `along` is the larger eigenvalue, at least half of the nonzero sxx +
    // syy.
    fit.turnVariance = 1 / along;
    fit.chiSquare = across;
    return fit;
}

LineFit orthogonalFit(const std::vector<cv::Point2d>& points, const std::vector<double>& sigmas) {
    CV_Assert(points.size() == sigmas.size());
    LineFit fit;
    fit.count = static_cast<int>(points.size());
    if (points.size() < 2) return fit;

    double total = 0;
    cv::Point2d mean(0, 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // A sigma of 0.5 weighs 4 against 1 for a sigma of 1, so a zero sigma would make the sums
        // infinite.
        const double w = 1 / (sigmas[i] * sigmas[i]);
        total += w;
        mean += points[i] * w;
    }
    mean *= 1.0 / total;
    double sxx = 0, sxy = 0, syy = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double w = 1 / (sigmas[i] * sigmas[i]);
        const cv::Point2d d = points[i] - mean;
        sxx += w * d.x * d.x;
        sxy += w * d.x * d.y;
        syy += w * d.y * d.y;
    }
    if (sxx + syy == 0) return fit;
    const cv::Point2d direction = principalDirection(sxx, sxy, syy);

    double across = 0, along = 0, chiSquare = 0, turn = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const double w = 1 / (sigmas[i] * sigmas[i]);
        const cv::Point2d d = points[i] - mean;
        const double offset = direction.x * d.y - direction.y * d.x;
        const double position = direction.dot(d);
        across += offset * offset;
        along += position * position;
        chiSquare += w * offset * offset;
        turn += w * position * position;
    }
    setLine(fit, mean, direction);
    fit.rms = std::sqrt(across / fit.count);
    fit.alongSpread = along;
    // The variance of a weighted mean: sigmas 1 and 0.5 total 5, giving 0.2.
    fit.offsetVariance = 1 / total;
    fit.turnVariance = 1 / turn;
    fit.chiSquare = chiSquare;
    fit.weighted = true;
    return fit;
}

equation slopeIntercept(const LineFit& line) {
    if (!line.ok) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return {nan, nan};
    }
    // A vertical line divides by zero here: the slope is infinite, and the intercept too unless
    // point.x is 0, which makes it NaN.
    const double slope = line.direction.y / line.direction.x;
    return {slope, line.point.y - slope * line.point.x};
}
