/*
 * Checks that two bars of LEDs form a flat, crossing pair, supplies a default pair, and works out
 * where the bars meet and how far each LED lies from that point. The fault check goes from counts
 * to finite numbers, then to each bar alone and last to both together, since each stage relies on
 * the ones before it. The geometry makes no checks of its own, so its model must have passed the
 * fault check first.
 */
#include "pose/ledModel.h"

#include <cmath>

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

cv::Vec3d vec(const cv::Point3d& p) { return {p.x, p.y, p.z}; }

cv::Vec3d barDirection(const std::vector<cv::Point3d>& bar) {
    return cv::normalize(vec(bar.back() - bar.front()));
}

bool finite(const std::vector<cv::Point3d>& bar) {
    for (const cv::Point3d& p : bar) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
    }
    return true;
}

// A bar is measured against the line through its end LEDs: the ends define which way is "along".
std::optional<std::string> barFault(const std::vector<cv::Point3d>& bar, const std::string& name) {
    if (cv::norm(bar.back() - bar.front()) <= LED_MODEL_TOLERANCE) {
        return name + " bar's end LEDs coincide";
    }
    const cv::Vec3d direction = barDirection(bar);
    double previous = -INFINITY;
    for (const cv::Point3d& p : bar) {
        const cv::Vec3d offset = vec(p - bar.front());
        const double along = offset.dot(direction);
        // Taking the part along the bar out of the offset leaves the perpendicular distance from
        // the line.
        if (cv::norm(offset - along * direction) > LED_MODEL_TOLERANCE) {
            return name + " LEDs are more than 1 mm off a straight line";
        }
        // Equal distances fail too, so no two LEDs can share a place along the bar. The first LED,
        // at 0, passes against minus infinity.
        if (along <= previous) return name + " LEDs are not listed in order along their bar";
        previous = along;
    }
    return std::nullopt;
}

std::optional<std::string> pairFault(const LedModel& model) {
    const cv::Vec3d red = barDirection(model.red), blue = barDirection(model.blue);
    const cv::Vec3d normal = red.cross(blue);
    // The cross product of two unit vectors is as long as the sine of their angle, about 0.087 at
    // 5 degrees. Bars that point opposite ways fail as well.
    if (cv::norm(normal) < std::sin(MIN_BAR_ANGLE * kRadiansPerDegree)) {
        return std::string("the red and blue bars are parallel");
    }
    const cv::Vec3d unitNormal = cv::normalize(normal);
    for (const auto* bar : {&model.red, &model.blue}) {
        for (const cv::Point3d& p : *bar) {
            if (std::abs(vec(p - model.red.front()).dot(unitNormal)) > LED_MODEL_TOLERANCE) {
                return std::string("the two bars are more than 1 mm off one plane");
            }
        }
    }
    return std::nullopt;
}

std::vector<double> alongFrom(const std::vector<cv::Point3d>& bar, const cv::Point3d& origin,
                              const cv::Vec3d& direction) {
    std::vector<double> along;
    for (const cv::Point3d& p : bar) along.push_back(vec(p - origin).dot(direction));
    return along;
}

}  // namespace

std::optional<std::string> ledModelFault(const LedModel& model) {
    if (model.red.size() < 2) return std::string("the red bar has fewer than two LEDs");
    if (model.blue.size() < 2) return std::string("the blue bar has fewer than two LEDs");
    // This has to come before the bar checks: comparisons with NaN are false, so a NaN would pass
    // them all.
    if (!finite(model.red) || !finite(model.blue)) {
        return std::string("an LED position is not a finite number");
    }
    if (auto fault = barFault(model.red, "the red")) return fault;
    if (auto fault = barFault(model.blue, "the blue")) return fault;
    return pairFault(model);
}

LedModel builtInLedModel() {
    LedModel model;
    model.red = {{-0.25, 0, 0}, {-0.15, 0, 0}, {0.05, 0, 0}, {0.15, 0, 0}, {0.20, 0, 0}};
    // The gaps (0.10, 0.20, 0.10) read the same from either end; only the distances from the
    // crossing, -0.18 against 0.22 at the ends, tell left from right.
    model.blue = {{0, -0.18, 0}, {0, -0.08, 0}, {0, 0.12, 0}, {0, 0.22, 0}};
    return model;
}

LedModelGeometry ledModelGeometry(const LedModel& model) {
    LedModelGeometry geometry;
    geometry.redDirection = barDirection(model.red);
    geometry.blueDirection = barDirection(model.blue);
    // The lines red0 + a * r and blue0 + b * u meet where the gap between them has no component
    // along either; with a 1 mm tolerance on the plane they meet to within that.
    const cv::Vec3d r = geometry.redDirection, u = geometry.blueDirection;
    const cv::Vec3d gap = vec(model.blue.front() - model.red.front());
    // The determinant is the squared sine of the bars' angle, so it nears zero only for bars the
    // fault check rejects. For the built-in model the gap is (0.25, -0.18, 0) and ru is 0, which
    // gives a = 0.25, b = 0.18 and a crossing at the origin.
    const double ru = r.dot(u), determinant = 1 - ru * ru;
    const double a = (gap.dot(r) - ru * gap.dot(u)) / determinant;
    const double b = (ru * gap.dot(r) - gap.dot(u)) / determinant;
    const cv::Vec3d onRed = vec(model.red.front()) + a * r;
    const cv::Vec3d onBlue = vec(model.blue.front()) + b * u;
    const cv::Vec3d middle = 0.5 * (onRed + onBlue);
    geometry.crossing = {middle[0], middle[1], middle[2]};
    geometry.redAlong = alongFrom(model.red, geometry.crossing, r);
    geometry.blueAlong = alongFrom(model.blue, geometry.crossing, u);
    return geometry;
}
