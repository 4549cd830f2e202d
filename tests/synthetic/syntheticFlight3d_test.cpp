/*
 * Tests a synthetic 3D flight of an LED model by checking its stated truth against independent
 * calculations and against the pixels it draws. The helpers rebuild a pose's rotation, project
 * model points through OpenCV and measure a drawn disc from pixel coverage. Several tests render
 * the same flight twice, with the LED model and with an empty one, so that the difference holds
 * the LEDs alone. Others compare sequential reads with renders by index, or gather extremes over a
 * whole flight. The last test feeds the frames to the frame body and scores its LED centres
 * against the truth.
 */
#include "synthetic/syntheticFlight3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "frame/frameBody.h"
#include "refined/orthogonalFit.h"

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180;

// Takes the largest absolute difference between matching elements, so a tolerance on it bounds all
// nine entries at once.
double maxDifference(const cv::Matx33d& a, const cv::Matx33d& b) {
    return cv::norm(cv::Mat(a), cv::Mat(b), cv::NORM_INF);
}

// Z-Y-X: yaw about z, then pitch about the new y, then roll about the newest x.
cv::Matx33d eulerRotation(const cv::Vec3d& yawPitchRoll) {
    const double y = yawPitchRoll[0] * kRadiansPerDegree;
    const double p = yawPitchRoll[1] * kRadiansPerDegree;
    const double r = yawPitchRoll[2] * kRadiansPerDegree;
    const cv::Matx33d yaw(std::cos(y), -std::sin(y), 0, std::sin(y), std::cos(y), 0, 0, 0, 1);
    const cv::Matx33d pitch(std::cos(p), 0, std::sin(p), 0, 1, 0, -std::sin(p), 0, std::cos(p));
    const cv::Matx33d roll(1, 0, 0, 0, std::cos(r), -std::sin(r), 0, std::sin(r), std::cos(r));
    // The rightmost factor acts on a vector first, so turns about moving axes multiply left to
    // right. Changing the order gives another rotation as soon as two angles are non-zero.
    return yaw * pitch * roll;
}

// Expects w first and unit length; other lengths give a matrix that is no rotation. For (0.7071,
// 0, 0, 0.7071) the first column becomes (0, 1, 0), a 90 degree turn about z. Negating all four
// parts gives the same matrix.
cv::Matx33d quaternionRotation(const cv::Vec4d& q) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    return cv::Matx33d(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                       2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
}

std::vector<cv::Point2d> project(const std::vector<cv::Point3d>& points, const Flight3dTruth& truth,
                                 const CameraModel& camera) {
    std::vector<cv::Point2d> image;
    cv::projectPoints(points, truth.rvec, truth.tvec, camera.cameraMatrix, camera.distortion,
                      image);
    return image;
}

// Sorts its own copy and picks the element at floor(q * n), without interpolation. For 100 values
// and q = 0.95 that is index 95; q = 1 would give 100 and is held to 99. The values must not be
// empty, because size() - 1 would wrap round.
double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

struct MeasuredDisc {
    cv::Point2d centroid;
    double area = 0;
};

// A disc's centroid and area from each pixel's coverage, which the rise of its channels above the
// background gives.
MeasuredDisc measureDisc(const cv::Mat& frame, const cv::Mat& background, cv::Point2d centre,
                         double radius, const cv::Vec3b& colour) {
    // Leaves a margin for the soft rim and for rounding the centre: radius 5.4 gives reach 8, a
    // window of 17 by 17 pixels. The window is not clipped to the picture, so the disc must lie
    // far enough inside it.
    const int reach = static_cast<int>(radius) + 3;
    const cv::Rect window(cvRound(centre.x) - reach, cvRound(centre.y) - reach, 2 * reach + 1,
                          2 * reach + 1);
    MeasuredDisc disc;
    double sumX = 0, sumY = 0;
    for (int y = window.y; y < window.br().y; ++y) {
        for (int x = window.x; x < window.br().x; ++x) {
            const cv::Vec3b lit = frame.at<cv::Vec3b>(y, x);
            const cv::Vec3b dark = background.at<cv::Vec3b>(y, x);
            double rise = 0, full = 0;
            for (int c = 0; c < 3; ++c) {
                rise += lit[c] - dark[c];
                full += colour[c] - dark[c];
            }
            // Coverage is the summed rise over the rise a fully covered pixel would show. With a
            // background sum of 60 and a colour sum of 360, a pixel summing to 210 counts as 150 /
            // 300 = 0.5. The colour's sum must differ from the background's, or this divides by
            // zero.
            disc.area += rise / full;
            sumX += x * rise / full;
            sumY += y * rise / full;
        }
    }
    disc.centroid = cv::Point2d(sumX / disc.area, sumY / disc.area);
    return disc;
}

