/*
 * Renders a reproducible flight of two coloured LED bars and reports the exact geometry behind
 * each picture. The constructor prepares what the frames share: the range of rays the hub may
 * drift over, the background and, if wanted, a noise field. From then on a frame index alone fixes
 * the pose, which is projected through the lens into LED views and summed up as the truth. Drawing
 * and the pose query both go through that same scene step, so their truths agree. Only sequential
 * reading changes the object, by advancing its counter and keeping the last truth.
 */
#include "synthetic/syntheticFlight3d.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/quaternion.hpp>
#include <utility>
#include <vector>

#include "refined/orthogonalFit.h"
#include "synthetic/ledRender.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiansPerDegree = kPi / 180;

// The flight: depth swings about its middle, the hub drifts over slow, incommensurate periods
// (frames), and the copter yaws steadily while it pitches and rolls.
constexpr double kMeanDepth = 1.6;
// Depth therefore stays within 1.6 ± 0.27, that is 1.33 to 1.87 metres, and never reaches the
// camera plane.
constexpr double kDepthSwing = 0.27;
constexpr double kYawPerFrame = 1.2;
constexpr double kMaxPitch = 22;
constexpr double kMaxRoll = 24;
// The part of the model's reach that the hub's drift leaves inside the picture: the far LEDs of a
// bar pointing outwards reach over the edge now and then.
constexpr double kReachKeptInside = 0.8;
// The noise windows' room to move, pixels.
constexpr int kNoiseRoom = 64;

// What the camera makes of one LED.
struct LedView {
    cv::Point2d centre;
    double radius = 0;  // pixels
    bool inFront = false;
};

// The views are kept beside the truth because drawing needs each LED's radius and its side of the
// camera, which the truth does not carry.
struct Scene {
    Flight3dTruth truth;
    std::vector<LedView> red;
    std::vector<LedView> blue;
};

// The picture as the rays through the middles of its edges see it: x/z from the left edge to the
// right one, y/z from the top to the bottom.
cv::Rect2d pictureRays(const CameraModel& camera) {
    const double cx = camera.cameraMatrix(0, 2);
    const double cy = camera.cameraMatrix(1, 2);
    const std::vector<cv::Point2d> edges = {
        {0, cy}, {camera.imageSize.width - 1.0, cy}, {cx, 0}, {cx, camera.imageSize.height - 1.0}};
    std::vector<cv::Point2d> rays;
    // Without a new projection matrix the results are normalised coordinates, not pixels. They
    // come back in input order: left, right, top, bottom.
    cv::undistortPoints(edges, rays, camera.cameraMatrix, camera.distortion);
    return {rays[0].x, rays[2].y, rays[1].x - rays[0].x, rays[3].y - rays[2].y};
}

// The largest distance of an LED from the model origin, in the model's units; 0 for a model
// without LEDs.
double modelReach(const LedModel& model) {
    double reach = 0;
    for (const auto* bar : {&model.red, &model.blue}) {
        for (const cv::Point3d& led : *bar) reach = std::max(reach, cv::norm(led));
    }
    return reach;
}

cv::Mat makeBackground(cv::Size size) {
    // Dark and nearly grey, with gentle shading: far below both presets' bands in value, and a
    // disc's rim blended over it keeps the LED's hue.
    cv::Mat background(size, CV_8UC3);
    for (int y = 0; y < size.height; ++y) {
        const double fy = static_cast<double>(y) / size.height;
        cv::Vec3b* row = background.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x) {
            const double fx = static_cast<double>(x) / size.width;
            // Shade runs from 22 at the top left to just under 38 at the bottom right, so the
            // channels stay between 20 and 41.
            const double shade = 22 + 10 * fy + 6 * fx;
            row[x] = cv::Vec3b(cv::saturate_cast<uchar>(shade + 3), cv::saturate_cast<uchar>(shade),
                               cv::saturate_cast<uchar>(shade - 2));
        }
    }
    return background;
}

// Uniform noise in -level..level, split into its positive and negative parts.
void makeNoise(cv::Size size, int level, cv::Mat& up, cv::Mat& down) {
    cv::Mat noise(size, CV_16SC3);
    cv::RNG rng(0x3d5eedu);
    // The upper bound of the fill is exclusive, hence level + 1. Signed 16-bit samples hold the
    // negative half, which an 8-bit image could not: a sample of -2 becomes 0 in up and 2 in down.
    rng.fill(noise, cv::RNG::UNIFORM, -level, level + 1);
    cv::Mat part;
    cv::max(noise, 0, part);
    part.convertTo(up, CV_8U);
    cv::max(-noise, 0, part);
    part.convertTo(down, CV_8U);
}

