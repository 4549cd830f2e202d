#include "refined/refinedConsensus.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "refined/orthogonalFit.h"

namespace {

// A normal distribution's sigma is 1.4826 times the median of its absolute values.
constexpr double kMadToSigma = 1.4826;

struct Candidate {
    std::vector<int> members;
    double closeness = 0;  // the sum of the members' squared distances in gates
};

// The coarse set of the pair (a, b), into `set`; false when the pair spans no line or its LEDs
// differ too much to be of one bar.
bool pairSet(const std::vector<BarPoint>& points, int a, int b, const ConsensusOptions& options,
             Candidate& set) {
    const BarPoint& p = points[a];
    const BarPoint& q = points[b];
    const double light = std::sqrt(p.light * q.light);
    if (std::max(p.light, q.light) > options.lightRatio * std::min(p.light, q.light)) return false;
    const cv::Point2d along = q.point - p.point;
    const double length = std::sqrt(along.dot(along));
    if (length == 0) return false;
    const double gate = options.coarseGate * 0.5 * (p.radius + q.radius);
    set.members.clear();
    set.closeness = 0;
    for (int k = 0; k < static_cast<int>(points.size()); ++k) {
        const BarPoint& c = points[k];
        if (c.light > options.lightRatio * light || light > options.lightRatio * c.light) continue;
        const cv::Point2d d = c.point - p.point;
        // |along x d| is the distance from the line times the length of `along`.
        const double distance = std::abs(along.x * d.y - along.y * d.x) / length;
        if (distance >= gate) continue;
        set.members.push_back(k);
        set.closeness += (distance / gate) * (distance / gate);
    }
    return true;
}

bool better(const Candidate& a, const Candidate& best) {
    if (a.members.size() != best.members.size()) return a.members.size() > best.members.size();
    return a.closeness < best.closeness;
}

double median(std::vector<double>& values) {
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    return values[middle];
}

double distanceFrom(const cv::Point2d& a, const cv::Point2d& b, const cv::Point2d& c) {
    const cv::Point2d along = b - a;
    const cv::Point2d d = c - a;
    return std::abs(along.x * d.y - along.y * d.x) / std::sqrt(along.dot(along));
}

// The line through the pair of members that the other members lie closest to: the least median
// of their distances.
struct MedianLine {
    bool found = false;
    cv::Point2d a, b;
    double median = HUGE_VAL;
};

MedianLine leastMedianLine(const std::vector<BarPoint>& points, const std::vector<int>& bar) {
    MedianLine best;
    std::vector<double> distances;
    for (std::size_t i = 0; i < bar.size(); ++i) {
        for (std::size_t j = i + 1; j < bar.size(); ++j) {
            const cv::Point2d& a = points[bar[i]].point;
            const cv::Point2d& b = points[bar[j]].point;
            if (a == b) continue;
            distances.clear();
            for (std::size_t k = 0; k < bar.size(); ++k) {
                if (k != i && k != j) distances.push_back(distanceFrom(a, b, points[bar[k]].point));
            }
            const double m = median(distances);
            if (m < best.median) best = {true, a, b, m};
        }
    }
    return best;
}

double typicalSigma(const std::vector<BarPoint>& points, const std::vector<int>& bar) {
    std::vector<double> sigmas;
    for (const int k : bar) sigmas.push_back(points[k].sigma);
    return median(sigmas);
}

// One weighted refit: the members of `bar` within the gate of the fit through `set`. Each
// distance is taken in its own sigma, standardised by the point's leverage (a point of the fit
// pulls the line towards itself, one outside it does not), so that the distances of a good point
// are alike however few points there are and wherever along the bar it lies.
std::vector<int> refit(const std::vector<BarPoint>& points, const std::vector<int>& bar,
                       const std::vector<int>& set, const ConsensusOptions& options) {
    std::vector<cv::Point2d> centres;
    std::vector<double> sigmas;
    for (const int k : set) {
        centres.push_back(points[k].point);
        sigmas.push_back(points[k].sigma);
    }
    const LineFit fit = orthogonalFit(centres, sigmas);
    if (!fit.ok) return set;
    double total = 0, turn = 0;
    for (const int k : set) {
        const double w = 1 / (points[k].sigma * points[k].sigma);
        const double t = fit.direction.dot(points[k].point - fit.point);
        total += w;
        turn += w * t * t;
    }
    const auto standardised = [&](int k, bool member) {
        const cv::Point2d d = points[k].point - fit.point;
        const double w = 1 / (points[k].sigma * points[k].sigma);
        const double t = fit.direction.dot(d);
        const double leverage = w * (1 / total + t * t / turn);
        const double spread = member ? std::max(1 - leverage, 1e-12) : 1 + leverage;
        return std::abs(fit.direction.x * d.y - fit.direction.y * d.x) /
               (points[k].sigma * std::sqrt(spread));
    };
    std::vector<double> z;
    for (const int k : set) z.push_back(standardised(k, true));
    const double scale = std::max(1.0, kMadToSigma * median(z));
    std::vector<int> kept;
    for (const int k : bar) {
        const bool member = std::binary_search(set.begin(), set.end(), k);
        if (standardised(k, member) <= options.gate * scale) kept.push_back(k);
    }
    return kept;
}

}  // namespace

std::vector<int> coarseBar(const std::vector<BarPoint>& points, const ConsensusOptions& options) {
    const int n = static_cast<int>(points.size());
    if (n < 3) {
        std::vector<int> all(n);
        std::iota(all.begin(), all.end(), 0);
        return all;
    }
    Candidate best;
    Candidate set;
    const auto consider = [&](int a, int b) {
        if (pairSet(points, a, b, options, set) && better(set, best)) std::swap(best, set);
    };
    if (n * (n - 1) / 2 <= options.iterations) {
        for (int a = 0; a < n; ++a) {
            for (int b = a + 1; b < n; ++b) consider(a, b);
        }
        return best.members;
    }
    for (int iteration = 0; iteration < options.iterations; ++iteration) {
        // The same draw order as the exact consensus: one draw, then redraws until they differ.
        const int first = std::rand() % n;
        int second = std::rand() % n;
        while (second == first) second = std::rand() % n;
        consider(first, second);
    }
    return best.members;
}

std::vector<int> tightenBar(const std::vector<BarPoint>& points, const std::vector<int>& bar,
                            const ConsensusOptions& options) {
    if (bar.size() < 3) return bar;
    const MedianLine line = leastMedianLine(points, bar);
    if (!line.found) return bar;
    // The least median as the sigma of a normal distribution, with the small-sample correction
    // of least median of squares.
    const double n = static_cast<double>(bar.size());
    const double scale =
        std::max(kMadToSigma * (1 + 5 / (n - 2)) * line.median, typicalSigma(points, bar));
    std::vector<int> set;
    for (const int k : bar) {
        if (distanceFrom(line.a, line.b, points[k].point) <= options.gate * scale) set.push_back(k);
    }
    for (int pass = 0; pass < options.refits && set.size() >= 3; ++pass) {
        std::vector<int> next = refit(points, bar, set, options);
        if (next == set) break;
        set = std::move(next);
    }
    return set;
}
