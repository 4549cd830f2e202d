#pragma once

#include <opencv2/core.hpp>

#include "camera/cameraModel.h"
#include "frame/frameSource.h"
#include "pose/ledModel.h"
#include "synthetic/syntheticFlight.h"

// A camera with the lens distortion of a real wide lens, for frames of the given size: focal
// length 0.8 * width in both axes, the principal point a few pixels off the centre, barrel
// distortion that reaches about 12 percent in the corners.
CameraModel builtInFlightCamera(cv::Size size);

struct Flight3dOptions {
    int frames = 300;
    CameraModel camera = builtInFlightCamera({1280, 720});
    LedModel model = builtInLedModel();
    // Of each LED, metres: with the built-in 1280 x 720 camera its disc spans about 9 pixels in
    // radius at 1.9 m and 13 at 1.3 m, so that it keeps well over MIN_OBJECT_AREA after the mask
    // clean-up.
    double ledRadius = 0.0165;
    // Every channel of every pixel moves by a level drawn uniformly from -noise..noise.
    int noise = 2;
};

// The pose of the copter in one frame, with what the camera sees of it.
struct Flight3dTruth {
    // Per bar the projected LED centres in the model's order, whether each disc lies whole in the
    // picture, and the least-squares line through the centres; the crossing is the projected
    // model origin, and the frame is clean when every LED is visible.
    FlightTruth image;
    // Body into camera coordinates, as cv::projectPoints takes them.
    cv::Vec3d rvec;
    cv::Vec3d tvec;
    cv::Matx33d rotation;
    // The same rotation as a unit quaternion (w, x, y, z), w >= 0.
    cv::Vec4d quaternion;
    // The model origin in camera coordinates, metres (z along the optical axis, downwards).
    cv::Vec3d position;
    // Z-Y-X Euler angles of the rotation, degrees: yaw in (-180, 180], pitch and roll.
    cv::Vec3d yawPitchRoll;
};

// A copter seen from a camera looking down, flying 1.3 to 1.9 m below it: it drifts across the
// picture so that LEDs reach the edges, where the lens bends the bars, yaws through a full turn
// every 300 frames and pitches and rolls by up to 24 degrees. Each LED is a disc at the centre
// cv::projectPoints gives it, through the lens distortion, of the radius its distance gives it,
// blended over a dark background by its exact area in each pixel; every pixel then carries noise.
// Each frame depends only on its index and the options, so a flight is reproducible and a shorter
// flight is the start of a longer one.
class SyntheticFlight3d : public FrameSource {
  public:
    explicit SyntheticFlight3d(Flight3dOptions options = {});

    // Frame after frame, until options.frames have been delivered.
    ReadStatus read(cv::Mat& frame) override;
    // The truth of the frame last delivered by read.
    const Flight3dTruth& truth() const;

    // The truth of frame `index`, without drawing it.
    Flight3dTruth pose(int index) const;
    // Draws frame `index` into `frame` (8-bit BGR, the camera's image size) and returns its truth.
    Flight3dTruth render(int index, cv::Mat& frame) const;

  private:
    Flight3dOptions options_;
    int next_ = 0;
    Flight3dTruth truth_;
    // Where the hub drifts, as x/z and y/z.
    cv::Rect2d drift_;
    cv::Mat background_;
    // The noise as two non-negative parts, larger than the frame: each frame adds and subtracts
    // a window of them whose place its index chooses.
    cv::Mat noiseUp_;
    cv::Mat noiseDown_;
};
