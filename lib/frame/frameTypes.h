#pragma once

#include <optional>

#include "camera/cameraModel.h"
#include "packed/bandedMasks.h"
#include "packed/bitMask.h"
#include "packed/bitMorph.h"
#include "packed/colourClassifier.h"
#include "packed/packedDetection.h"
#include "packed/workerPool.h"
#include "pose/ledModel.h"
#include "pose/poseTypes.h"
#include "refined/refinedEstimator.h"
#include "stages/Diode.h"
#include "stages/colourMask.h"
#include "stages/lineModel.h"
#include "stages/markerDetection.h"
#include "stages/trackingStep.h"

// What the frame body and the estimators share: what a frame is told, the images and scratch it
// works on, and what it found.

// What one frame's work found.
struct FrameResult {
    bool calibration = false;
    // Tracking mode: the red step, then the blue step.
    ColourTrack red;
    ColourTrack blue;
    // Calibration mode: the blobs found within the bounds. They were drawn only if objectFound.
    MarkerDetection blobs;
    // The persistent lines and their crossing after the frame.
    equation lineRed = {0, 0};
    equation lineBlue = {0, 0};
    cv::Point intersection;
    // Tracking mode with the refined estimator: its own result. The fields above then say the
    // same in the exact estimator's terms: markers and inliers at the rounded centres, the stored
    // lines as slope and intercept (NaN where a colour has no line, infinite where it is
    // vertical), and the crossing rounded to whole pixels, kept from earlier frames while there is
    // none.
    std::optional<RefinedFrame> refined;
    // Tracking mode with a camera and an LED model: the copter's pose, none when this frame gives
    // none.
    std::optional<Pose> pose;
    // The window the frame was looked at in (FrameSettings::roi); empty when it was looked at
    // whole.
    cv::Rect roi;
};

// The packed masks and the scratch of the tracking-mode stages, reused frame after frame. The
// classifier keeps its table while the templates' bounds stay the same.
struct FrameWorkspace {
    ColourClassifier classifier;
    BitMask red;
    BitMask blue;
    // Each template's band before clean-up, packed: the refined estimator measures its centres
    // there.
    BitMask redBand;
    BitMask blueBand;
    MorphScratch morph;
    DetectionScratch detection;
    // Frames worked on in bands of rows: the threads, what each band keeps, and the blue
    // template's detection scratch, as both templates are traced at once.
    WorkerPool pool;
    BandScratch bands;
    DetectionScratch blueDetection;
};

// The images one run works on: created before the loop, then reused frame after frame.
struct FrameImages {
    cv::Mat cameraOut;
    // Calibration mode: the HSV frame and the mask within the calibration bounds.
    cv::Mat HSVvideo;
    cv::Mat threshVideo;
    // The second hue range of a band that wraps.
    cv::Mat scratch;
    // Each template's band mask before clean-up, 0 or 255, with keepBands.
    cv::Mat redBand;
    cv::Mat blueBand;
    // The refined estimator's lines and crossing, kept from frame to frame of the run like the
    // images.
    RefinedState refined;
    // The latest pose found, which the next frame's pose starts from.
    Pose lastPose;
    FrameWorkspace workspace;
};

enum class Estimator {
    // Integer centroids, lines y = slope * x + intercept and their crossing, as always.
    Exact,
    // Sub-pixel centres, lines at any angle and a crossing with its uncertainty.
    Refined,
};

// What one frame's work is told: the mode, the calibration bounds and the colour templates.
struct FrameSettings {
    bool calibration = false;
    HsvBounds calibrationBounds;
    // Whether a calibration hue lower bound above the upper one wraps (as the bounds of a colour
    // profile do) rather than letting nothing pass.
    bool calibrationHueWraps = false;
    // The tracking-mode templates, red first; their labels choose the stored line.
    Diode red{"red"};
    Diode blue{"blue"};
    // Tracking mode only; calibration mode fits no lines.
    Estimator estimator = Estimator::Exact;
    // Tracking mode: leave each template's band mask, before clean-up, in images.redBand and
    // images.blueBand.
    bool keepBands = false;
    // Tracking mode: the camera's model, with which the refined estimator fits its lines in
    // undistorted pixels; with an LED model as well, every frame looks for the copter's pose.
    std::optional<CameraModel> camera;
    std::optional<LedModel> model;
    // Tracking mode: the threads a frame's work may use, the calling thread among them. Frames of
    // 1280x720 pixels and more are classified (and with the exact estimator cleaned and counted)
    // in bands of rows on up to that many threads (see frameBands), with the same results; with 1
    // all of it is done on the calling thread.
    int threads = 1;
    // Tracking mode: the window of the frame to look at, within it; empty, the whole frame. Blobs
    // outside it are not seen; every position found is in the whole frame's pixels, and the
    // overlay is drawn on the whole frame. The bands are used only when the window itself holds
    // 1280x720 pixels or more.
    cv::Rect roi;
    // Tracking mode: draw the overlay (lines, markers, labels, crossing) on images.cameraOut, as
    // the tracker always has; off for frames no one sees, which are then only read.
    bool overlay = true;
    bool wantsPose() const { return !calibration && camera && model; }
};