TEST(SyntheticFlight3d, TruthIsOnePoseInEveryForm) {
    const Flight3dOptions options;
    const SyntheticFlight3d flight(options);
    for (int index = 0; index < 300; index += 7) {
        SCOPED_TRACE("frame " + std::to_string(index));
        const Flight3dTruth truth = flight.pose(index);
        cv::Matx33d fromRvec;
        cv::Rodrigues(truth.rvec, fromRvec);
        EXPECT_LT(maxDifference(truth.rotation, fromRvec), 1e-12);
        EXPECT_LT(maxDifference(truth.rotation, eulerRotation(truth.yawPitchRoll)), 1e-12);
        EXPECT_NEAR(cv::norm(truth.quaternion), 1, 1e-12);
        // A quaternion and its negative describe the same rotation, so a non-negative w settles
        // which of the two is reported.
        EXPECT_GE(truth.quaternion[0], 0);
        EXPECT_LT(maxDifference(truth.rotation, quaternionRotation(truth.quaternion)), 1e-12);
        EXPECT_EQ(truth.position, truth.tvec);
        EXPECT_EQ(truth.image.frame, index);

        const std::vector<cv::Point2d> red = project(options.model.red, truth, options.camera);
        const std::vector<cv::Point2d> blue = project(options.model.blue, truth, options.camera);
        ASSERT_EQ(truth.image.red.leds.size(), red.size());
        ASSERT_EQ(truth.image.blue.leds.size(), blue.size());
        for (std::size_t i = 0; i < red.size(); ++i) {
            EXPECT_LT(cv::norm(truth.image.red.leds[i] - red[i]), 1e-9);
        }
        for (std::size_t i = 0; i < blue.size(); ++i) {
            EXPECT_LT(cv::norm(truth.image.blue.leds[i] - blue[i]), 1e-9);
        }
        // The crossing of the bars is the model's origin, so projecting (0, 0, 0) must land on it.
        const cv::Point2d origin = project({{0, 0, 0}}, truth, options.camera).front();
        EXPECT_LT(cv::norm(truth.image.crossing - origin), 1e-9);
    }
}

// With no LEDs the flight draws its background alone; the frame's difference from it is then
// what the LEDs laid over it.
TEST(SyntheticFlight3d, DiscsSitWhereTheCameraProjectsTheLeds) {
    Flight3dOptions options;
    // Noise would add to the rise of each pixel and shift the measured area and centroid.
    options.noise = 0;
    const SyntheticFlight3d flight(options);
    Flight3dOptions bare = options;
    bare.model = LedModel{};
    const SyntheticFlight3d background(bare);
    const cv::Matx33d& k = options.camera.cameraMatrix;
    const double focal = 0.5 * (k(0, 0) + k(1, 1));

    int measured = 0;
    for (int index = 0; index < 300; index += 13) {
        cv::Mat frame, empty;
        const Flight3dTruth truth = flight.render(index, frame);
        background.render(index, empty);
        // Ties each bar's model points to its projected centres and its drawn colour; index i
        // means the same LED in both lists.
        for (const auto& [model, bar, colour] :
             {std::tuple{&options.model.red, &truth.image.red, SyntheticFlight::redLedColour()},
              std::tuple{&options.model.blue, &truth.image.blue,
                         SyntheticFlight::blueLedColour()}}) {
            for (std::size_t i = 0; i < bar->leds.size(); ++i) {
                const cv::Vec3d inCamera = truth.rotation * cv::Vec3d((*model)[i]) + truth.tvec;
                // Scales by the distance to the LED, not by its depth along the optical axis. A
                // focal length of 800, an LED radius of 0.01 and a distance of 1.6 give 5 px.
                const double radius = focal * options.ledRadius / cv::norm(inCamera);
                const cv::Point2d centre = bar->leds[i];
                // Only LEDs whole in the picture, with no other LED within reach of the window.
                bool alone = bar->visible[i];
                for (const BarTruth* other : {&truth.image.red, &truth.image.blue}) {
                    for (const cv::Point2d& led : other->leds) {
                        const double gap = cv::norm(led - centre);
                        // A gap of exactly 0 is the LED itself, since centre is copied from the
                        // same list. At radius 5 others must be over 26 px away, while the
                        // window's corners lie about 12 px out, so a neighbour of similar size
                        // adds nothing to the sums.
                        alone = alone && (gap == 0 || gap > 2 * radius + 16);
                    }
                }
                if (!alone) continue;
                const MeasuredDisc disc = measureDisc(frame, empty, centre, radius, colour);
                EXPECT_LT(cv::norm(disc.centroid - centre), 0.02)
                    << "frame " << index << " LED " << i;
                EXPECT_NEAR(disc.area, CV_PI * radius * radius, 0.01 * CV_PI * radius * radius);
                ++measured;
            }
        }
    }
    // Keeps the test from passing emptily if the filter above were to skip nearly every LED.
    EXPECT_GT(measured, 100);
}

