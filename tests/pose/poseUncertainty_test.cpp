#include "pose/poseUncertainty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>

#include "poseFlight.h"

namespace {

struct Matched {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
};

Matched matched(const LedModel& model, const PoseFrame& frame) {
    Matched m;
    for (size_t i = 0; i < frame.red.size(); ++i) {
        m.object.push_back(model.red[frame.redModel[i]]);
        m.image.push_back(frame.red[i]);
    }
    for (size_t i = 0; i < frame.blue.size(); ++i) {
        m.object.push_back(model.blue[frame.blueModel[i]]);
        m.image.push_back(frame.blue[i]);
    }
    return m;
}

// How often the truth lies within one sigma, per position axis and for the rotation angle.
struct Coverage {
    int frames = 0;
    int axis[3] = {0, 0, 0};
    int rotation = 0;
    double squared[3] = {0, 0, 0};

    void add(const cv::Vec3d& error, double angle, const PoseUncertainty& u) {
        ++frames;
        for (int k = 0; k < 3; ++k) {
            axis[k] += std::abs(error[k]) < u.positionSigma[k] ? 1 : 0;
            squared[k] += (error[k] / u.positionSigma[k]) * (error[k] / u.positionSigma[k]);
        }
        rotation += angle < u.rotationSigma ? 1 : 0;
    }
    double rate(int count) const { return static_cast<double>(count) / frames; }
};

// Each frame solved at the least-squares pose with the true LEDs, then its uncertainty against
// the truth; only frames with `leds` centres when that is not 0. Up to three LEDs missing a bar
// leave 4 to 9 centres.
Coverage coverage(int maxMissing, int leds, double prior) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    PoseFlightOptions options;
    options.frames = 6000;
    options.sigma = 0.1;
    options.maxMissing = maxMissing;
    options.seed = 11;
    Coverage c;
    for (const PoseFrame& frame : poseFlight(model, camera, options)) {
        const Matched m = matched(model, frame);
        if (leds && static_cast<int>(m.object.size()) != leds) continue;
        cv::Vec3d rvec, tvec;
        idealPose(model, camera, frame, rvec, tvec);
        const PoseUncertainty u = poseUncertainty(m.object, m.image, camera, rvec, tvec, prior, 6);
        cv::Matx33d rotation;
        cv::Rodrigues(rvec, rotation);
        c.add(tvec - frame.tvec, rotationError(rotation, frame.rotation), u);
    }
    return c;
}

void expectHonest(const Coverage& c, const char* what) {
    std::printf("%s: %d frames, within sigma x %.3f y %.3f z %.3f, rotation %.3f\n", what, c.frames,
                c.rate(c.axis[0]), c.rate(c.axis[1]), c.rate(c.axis[2]), c.rate(c.rotation));
    for (int k = 0; k < 3; ++k) {
        EXPECT_GE(c.rate(c.axis[k]), 0.55) << what << " axis " << k;
        EXPECT_LE(c.rate(c.axis[k]), 0.80) << what << " axis " << k;
    }
    // A 3-D error is inside the root of its expected square less often than one axis is.
    EXPECT_GE(c.rate(c.rotation), 0.5) << what;
    EXPECT_LE(c.rate(c.rotation), 0.8) << what;
}

TEST(PoseUncertainty, TruthLiesWithinSigmaAsOftenAsItShould) {
    expectHonest(coverage(3, 0, 0), "4 to 9 LEDs, residuals alone");
    const Coverage nine = coverage(0, 9, 0);
    expectHonest(nine, "9 LEDs, residuals alone");
    // With sigma estimated on 12 degrees of freedom the normalised error follows Student's t,
    // whose mean square is 12 / 10.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(nine.squared[k] / nine.frames, 1.2, 0.25) << k;
}

// Four LEDs leave two degrees of freedom: the residuals alone say little of the scatter, and the
// caller's sigma pooled in keeps the coverage where it belongs.
TEST(PoseUncertainty, CallersSigmaKeepsFourLedsHonest) {
    const Coverage alone = coverage(3, 4, 0);
    const Coverage pooled = coverage(3, 4, 0.1);
    expectHonest(pooled, "4 LEDs, caller's sigma pooled in");
    std::printf("4 LEDs, residuals alone: within sigma x %.3f y %.3f z %.3f, rotation %.3f\n",
                alone.rate(alone.axis[0]), alone.rate(alone.axis[1]), alone.rate(alone.axis[2]),
                alone.rate(alone.rotation));
    EXPECT_GT(pooled.rate(pooled.rotation), alone.rate(alone.rotation));
}

TEST(PoseUncertainty, ExactCentresHaveNoScatterUnlessTheCallerGivesOne) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    PoseFlightOptions options;
    options.frames = 1;
    options.sigma = 0;
    const PoseFrame frame = poseFlight(model, camera, options).front();
    const Matched m = matched(model, frame);
    const PoseUncertainty exact =
        poseUncertainty(m.object, m.image, camera, frame.rvec, frame.tvec, 0, 6);
    EXPECT_LT(exact.scatter, 1e-9);
    EXPECT_LT(exact.rms, 1e-9);
    EXPECT_LT(cv::norm(exact.positionSigma), 1e-12);
    // Nine LEDs give twelve degrees of freedom of zero residual, pooled with six of 0.2 px.
    const PoseUncertainty prior =
        poseUncertainty(m.object, m.image, camera, frame.rvec, frame.tvec, 0.2, 6);
    EXPECT_NEAR(prior.scatter, std::sqrt(6 * 0.04 / 18), 1e-9);
    EXPECT_GT(prior.positionSigma[2], prior.positionSigma[0]);
}

// LEDs of one bar alone cannot tell the turn about that bar.
TEST(PoseUncertainty, ARotationThePointsCannotSeeHasInfiniteSigma) {
    const LedModel model = builtInLedModel();
    const CameraModel camera = testCamera();
    const cv::Vec3d rvec(0.1, -0.2, 0.3), tvec(0.05, 0.02, 1.5);
    std::vector<cv::Point2d> image;
    cv::projectPoints(model.red, rvec, tvec, camera.cameraMatrix, camera.distortion, image);
    image[1].x += 0.1;
    const PoseUncertainty u = poseUncertainty(model.red, image, camera, rvec, tvec, 0, 6);
    EXPECT_TRUE(std::isinf(u.rotationSigma));
}

}  // namespace
