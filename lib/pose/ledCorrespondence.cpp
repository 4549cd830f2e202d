#include "pose/ledCorrespondence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <opencv2/calib3d.hpp>

namespace {

// Bar images closer to parallel than this sine (about 1.1 degrees) give no usable crossing.
constexpr double kMinImageSine = 0.02;

double cross(const cv::Point2d& a, const cv::Point2d& b) { return a.x * b.y - a.y * b.x; }

struct Line {
    cv::Point2d centroid, direction;
};

// The line of least squared perpendicular distance: through the centroid along the principal
// axis of the points' scatter.
Line principalLine(const std::vector<cv::Point2d>& points) {
    Line line;
    for (const cv::Point2d& p : points) line.centroid += p;
    line.centroid /= static_cast<double>(points.size());
    double xx = 0, xy = 0, yy = 0;
    for (const cv::Point2d& p : points) {
        const cv::Point2d d = p - line.centroid;
        xx += d.x * d.x;
        xy += d.x * d.y;
        yy += d.y * d.y;
    }
    const double angle = 0.5 * std::atan2(2 * xy, xx - yy);
    line.direction = {std::cos(angle), std::sin(angle)};
    return line;
}

// Indices of the points, ordered by their position along the direction.
std::vector<int> orderAlong(const std::vector<cv::Point2d>& points, const cv::Point2d& direction) {
    std::vector<int> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return points[a].dot(direction) < points[b].dot(direction); });
    return order;
}

bool countsFit(const LedModel& model, const std::vector<cv::Point2d>& red,
               const std::vector<cv::Point2d>& blue) {
    return red.size() >= 2 && blue.size() >= 2 && red.size() <= model.red.size() &&
           blue.size() <= model.blue.size();
}

// One colour in the normalised, undistorted image: its centres' indices ordered along its line,
// and their signed distances along it from the crossing of the two lines.
struct ImageBar {
    std::vector<int> order;
    std::vector<double> along;
    cv::Point2d direction;
};

ImageBar imageBar(const std::vector<cv::Point2d>& points, const Line& line,
                  const cv::Point2d& crossing) {
    ImageBar bar;
    bar.direction = line.direction;
    bar.order = orderAlong(points, line.direction);
    for (int i : bar.order) bar.along.push_back((points[i] - crossing).dot(line.direction));
    return bar;
}

// One way of matching a bar: the model LED of each ordered centre, the image direction in which
// the model's index grows, and the 1-D projective map s = scale * t / (1 + perspective * t) from
// distance t along the model bar to distance s along the image line, both from the crossing.
struct BarMatch {
    std::vector<int> model;
    cv::Point2d direction;
    double scale = 0, perspective = 0;
    // Squared misfit of the map, about pixels^2.
    double cost = 0;
};

// Fits the map to s(1 + c t) = a t in least squares; false when no map with the whole bar in
// front of the camera fits.
bool fitBarMap(const std::vector<double>& s, const std::vector<double>& t, double tMin, double tMax,
               double focal, BarMatch& match) {
    cv::Matx22d normal = cv::Matx22d::zeros();
    cv::Vec2d right(0, 0);
    for (size_t i = 0; i < s.size(); ++i) {
        const cv::Vec2d row(t[i], -s[i] * t[i]);
        normal += row * row.t();
        right += row * s[i];
    }
    // An LED at the crossing adds nothing to the map: the minimum-norm solution copes.
    const cv::Vec2d ac = normal.solve(right, cv::DECOMP_SVD);
    const double a = ac[0], c = ac[1];
    if (!(a > 0) || !(1 + c * tMin > 0) || !(1 + c * tMax > 0)) return false;
    match.scale = a;
    match.perspective = c;
    match.cost = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const double r = s[i] - a * t[i] / (1 + c * t[i]);
        match.cost += r * r * focal * focal;
    }
    return true;
}

