/*
 * Builds synthetic LED sightings whose pose is known exactly, and measures how far an estimate
 * lies from it. poseFlight takes a view from smoothView or randomView, projects both bars and
 * keeps the view if every LED falls inside the picture, then measureBar degrades each bar. Views,
 * drops, shuffles and noise share one generator seeded from the options, so an added or moved draw
 * changes the frames after it.
 */
#include "poseFlight.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/calib3d.hpp>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
// LEDs keep this far inside the picture, pixels.
constexpr double kMargin = 10;

struct Truth {
    double yaw, pitch, roll;
    cv::Vec3d position;
};

Truth randomView(cv::RNG& rng) {
    Truth truth;
    truth.yaw = rng.uniform(-180.0, 180.0);
    truth.pitch = rng.uniform(-25.0, 25.0);
    truth.roll = rng.uniform(-25.0, 25.0);
    const double z = rng.uniform(1.3, 1.9);
    // Sideways offsets scale with z, which bounds the viewing angle instead of the distance: 0.3
    // allows 0.39 m at 1.3 m and 0.57 m at 1.9 m.
    truth.position = {rng.uniform(-0.3, 0.3) * z, rng.uniform(-0.12, 0.12) * z, z};
    return truth;
}

// Three turns over the run, with pitch, roll and position swinging at unrelated periods.
Truth smoothView(int frame, int frames) {
    const double i = frame;
    Truth truth;
    // Wraps into -180 to 180: at frame 750 of 3000 the turn is 270 degrees and the yaw -90.
    truth.yaw = std::remainder(3 * 360.0 * i / frames, 360.0);
    truth.pitch = 25 * std::sin(kTwoPi * i / 173);
    truth.roll = 25 * std::sin(kTwoPi * i / 119 + 0.7);
    const double z = 1.6 + 0.3 * std::sin(kTwoPi * i / 311);
    truth.position = {0.25 * z * std::sin(kTwoPi * i / 229), 0.1 * z * std::sin(kTwoPi * i / 137),
                      z};
    return truth;
}

bool inside(const std::vector<cv::Point2d>& points, const cv::Size& size) {
    return std::all_of(points.begin(), points.end(), [&](const cv::Point2d& p) {
        return p.x >= kMargin && p.y >= kMargin && p.x <= size.width - kMargin &&
               p.y <= size.height - kMargin;
    });
}

// One bar as measured: some LEDs dropped, noise added, order shuffled.
void measureBar(const std::vector<cv::Point2d>& exact, const PoseFlightOptions& options,
                cv::RNG& rng, std::vector<cv::Point2d>& centres, std::vector<int>& model) {
    const int n = static_cast<int>(exact.size());
    // The upper bound of uniform is exclusive, hence the + 1. The cap leaves two LEDs: a bar of
    // four that draws three loses two.
    const int missing = std::min(rng.uniform(0, options.maxMissing + 1), n - 2);
    std::vector<int> kept(n);
    std::iota(kept.begin(), kept.end(), 0);
    for (int m = 0; m < missing; ++m) kept.erase(kept.begin() + rng.uniform(0, n - m));
    for (int i = static_cast<int>(kept.size()) - 1; i > 0; --i) {
        std::swap(kept[i], kept[rng.uniform(0, i + 1)]);
    }
    centres.clear();
    // centres[i] belongs to LED model[i], so the indices are copied after the shuffle and the
    // centres follow the same order.
    model = kept;
    for (int j : kept) {
        centres.push_back(exact[j] +
                          cv::Point2d(rng.gaussian(options.sigma), rng.gaussian(options.sigma)));
    }
}

}  // namespace

CameraModel testCamera() {
    CameraModel camera;
    camera.imageSize = {1280, 720};
    camera.cameraMatrix = {1002.5, 0, 643.2, 0, 998.7, 357.9, 0, 0, 1};
    camera.distortion = {-0.28, 0.09, 0.0005, -0.0004, -0.01};
    return camera;
}

cv::Matx33d zyxRotation(double yaw, double pitch, double roll) {
    cv::Matx33d z, y, x;
    cv::Rodrigues(cv::Vec3d(0, 0, yaw * kPi / 180), z);
    cv::Rodrigues(cv::Vec3d(0, pitch * kPi / 180, 0), y);
    cv::Rodrigues(cv::Vec3d(roll * kPi / 180, 0, 0), x);
    return z * y * x;
}

std::vector<PoseFrame> poseFlight(const LedModel& model, const CameraModel& camera,
                                  const PoseFlightOptions& options) {
    cv::RNG rng(options.seed);
    std::vector<PoseFrame> frames;
    while (static_cast<int>(frames.size()) < options.frames) {
        const int index = static_cast<int>(frames.size());
        const Truth truth =
            options.continuous ? smoothView(index, options.frames) : randomView(rng);
        PoseFrame frame;
        frame.rotation = zyxRotation(truth.yaw, truth.pitch, truth.roll);
        cv::Rodrigues(frame.rotation, frame.rvec);
        frame.tvec = truth.position;
        std::vector<cv::Point2d> red, blue;
        cv::projectPoints(model.red, frame.rvec, frame.tvec, camera.cameraMatrix, camera.distortion,
                          red);
        cv::projectPoints(model.blue, frame.rvec, frame.tvec, camera.cameraMatrix,
                          camera.distortion, blue);
        const bool seen = inside(red, camera.imageSize) && inside(blue, camera.imageSize);
        // A smooth view depends on the number of frames kept, so skipping one would compute the
        // same view again forever; the assertion stops that.
        CV_Assert(seen || !options.continuous);
        if (!seen) continue;
        measureBar(red, options, rng, frame.red, frame.redModel);
        measureBar(blue, options, rng, frame.blue, frame.blueModel);
        frames.push_back(frame);
    }
    return frames;
}

void idealPose(const LedModel& model, const CameraModel& camera, const PoseFrame& frame,
               cv::Vec3d& rvec, cv::Vec3d& tvec) {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image = frame.red;
    for (int j : frame.redModel) object.push_back(model.red[j]);
    for (int j : frame.blueModel) object.push_back(model.blue[j]);
    image.insert(image.end(), frame.blue.begin(), frame.blue.end());
    // With the guess flag true, solvePnP starts from these values, so they must hold the truth
    // before the call.
    rvec = frame.rvec;
    tvec = frame.tvec;
    cv::solvePnP(object, image, camera.cameraMatrix, camera.distortion, rvec, tvec, true,
                 cv::SOLVEPNP_ITERATIVE);
}

double rotationError(const cv::Matx33d& a, const cv::Matx33d& b) {
    cv::Vec3d step;
    // The transpose inverts b, leaving the turn from b to a, whose rotation vector has the angle
    // in radians as its length.
    cv::Rodrigues(a * b.t(), step);
    return cv::norm(step) * 180 / kPi;
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    // Rounds down, then clamps: of 2000 values, 0.5 picks index 1000 and 1 gives 2000, cut to
    // 1999, the maximum. There must be at least one value.
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(q * values.size()));
    return values[index];
}
