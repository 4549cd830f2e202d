#include "refined/lineCrossing.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

double cross(const cv::Point2d& a, const cv::Point2d& b) { return a.x * b.y - a.y * b.x; }

// The unit variance of each line's offsets. Of lines with sigmas: 1, or the chi-square per degree
// of freedom of both lines' residuals together where that is larger, for then the points scatter
// more than their sigmas say; pooled, so that the few residuals of a bar rarely make it small by
// chance. Of a line without: its residuals' variance, the two degrees of freedom the line takes
// off.
void unitVariances(const LineFit& a, const LineFit& b, double& unitA, double& unitB) {
    const auto own = [](const LineFit& line) {
        const double perDegree = line.chiSquare / (line.count - 2);
        return line.weighted ? std::max(1.0, perDegree) : perDegree;
    };
    unitA = own(a);
    unitB = own(b);
    if (a.weighted && b.weighted) {
        unitA = unitB = std::max(1.0, (a.chiSquare + b.chiSquare) / (a.count + b.count - 4));
    }
}

// The variance of the line's perpendicular position at `distance` along it from its centroid.
double offsetVariance(const LineFit& line, double unit, double distance) {
    return unit * (line.offsetVariance + distance * distance * line.turnVariance);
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
    double unitA, unitB;
    unitVariances(a, b, unitA, unitB);
    const double variance = offsetVariance(a, unitA, alongA) + offsetVariance(b, unitB, alongB);
    crossing.sigma = std::sqrt(variance) / std::abs(sine);
    return crossing;
}