// Every order-keeping match of the bar's centres to k of its n model LEDs, either way along it.
std::vector<BarMatch> barMatches(const ImageBar& bar, const std::vector<double>& modelAlong,
                                 double focal) {
    const int k = static_cast<int>(bar.along.size()), n = static_cast<int>(modelAlong.size());
    std::vector<BarMatch> matches;
    std::vector<double> s(k), t(k);
    for (const int way : {1, -1}) {
        std::vector<char> chosen(n, 0);
        std::fill(chosen.begin(), chosen.begin() + k, 1);
        do {
            BarMatch match;
            match.model.assign(k, -1);
            match.direction = bar.direction * way;
            for (int j = 0, p = 0; j < n; ++j) {
                if (!chosen[j]) continue;
                // The p-th centre in this direction is the p-th chosen model LED.
                const int centre = way > 0 ? p : k - 1 - p;
                s[p] = way * bar.along[centre];
                t[p] = modelAlong[j];
                match.model[centre] = j;
                ++p;
            }
            if (fitBarMap(s, t, modelAlong.front(), modelAlong.back(), focal, match)) {
                matches.push_back(match);
            }
        } while (std::prev_permutation(chosen.begin(), chosen.end()));
    }
    return matches;
}

// The column of the plane-to-image homography that a bar's map implies: the image of a unit step
// along the bar, in homogeneous normalised coordinates, the crossing being (crossing, 1).
cv::Vec3d barColumn(const BarMatch& match, const cv::Point2d& crossing) {
    const cv::Point2d xy = crossing * match.perspective + match.direction * match.scale;
    return {xy.x, xy.y, match.perspective};
}

// A rigid plane seen through a pinhole maps unit steps along the two bars to columns of equal
// length at the model's angle. The misfit is turned into about pixels^2 by the image spread.
double rigidityCost(const BarMatch& red, const BarMatch& blue, const cv::Point2d& crossing,
                    const LedModelGeometry& geometry, double spread, double focal) {
    const cv::Vec3d h1 = barColumn(red, crossing), h2 = barColumn(blue, crossing);
    const double n1 = cv::norm(h1), n2 = cv::norm(h2);
    const double cosModel = geometry.redDirection.dot(geometry.blueDirection);
    const double sinModel = std::sqrt(std::max(1 - cosModel * cosModel, 0.0));
    const double lengthMisfit = (n1 - n2) / (0.5 * (n1 + n2));
    const double angleMisfit = (h1.dot(h2) / (n1 * n2) - cosModel) / sinModel;
    return (lengthMisfit * lengthMisfit + angleMisfit * angleMisfit) * spread * spread * focal *
           focal;
}

std::vector<cv::Point2d> undistorted(const std::vector<cv::Point2d>& points,
                                     const CameraModel& camera) {
    std::vector<cv::Point2d> normalised;
    cv::undistortPoints(points, normalised, camera.cameraMatrix, camera.distortion);
    return normalised;
}

// Both colours in the normalised, undistorted image, where straight bars have straight images;
// false when their lines are too near parallel to cross.
bool viewBars(const CameraModel& camera, const std::vector<cv::Point2d>& red,
              const std::vector<cv::Point2d>& blue, ImageBar& redBar, ImageBar& blueBar,
              cv::Point2d& crossing) {
    const std::vector<cv::Point2d> redImage = undistorted(red, camera);
    const std::vector<cv::Point2d> blueImage = undistorted(blue, camera);
    const Line redLine = principalLine(redImage), blueLine = principalLine(blueImage);
    const double sine = cross(redLine.direction, blueLine.direction);
    if (std::abs(sine) < kMinImageSine) return false;
    const double along = cross(blueLine.centroid - redLine.centroid, blueLine.direction) / sine;
    crossing = redLine.centroid + redLine.direction * along;
    redBar = imageBar(redImage, redLine, crossing);
    blueBar = imageBar(blueImage, blueLine, crossing);
    return true;
}

double spreadOf(const ImageBar& red, const ImageBar& blue) {
    double sum = 0;
    for (const double s : red.along) sum += s * s;
    for (const double s : blue.along) sum += s * s;
    return std::sqrt(sum / (red.along.size() + blue.along.size()));
}

// From the model index of each ordered centre, that of each centre as the centres were given.
std::vector<int> asGiven(const ImageBar& bar, const std::vector<int>& ordered) {
    std::vector<int> model(bar.order.size());
    for (size_t i = 0; i < bar.order.size(); ++i) model[bar.order[i]] = ordered[i];
    return model;
}

}  // namespace