TEST(SyntheticFlight3d, LedsBehindTheCameraOrOutsideThePictureAreNotDrawn) {
    Flight3dOptions options;
    options.noise = 0;
    // With depth up to 1.9 and pitch and roll up to 25 degrees, the ranges checked for the default
    // flight, a point at z = -3 ends near 1.9 - 3 * 0.82 = -0.56 or lower, behind the camera.
    options.model.red = {{0, 0, -3}, {0.1, 0, -3}};
    // At 6 along the model's x axis these stay at least 6 * cos 25 = 5.4 sideways from the model's
    // origin at any yaw.
    options.model.blue = {{6, 0, 0}, {6, 0.1, 0}};
    Flight3dOptions bare = options;
    bare.model = LedModel{};
    const SyntheticFlight3d flight(options);
    const SyntheticFlight3d background(bare);
    for (const int index : {0, 77, 150, 299}) {
        cv::Mat frame, empty;
        const Flight3dTruth truth = flight.render(index, frame);
        background.render(index, empty);
        EXPECT_EQ(cv::norm(frame, empty, cv::NORM_INF), 0) << "frame " << index;
        for (const BarTruth* bar : {&truth.image.red, &truth.image.blue}) {
            EXPECT_EQ(std::count(bar->visible.begin(), bar->visible.end(), true), 0);
        }
        EXPECT_FALSE(truth.image.clean);
    }
}

TEST(SyntheticFlight3d, EveryFrameDependsOnlyOnItsIndex) {
    Flight3dOptions shortFlight;
    shortFlight.frames = 40;
    SyntheticFlight3d flight(shortFlight);
    // Noise stays on in both flights, so the exact comparison below also requires the noise to
    // follow from the index alone, not from the flight's length or earlier calls.
    const SyntheticFlight3d longer{Flight3dOptions{}};
    cv::Mat frame, again;
    int index = 0;
    // Each successful read advances one frame, so index keeps step with it and truth() describes
    // the frame just read.
    while (flight.read(frame) == ReadStatus::Frame) {
        const Flight3dTruth truth = longer.render(index, again);
        ASSERT_EQ(cv::norm(frame, again, cv::NORM_INF), 0) << "frame " << index;
        EXPECT_EQ(flight.truth().image.red.leds, truth.image.red.leds);
        EXPECT_EQ(flight.truth().image.blue.leds, truth.image.blue.leds);
        EXPECT_EQ(flight.truth().rvec, truth.rvec);
        ++index;
    }
    EXPECT_EQ(index, 40);
    EXPECT_EQ(flight.read(frame), ReadStatus::End);

    // Out of order, a frame is the same again.
    cv::Mat late, early, lateAgain;
    longer.render(250, late);
    longer.render(3, early);
    longer.render(250, lateAgain);
    EXPECT_EQ(cv::norm(late, lateAgain, cv::NORM_INF), 0);
    // Shows that the equality above means something: two different indices do give different
    // pictures.
    EXPECT_GT(cv::norm(late, early, cv::NORM_INF), 0);
}

TEST(SyntheticFlight3d, NoiseIsMildAndChangesFromFrameToFrame) {
    Flight3dOptions noisy;
    noisy.model = LedModel{};
    Flight3dOptions clean = noisy;
    clean.noise = 0;
    const SyntheticFlight3d withNoise(noisy);
    const SyntheticFlight3d without(clean);
    cv::Mat first, second, plain;
    withNoise.render(0, first);
    withNoise.render(1, second);
    without.render(0, plain);
    // Exact equality works both ways: no channel strays further than the set amplitude, and at
    // least one reaches it.
    EXPECT_EQ(cv::norm(first, plain, cv::NORM_INF), noisy.noise);
    EXPECT_GT(cv::norm(first, second, cv::NORM_INF), 0);
    // A dark background, below both presets' bands in value.
    double low, high;
    // Laying the channels out as one bounds each of them; value in HSV is the largest channel, so
    // it is bounded too.
    cv::minMaxLoc(plain.reshape(1), &low, &high);
    EXPECT_LT(high, 60);
}

