#include "refined/lineCrossing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

cv::Point2d unit(double degrees) {
    return {std::cos(degrees * kPi / 180), std::sin(degrees * kPi / 180)};
}

// A fit through `count` points spaced 30 px along the direction at `degrees` through `centre`,
// each moved by `noise` (a generator of offsets) when given.
LineFit barFit(cv::Point2d centre, double degrees, int count = 6, cv::RNG* noise = nullptr,
               double sigma = 0) {
    std::vector<cv::Point2d> points;
    for (int i = 0; i < count; ++i) {
        cv::Point2d p = centre + unit(degrees) * (30 * (i - (count - 1) / 2.0));
        if (noise) p += cv::Point2d(noise->gaussian(sigma), noise->gaussian(sigma));
        points.push_back(p);
    }
    return orthogonalFit(points);
}

// The same with each point's own sigma, from 0.5 to 1.5 times `sigma`, known to the fit; the
// points scatter `scatter` times as much as their sigmas say.
LineFit weightedBarFit(cv::Point2d centre, double degrees, cv::RNG& noise, double sigma,
                       double scatter) {
    std::vector<cv::Point2d> points;
    std::vector<double> sigmas;
    for (int i = 0; i < 6; ++i) {
        const double own = sigma * (0.5 + 0.2 * i);
        const cv::Point2d p = centre + unit(degrees) * (30 * (i - 2.5));
        points.push_back(p +
                         cv::Point2d(noise.gaussian(own * scatter), noise.gaussian(own * scatter)));
        sigmas.push_back(own);
    }
    return orthogonalFit(points, sigmas);
}

TEST(CrossLines, VerticalAndHorizontalBarsCrossWhereTheyMeet) {
    const LineFit vertical = orthogonalFit({{100.25, 0}, {100.25, 40}, {100.25, 90}});
    const LineFit horizontal = orthogonalFit({{10, 50.75}, {60, 50.75}, {300, 50.75}});
    for (const auto& [a, b] : {std::pair{vertical, horizontal}, std::pair{horizontal, vertical}}) {
        const Crossing crossing = crossLines(a, b);
        ASSERT_TRUE(crossing.found);
        EXPECT_DOUBLE_EQ(crossing.point.x, 100.25);
        EXPECT_DOUBLE_EQ(crossing.point.y, 50.75);
        // Points exactly on their lines leave no residual to propagate.
        EXPECT_EQ(crossing.sigma, 0);
    }
    const Crossing oblique = crossLines(barFit({320.5, 240.25}, 30), barFit({320.5, 240.25}, 115));
    ASSERT_TRUE(oblique.found);
    EXPECT_NEAR(oblique.point.x, 320.5, 1e-9);
    EXPECT_NEAR(oblique.point.y, 240.25, 1e-9);
}

TEST(CrossLines, NearlyParallelOrMissingLinesHaveNoCrossing) {
    const cv::Point2d hub(200, 200);
    struct Case {
        double first, second;
        bool found;
    };
    // Directions 180 degrees apart are the same line direction.
    const Case cases[] = {{0, 3, false},   {0, -4.9, false}, {0, 5.1, true},  {90, 93, false},
                          {0, 177, false}, {10, 100, true},  {89, 91, false}, {88, 94, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(
            crossLines(barFit(hub, c.first), barFit(hub + cv::Point2d(0, 40), c.second)).found,
            c.found)
            << c.first << " and " << c.second << " degrees";
    }
    const LineFit good = barFit(hub, 0);
    EXPECT_FALSE(crossLines(good, LineFit{}).found);
    EXPECT_FALSE(crossLines(LineFit{}, good).found);
    // Two points leave no residual to say how far the line can be trusted.
    EXPECT_FALSE(crossLines(good, barFit(hub, 90, 2)).found);
    // A stricter angle is honoured.
    EXPECT_FALSE(crossLines(barFit(hub, 0), barFit(hub, 20), 25).found);
}

// Over many noisy bars, sigma squared matches the mean squared error of the crossing, and the
// truth lies within sigma at the rate that sigma estimated from six points per bar gives (about
// 59 percent for Gaussian noise; 63 to 68 percent if sigma were known exactly).
TEST(CrossLines, SigmaMatchesTheScatterOfTheCrossing) {
    cv::RNG noise(20261222);
    const cv::Point2d truth(300.3, 200.7);
    double squaredError = 0, squaredSigma = 0;
    int covered = 0;
    const int trials = 4000;
    for (int i = 0; i < trials; ++i) {
        const double angle = noise.uniform(0.0, 180.0);
        // Each bar's centroid sits off the crossing, as a copter's LEDs do when some are covered.
        const LineFit a =
            barFit(truth + unit(angle) * noise.uniform(-40.0, 40.0), angle, 6, &noise, 0.3);
        const LineFit b = barFit(truth + unit(angle + 80) * noise.uniform(-40.0, 40.0), angle + 80,
                                 6, &noise, 0.3);
        const Crossing crossing = crossLines(a, b);
        ASSERT_TRUE(crossing.found);
        const cv::Point2d error = crossing.point - truth;
        squaredError += error.dot(error);
        squaredSigma += crossing.sigma * crossing.sigma;
        covered += std::sqrt(error.dot(error)) <= crossing.sigma ? 1 : 0;
    }
    EXPECT_NEAR(squaredSigma / squaredError, 1.0, 0.1);
    EXPECT_NEAR(static_cast<double>(covered) / trials, 0.59, 0.05);
}

}  // namespace

namespace {

// With sigmas known to the fits, the crossing's sigma is honest: the mean of (error / sigma)^2
// near 1 and the truth within sigma about as often as for a Gaussian error (63 to 68 percent),
// a little more since sigma never falls below what the centres' sigmas give. Centres that
// scatter three times as much as their sigmas say raise sigma with them.
TEST(CrossLines, SigmaFromTheCentresSigmasIsHonest) {
    cv::RNG noise(20250101);
    const cv::Point2d truth(300.3, 200.7);
    for (const double scatter : {1.0, 3.0}) {
        double normalised = 0;
        int covered = 0;
        const int trials = 4000;
        for (int i = 0; i < trials; ++i) {
            const double angle = noise.uniform(0.0, 180.0);
            const LineFit a = weightedBarFit(truth + unit(angle) * noise.uniform(-40.0, 40.0),
                                             angle, noise, 0.02, scatter);
            const LineFit b = weightedBarFit(truth + unit(angle + 80) * noise.uniform(-40.0, 40.0),
                                             angle + 80, noise, 0.02, scatter);
            const Crossing crossing = crossLines(a, b);
            ASSERT_TRUE(crossing.found);
            const double error = cv::norm(crossing.point - truth);
            normalised += (error / crossing.sigma) * (error / crossing.sigma);
            covered += error <= crossing.sigma ? 1 : 0;
        }
        SCOPED_TRACE(scatter);
        const double meanSquare = normalised / trials;
        EXPECT_GT(meanSquare, scatter == 1 ? 0.8 : 0.9);
        EXPECT_LT(meanSquare, scatter == 1 ? 1.0 : 1.6);
        if (scatter == 1) {
            EXPECT_NEAR(static_cast<double>(covered) / trials, 0.69, 0.04);
        }
    }
}

}  // namespace