std::vector<LedAssignment> rankAssignments(const LedModel& model, const CameraModel& camera,
                                           const std::vector<cv::Point2d>& red,
                                           const std::vector<cv::Point2d>& blue, int count) {
    ImageBar redBar, blueBar;
    cv::Point2d crossing;
    if (!countsFit(model, red, blue) || !viewBars(camera, red, blue, redBar, blueBar, crossing)) {
        return {};
    }
    const LedModelGeometry geometry = ledModelGeometry(model);
    const double focal = std::sqrt(camera.cameraMatrix(0, 0) * camera.cameraMatrix(1, 1));
    const std::vector<BarMatch> redMatches = barMatches(redBar, geometry.redAlong, focal);
    const std::vector<BarMatch> blueMatches = barMatches(blueBar, geometry.blueAlong, focal);

    // Every pairing of a red match with a blue one, the least costly first.
    std::vector<LedAssignment> pairs;
    const double spread = spreadOf(redBar, blueBar);
    for (const BarMatch& r : redMatches) {
        for (const BarMatch& b : blueMatches) {
            const double rigidity = rigidityCost(r, b, crossing, geometry, spread, focal);
            pairs.push_back({r.model, b.model, r.cost + b.cost + rigidity});
        }
    }
    const size_t kept = std::min(pairs.size(), static_cast<size_t>(std::max(count, 0)));
    std::partial_sort(
        pairs.begin(), pairs.begin() + kept, pairs.end(),
        [](const LedAssignment& x, const LedAssignment& y) { return x.cost < y.cost; });
    pairs.resize(kept);
    for (LedAssignment& a : pairs) {
        a.red = asGiven(redBar, a.red);
        a.blue = asGiven(blueBar, a.blue);
    }
    return pairs;
}

namespace {

// The order-keeping match of the ordered centres to the sequence of projected LEDs with the least
// sum of squared distances: for each centre the index into the sequence. Dynamic programming
// over (centre, LED); the sequence is at least as long as the centres.
double orderedMatch(const std::vector<cv::Point2d>& centres,
                    const std::vector<cv::Point2d>& sequence, std::vector<int>& match) {
    const size_t k = centres.size(), n = sequence.size();
    const double infinity = std::numeric_limits<double>::infinity();
    // best[p][j]: least cost of matching centres 0..p with centre p on LED j.
    std::vector<std::vector<double>> best(k, std::vector<double>(n, infinity));
    std::vector<std::vector<int>> from(k, std::vector<int>(n, -1));
    for (size_t p = 0; p < k; ++p) {
        double before = p == 0 ? 0 : infinity;
        int beforeIndex = -1;
        for (size_t j = 0; j < n; ++j) {
            const cv::Point2d d = centres[p] - sequence[j];
            if (before < infinity) {
                best[p][j] = before + d.dot(d);
                from[p][j] = beforeIndex;
            }
            if (p > 0 && best[p - 1][j] < before) {
                before = best[p - 1][j];
                beforeIndex = static_cast<int>(j);
            }
        }
    }
    const auto last = std::min_element(best[k - 1].begin(), best[k - 1].end());
    match.assign(k, -1);
    for (int p = static_cast<int>(k) - 1, j = static_cast<int>(last - best[k - 1].begin()); p >= 0;
         j = from[p][j], --p) {
        match[p] = j;
    }
    return *last;
}

// One colour's centres matched to its projected LEDs in model order or reversed, whichever fits
// better; the model index of each centre as given.
std::vector<int> predictBar(const std::vector<cv::Point2d>& centres,
                            std::vector<cv::Point2d> projected) {
    const std::vector<int> order = orderAlong(centres, principalLine(centres).direction);
    std::vector<cv::Point2d> ordered;
    for (int i : order) ordered.push_back(centres[i]);
    std::vector<int> forward, backward;
    const double forwardCost = orderedMatch(ordered, projected, forward);
    std::reverse(projected.begin(), projected.end());
    const double backwardCost = orderedMatch(ordered, projected, backward);
    const int n = static_cast<int>(projected.size());
    std::vector<int> model(centres.size());
    for (size_t p = 0; p < order.size(); ++p) {
        model[order[p]] = forwardCost <= backwardCost ? forward[p] : n - 1 - backward[p];
    }
    return model;
}

}  // namespace

LedAssignment predictAssignment(const LedModel& model, const CameraModel& camera,
                                const std::vector<cv::Point2d>& red,
                                const std::vector<cv::Point2d>& blue, const Pose& previous) {
    if (!countsFit(model, red, blue)) return {};
    std::vector<cv::Point2d> redProjected, blueProjected;
    cv::projectPoints(model.red, previous.rvec, previous.tvec, camera.cameraMatrix,
                      camera.distortion, redProjected);
    cv::projectPoints(model.blue, previous.rvec, previous.tvec, camera.cameraMatrix,
                      camera.distortion, blueProjected);
    return {predictBar(red, redProjected), predictBar(blue, blueProjected), 0};
}
