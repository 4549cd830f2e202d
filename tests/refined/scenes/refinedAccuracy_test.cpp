// The refined estimator against the truth on 800 x 600 frames of LEDs drawn with the exact area
// of each disc in each pixel and sensor noise of sigma 2, beside the ideal estimator (see
// ledScene.h): clean LEDs, small ones, a half-covered LED, an LED cut by the frame's edge, and a
// bar that leaves the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "frame/frameBody.h"
#include "ledScene.h"

namespace {

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

struct Summary {
    std::vector<double> errors;
    std::vector<double> idealErrors;
    double meanSquare = 0;  // of error / sigma
    double covered = 0;     // the fraction within sigma
    int frames = 0;
};

Summary summarise(const std::vector<ConditionFrame>& scores) {
    Summary s;
    s.frames = static_cast<int>(scores.size());
    for (const ConditionFrame& f : scores) {
        if (f.idealError) s.idealErrors.push_back(*f.idealError);
        if (!f.error) continue;
        s.errors.push_back(*f.error);
        s.meanSquare += (*f.error / f.sigma) * (*f.error / f.sigma);
        s.covered += *f.error < f.sigma ? 1 : 0;
    }
    s.meanSquare /= s.errors.size();
    s.covered /= s.errors.size();
    return s;
}

constexpr int kFrames = 200;

// Clean LEDs of radius 10: hundredths of a pixel, within twice the ideal estimator's error (a
// median of 0.0023 px), with a sigma that covers the error as one standard deviation of a
// Gaussian error should (docs/records.md: 63 to 68 percent).
TEST(RefinedAccuracy, CleanLedsAreCloseToTheIdealWithAnHonestSigma) {
    LedSceneOptions clean;
    const Summary s = summarise(measureCondition(clean, kFrames, 1));
    ASSERT_EQ(static_cast<int>(s.errors.size()), kFrames);
    EXPECT_LE(quantile(s.errors, 0.5), 0.010);
    EXPECT_LE(quantile(s.errors, 0.95), 0.025);
    EXPECT_LE(quantile(s.errors, 0.5), 2 * quantile(s.idealErrors, 0.5));
    EXPECT_GE(s.meanSquare, 0.6);
    EXPECT_LE(s.meanSquare, 1.6);
    EXPECT_GE(s.covered, 0.55);
    EXPECT_LE(s.covered, 0.78);
}

// LEDs of 3 and 5 px radius, which the exact detection's clean-up removes, give a crossing in
// nearly every frame.
TEST(RefinedAccuracy, SmallLedsGiveACrossing) {
    for (const double radius : {3.0, 5.0}) {
        SCOPED_TRACE(radius);
        LedSceneOptions small;
        small.radius = radius;
        const Summary s = summarise(measureCondition(small, kFrames, 2));
        EXPECT_GE(s.errors.size(), 0.95 * kFrames);
        EXPECT_LE(quantile(s.errors, 0.5), 0.05);
        EXPECT_LE(quantile(s.errors, 0.95), 0.05);
    }
}

// Half an LED, whose centroid lies 0.42 of a radius off its centre, and an LED the frame's edge
// cuts do not pull the line.
TEST(RefinedAccuracy, DamagedLedsDoNotPullTheLine) {
    for (const LedDamage damage : {LedDamage::HalfCovered, LedDamage::EdgeCut}) {
        SCOPED_TRACE(damage == LedDamage::HalfCovered ? "half covered" : "cut by the edge");
        LedSceneOptions damaged;
        damaged.damage = damage;
        const Summary s = summarise(measureCondition(damaged, kFrames, 3));
        ASSERT_EQ(static_cast<int>(s.errors.size()), kFrames);
        EXPECT_LE(quantile(s.errors, 0.5), 0.015);
        EXPECT_LE(quantile(s.errors, 0.95), 0.05);
    }
}

// The copter drifts left out of the picture, the red bar upright and first to go: while any of
// its LEDs shows whole a crossing may be found, after it has gone none is, however long blue stays.
TEST(RefinedAccuracy, NoCrossingAfterABarHasLeftThePicture) {
    LedSceneOptions options;
    cv::RNG rng(4);
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    FrameImages images;
    NoDisplay display;
    int withRed = 0, afterRed = 0;
    for (double x = 200; x > -150; x -= 5) {
        LedLayout layout;
        layout.hub = {x, 300};
        layout.redAngle = 90;
        layout.blueAngle = 0;
        layout.spacing = ledSpacing(options.radius);
        const LedScene scene = renderLedScene(options, layout, rng);
        scene.frame.copyTo(images.cameraOut);
        const FrameResult result = processFrame(images, settings, display);
        const bool redShows =
            std::count(scene.red.visible.begin(), scene.red.visible.end(), true) > 0;
        const bool blueFitted = result.refined->blue.fitted;
        if (redShows) {
            withRed += result.refined->crossing.found ? 1 : 0;
            continue;
        }
        ++afterRed;
        EXPECT_FALSE(result.refined->crossing.found) << "hub at x " << x;
        EXPECT_FALSE(result.refined->red.found) << "hub at x " << x;
        // Three blue LEDs show whole, with room for the background around them.
        if (x > options.radius + 5 - layout.spacing) {
            EXPECT_TRUE(blueFitted) << "hub at x " << x;
        }
    }
    EXPECT_GT(withRed, 30);
    EXPECT_GT(afterRed, 20);
}

}  // namespace