double wrapDegrees(double angle) {
    // fmod keeps the sign and leaves less than one turn, so a single correction is enough: 270
    // becomes -90, and -180 becomes 180.
    double wrapped = std::fmod(angle, 360.0);
    if (wrapped > 180) wrapped -= 360;
    if (wrapped <= -180) wrapped += 360;
    return wrapped;
}

// The pose of frame `index`: position and attitude, and everything they give.
Flight3dTruth flightPose(int index, const cv::Rect2d& drift) {
    const double t = index;
    const double z = kMeanDepth + kDepthSwing * std::sin(2 * kPi * t / 181 + 0.3);
    const double x = drift.x + drift.width * (0.5 + 0.5 * std::sin(2 * kPi * t / 223));
    const double y = drift.y + drift.height * (0.5 + 0.5 * std::sin(2 * kPi * t / 157 + 0.9));
    Flight3dTruth truth;
    // The drift is in ray coordinates, so multiplying by z puts the hub on the chosen ray at any
    // depth; a change of depth alone does not move it in the picture.
    truth.position = cv::Vec3d(x * z, y * z, z);
    truth.tvec = truth.position;
    truth.yawPitchRoll =
        cv::Vec3d(wrapDegrees(kYawPerFrame * t), kMaxPitch * std::sin(2 * kPi * t / 97),
                  kMaxRoll * std::sin(2 * kPi * t / 131 + 1.1));

    cv::Quatd q = cv::Quatd::createFromEulerAngles(truth.yawPitchRoll * kRadiansPerDegree,
                                                   cv::QuatEnum::INT_ZYX);
    // q and -q are the same rotation; fixing the sign gives each attitude one representation to
    // compare against, except where w is 0.
    if (q.w < 0) q = -q;
    truth.quaternion = cv::Vec4d(q.w, q.x, q.y, q.z);
    truth.rotation = q.toRotMat3x3();
    cv::Rodrigues(truth.rotation, truth.rvec);
    return truth;
}

std::vector<LedView> viewLeds(const std::vector<cv::Point3d>& leds, const Flight3dTruth& truth,
                              const Flight3dOptions& options) {
    std::vector<LedView> views(leds.size());
    // cv::projectPoints rejects an empty point list, so a bar without LEDs returns here.
    if (leds.empty()) return views;
    std::vector<cv::Point2d> centres;
    cv::projectPoints(leds, truth.rvec, truth.tvec, options.camera.cameraMatrix,
                      options.camera.distortion, centres);
    const cv::Matx33d& k = options.camera.cameraMatrix;
    const double focal = 0.5 * (k(0, 0) + k(1, 1));
    for (std::size_t i = 0; i < leds.size(); ++i) {
        const cv::Vec3d inCamera = truth.rotation * cv::Vec3d(leds[i]) + truth.tvec;
        views[i].centre = centres[i];
        // Projection also yields a pixel for a point behind the camera, so this flag is what keeps
        // such LEDs from being drawn, fitted or counted as visible.
        views[i].inFront = inCamera[2] > 0;
        // Uses the straight-line distance, not the depth. With a focal length of 1024 pixels, a
        // 0.0165 m LED at 1.6 m gets a radius of about 10.6 pixels.
        views[i].radius = focal * options.ledRadius / cv::norm(inCamera);
    }
    return views;
}

// Whether the disc lies whole in the picture, also after the clean-up moves it by two pixels
// right and down.
bool wholeInPicture(const LedView& led, cv::Size size) {
    const double margin = led.radius + 3;
    return led.inFront && led.centre.x - margin >= 0 && led.centre.y - margin >= 0 &&
           led.centre.x + margin <= size.width - 1 && led.centre.y + margin <= size.height - 1;
}

BarTruth barTruth(const std::vector<LedView>& views, cv::Size size) {
    BarTruth bar;
    std::vector<cv::Point2d> inFront;
    for (const LedView& view : views) {
        // Every LED gets an entry, even one behind the camera, so that indices match the model's
        // order; only the line fit leaves those out.
        bar.leds.push_back(view.centre);
        bar.visible.push_back(wholeInPicture(view, size));
        if (view.inFront) inFront.push_back(view.centre);
    }
    bar.line = slopeIntercept(orthogonalFit(inFront));
    return bar;
}