TEST(SyntheticFlight3d, FlightCoversTheVolumeTheYawCircleAndThePicture) {
    const Flight3dOptions options;
    const SyntheticFlight3d flight(options);
    const cv::Size size = options.camera.imageSize;
    // One flag for each 10 degrees of yaw.
    std::vector<bool> yawSeen(36, false);
    double maxPitch = 0, maxRoll = 0, maxBend = 0;
    double nearLeft = size.width, nearRight = size.width, nearTop = size.height,
           nearBottom = size.height;
    int clean = 0;
    for (int index = 0; index < options.frames; ++index) {
        const Flight3dTruth truth = flight.pose(index);
        EXPECT_GE(truth.position[2], 1.3);
        EXPECT_LE(truth.position[2], 1.9);
        const cv::Vec3d& angles = truth.yawPitchRoll;
        EXPECT_GT(angles[0], -180);
        EXPECT_LE(angles[0], 180);
        // Yaw -175 falls in bin 0 and 175 in bin 35. Exactly 180 would give 36, past the end, so
        // it is held to 35.
        yawSeen[std::min(35, static_cast<int>((angles[0] + 180) / 10))] = true;
        maxPitch = std::max(maxPitch, std::abs(angles[1]));
        maxRoll = std::max(maxRoll, std::abs(angles[2]));
        clean += truth.image.clean ? 1 : 0;
        for (const BarTruth* bar : {&truth.image.red, &truth.image.blue}) {
            // Without distortion a straight bar projects to a straight line, so for LEDs in a row
            // the residual of a line fit measures the bending by the lens.
            maxBend = std::max(maxBend, orthogonalFit(bar->leds).rms);
            for (const cv::Point2d& led : bar->leds) {
                nearLeft = std::min(nearLeft, led.x);
                nearRight = std::min(nearRight, size.width - 1 - led.x);
                nearTop = std::min(nearTop, led.y);
                nearBottom = std::min(nearBottom, size.height - 1 - led.y);
            }
        }
    }
    EXPECT_EQ(std::count(yawSeen.begin(), yawSeen.end(), true), 36);
    // The lower bounds make sure the flight really tilts, the upper ones that it stays within its
    // range.
    EXPECT_GE(maxPitch, 20);
    EXPECT_LE(maxPitch, 25);
    EXPECT_GE(maxRoll, 20);
    EXPECT_LE(maxRoll, 25);
    // LEDs come within 40 px of every edge, where the lens bends the bars visibly.
    for (const double gap : {nearLeft, nearRight, nearTop, nearBottom}) EXPECT_LT(gap, 40);
    EXPECT_GT(maxBend, 0.5);
    EXPECT_GE(clean, 0.85 * options.frames);
}

// The frame body with the refined estimator measures the LEDs well enough for a pose: both
// colours and their crossing in nearly every frame, and every LED it sees alone within a fraction
// of a pixel of the truth. Pairs of LEDs that the lens squeezes together near the corners merge
// into one blob; those are not counted as seen.
TEST(SyntheticFlight3d, RefinedFrameBodyFindsTheLedsAndTheCrossing) {
    SyntheticFlight3d flight;
    FrameImages images;
    FrameSettings settings;
    settings.estimator = Estimator::Refined;
    NoDisplay display;
    // Fixes the std::rand sequence, so anything drawing on it repeats from run to run.
    std::srand(1);
    int frames = 0, crossings = 0, visible = 0;
    std::vector<double> errors;
    // Reads straight into the image set that processFrame takes, so each pass works on the new
    // frame.
    while (flight.read(images.cameraOut) == ReadStatus::Frame) {
        const Flight3dTruth truth = flight.truth();
        const FrameResult result = processFrame(images, settings, display);
        ASSERT_TRUE(result.refined.has_value());
        const RefinedFrame& refined = *result.refined;
        ++frames;
        if (refined.red.fitted && refined.blue.fitted && refined.crossing.found) ++crossings;
        for (const auto& [bar, colour] : {std::pair{&truth.image.red, &refined.red},
                                          std::pair{&truth.image.blue, &refined.blue}}) {
            for (std::size_t i = 0; i < bar->leds.size(); ++i) {
                if (!bar->visible[i]) continue;
                ++visible;
                // Stays infinite when no centre was found, so the LED counts as visible but adds
                // no error.
                double nearest = INFINITY;
                for (const cv::Point2d& centre : colour->centres) {
                    nearest = std::min(nearest, cv::norm(centre - bar->leds[i]));
                }
                // A centre 3 px or more away counts as a miss. Misses stay out of the error
                // quantiles but lower the share found, which is checked separately: of 4000
                // visible LEDs at least 3880 must match.
                if (nearest < 3) errors.push_back(nearest);
            }
        }
    }
    ASSERT_EQ(frames, 300);
    EXPECT_GE(crossings, 0.95 * frames);
    EXPECT_GE(errors.size(), 0.97 * visible);
    EXPECT_LT(quantile(errors, 0.5), 0.1);
    EXPECT_LT(quantile(errors, 0.95), 0.2);
}

}  // namespace
