#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "Diode.h"
#include "bitMask.h"
#include "bitMorph.h"
#include "colourClassifier.h"
#include "colourMask.h"
#include "lineModel.h"
#include "markerDetection.h"
#include "packedDetection.h"
#include "refinedEstimator.h"
#include "trackingStep.h"

inline const std::string window1 = "Original";
inline const std::string window3 = "Thresh";
inline const std::string window4 = "Morph";
inline const std::string listy = "trackers";

enum class ReadStatus {
    Frame,    // a frame was delivered
    NoFrame,  // nothing this time; a later read may deliver (a camera that stalls)
    End,      // the source has no more frames (the end of a recording)
};

// Where frames come from: camera 0 in the live program, recordings or prepared frames elsewhere.
class FrameSource {
  public:
    virtual ~FrameSource() = default;
    // Delivers an 8-bit, 3-channel BGR frame into `frame` when it returns ReadStatus::Frame.
    virtual ReadStatus read(cv::Mat& frame) = 0;
};

// Where the windows go: the desktop in the live program, nowhere or a recorder elsewhere.
class Display {
  public:
    virtual ~Display() = default;
    virtual void show(const std::string& window, const cv::Mat& image) = 0;
    // Waits up to delayMs for a key while window events are handled; returns the key or -1.
    virtual int waitKey(int delayMs) = 0;
};

// A display that shows nothing and never waits.
class NoDisplay : public Display {
  public:
    void show(const std::string&, const cv::Mat&) override {}
    int waitKey(int) override { return -1; }
};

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
};

// One frame's work on the frame in images.cameraOut, which receives every overlay; the other
// images are working images. In calibration mode the mask within the calibration bounds is shown
// in "Thresh" before clean-up and in "Morph" after it; in tracking mode each template's band is
// thresholded, cleaned and tracked, and nothing is shown. Tracking mode works on packed masks
// straight from the BGR frame; the results and the overlay are those of thresholdBand on the HSV
// frame, morph and trackColour, bit for bit.
FrameResult processFrame(FrameImages& images, const FrameSettings& settings, Display& display);

// The tracking-mode detections of both templates in images.cameraOut, red first, from packed
// masks straight from the BGR frame: exactly detectMarkers of morph of thresholdBand of the HSV
// frame. With settings.keepBands the bands before clean-up are left in images.redBand and
// images.blueBand, with keepPackedBands packed in images.workspace.redBand and blueBand.
std::array<MarkerDetection, 2> detectTemplates(FrameImages& images, const FrameSettings& settings,
                                               bool keepPackedBands);

struct FrameLoopOptions {
    // The mode and the templates; the calibration bounds come from calibrationBounds.
    FrameSettings settings;
    // Read at the start of every calibration-mode frame; without it the bounds are HsvBounds{}.
    std::function<HsvBounds()> calibrationBounds;
    // Milliseconds of the key wait that ends every frame.
    int keyWaitMs = 30;
    // How long the source may deliver nothing before the loop gives up.
    std::chrono::milliseconds noFrameTimeout{2000};
    // Called after every frame with its result and the annotated frame; false ends the loop.
    std::function<bool(const FrameResult&, const cv::Mat& cameraOut)> onFrame;
};

enum class LoopEnd {
    SourceEnded,     // the source reported its end
    NoFrameTimeout,  // the source delivered nothing for noFrameTimeout
    Stopped,         // onFrame asked to stop
};

// Reads, works on and shows frame after frame, each ending with "Original" shown and a key wait
// whose key is ignored. A read that delivers nothing is retried until noFrameTimeout has passed
// since the last frame (or since the start).
LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options,
                     FrameImages& images);
// The same over images of its own.
LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options);