Scene flightScene(int index, const Flight3dOptions& options, const cv::Rect2d& drift) {
    Scene scene;
    scene.truth = flightPose(index, drift);
    scene.red = viewLeds(options.model.red, scene.truth, options);
    scene.blue = viewLeds(options.model.blue, scene.truth, options);

    FlightTruth& image = scene.truth.image;
    const cv::Size size = options.camera.imageSize;
    image.frame = index;
    image.red = barTruth(scene.red, size);
    image.blue = barTruth(scene.blue, size);
    // The hub goes through the same projection as the LEDs, so lens distortion shifts it
    // consistently with them.
    image.crossing = viewLeds({cv::Point3d(0, 0, 0)}, scene.truth, options).front().centre;
    image.clean = true;
    for (const BarTruth* bar : {&image.red, &image.blue}) {
        for (const bool visible : bar->visible) image.clean = image.clean && visible;
    }
    return scene;
}

}  // namespace

CameraModel builtInFlightCamera(cv::Size size) {
    CameraModel camera;
    camera.imageSize = size;
    const double focal = 0.8 * size.width;
    // Pixel centres lie at whole coordinates, so the middle is (size - 1) / 2. For 1280 x 720 this
    // gives focal length 1024 and principal point (647.18, 355.9).
    camera.cameraMatrix =
        cv::Matx33d(focal, 0, (size.width - 1) / 2.0 + 0.006 * size.width, 0, focal,
                    (size.height - 1) / 2.0 - 0.005 * size.height, 0, 0, 1);
    // In OpenCV's order: k1, k2, p1, p2, k3.
    camera.distortion = {-0.28, 0.09, 0.0005, -0.0004, -0.01};
    return camera;
}

SyntheticFlight3d::SyntheticFlight3d(Flight3dOptions options) : options_(std::move(options)) {
    const cv::Size size = options_.camera.imageSize;
    CV_Assert(size.width > 0 && size.height > 0);
    CV_Assert(options_.noise >= 0 && options_.noise < 128);
    const cv::Rect2d rays = pictureRays(options_.camera);
    // Dividing metres by the mean depth turns the model's reach into ray units, the same as the
    // picture's rectangle.
    const double kept = kReachKeptInside * modelReach(options_.model) / kMeanDepth;
    const cv::Point2d middle = (rays.tl() + rays.br()) / 2;
    // A model too large for the picture would make this negative; clamped to zero, the hub stays
    // in the middle along that axis.
    const double halfWidth = std::max(0.0, rays.width / 2 - kept);
    const double halfHeight = std::max(0.0, rays.height / 2 - kept);
    drift_ = cv::Rect2d(middle.x - halfWidth, middle.y - halfHeight, 2 * halfWidth, 2 * halfHeight);
    background_ = makeBackground(size);
    if (options_.noise > 0) {
        makeNoise(size + cv::Size(kNoiseRoom, kNoiseRoom), options_.noise, noiseUp_, noiseDown_);
    }
}

ReadStatus SyntheticFlight3d::read(cv::Mat& frame) {
    // At the end the caller's frame, the truth and the counter are left as they were, so further
    // calls keep returning End.
    if (next_ >= options_.frames) return ReadStatus::End;
    truth_ = render(next_, frame);
    ++next_;
    return ReadStatus::Frame;
}

const Flight3dTruth& SyntheticFlight3d::truth() const { return truth_; }

Flight3dTruth SyntheticFlight3d::pose(int index) const {
    return flightScene(index, options_, drift_).truth;
}

Flight3dTruth SyntheticFlight3d::render(int index, cv::Mat& frame) const {
    const Scene scene = flightScene(index, options_, drift_);
    // The copy keeps the shared background unchanged and overwrites whatever the caller's frame
    // held.
    background_.copyTo(frame);
    const cv::Vec3b red = SyntheticFlight::redLedColour();
    const cv::Vec3b blue = SyntheticFlight::blueLedColour();
    for (const LedView& led : scene.red) {
        if (led.inFront) drawLed(frame, led.centre, led.radius, red);
    }
    for (const LedView& led : scene.blue) {
        if (led.inFront) drawLed(frame, led.centre, led.radius, blue);
    }
    if (options_.noise > 0) {
        cv::RNG rng(0x9e3779b9u + static_cast<unsigned>(index));
        // Offsets run from 0 to 64 inclusive, and the noise field is 64 pixels larger than the
        // frame each way, so even the last window just fits.
        const cv::Rect window(rng.uniform(0, kNoiseRoom + 1), rng.uniform(0, kNoiseRoom + 1),
                              frame.cols, frame.rows);
        // In each channel at most one of the two parts is nonzero, so the saturating add and
        // subtract together apply one signed step, clipped to 0..255.
        cv::add(frame, noiseUp_(window), frame);
        cv::subtract(frame, noiseDown_(window), frame);
    }
    return scene.truth;
}
