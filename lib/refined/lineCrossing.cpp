#include "refined/lineCrossing.h"

#include <cmath>

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

double cross(const cv::Point2d& a, const cv::Point2d& b) { return a.x * b.y - a.y * b.x; }

// The variance of the line's perpendicular position at `distance` along it from its centroid:
// the centroid's offset is known to residual^2 / n, the direction to residual^2 / alongSpread.
// The residual variance is estimated with the two degrees of freedom the fit used taken off.
double offsetVariance(const LineFit& line, double distance) {
    const double residual = line.rms * line.rms * line.count / (line.count - 2);
    return residual * (1.0 / line.count + distance * distance / line.alongSpread);
}

}  // namespace

Crossing crossLines(const LineFit& a, const LineFit& b, double minAngle) {
    Crossing crossing;
    if (!a.ok || !b.ok || a.count < 3 || b.count < 3) return crossing;
    const double sine = cross(a.direction, b.direction);
    if (std::abs(sine) < std::sin(minAngle * kRadiansPerDegree)) return crossing;

    const cv::Point2d between = b.point - a.point;
    // The crossing lies alongA along a from its centroid and alongB along b from its own.
    const double alongA = cross(between, b.direction) / sine;
    const double alongB = cross(between, a.direction) / sine;
    crossing.found = true;
    crossing.point = a.point + a.direction * alongA;
    // Moving line a sideways by e moves the crossing by e / sin along b, and likewise for b; the
    // two moves are independent, so their variances add.
    const double variance = offsetVariance(a, alongA) + offsetVariance(b, alongB);
    crossing.sigma = std::sqrt(variance) / std::abs(sine);
    return crossing;
}
