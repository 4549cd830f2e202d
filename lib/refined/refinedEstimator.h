#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camera/cameraModel.h"
#include "packed/bitMask.h"
#include "refined/bandBlobs.h"
#include "refined/ledDamage.h"
#include "refined/ledMeasure.h"
#include "refined/lineCrossing.h"
#include "refined/orthogonalFit.h"
#include "refined/refinedConsensus.h"

struct RefinedOptions {
    // The LED candidates of the band mask: from 4 pixels up, as an LED of 2 px radius leaves in
    // the band; a band of too many blobs finds no colour.
    BlobOptions blobs;
    LedWindowOptions window;
    ConsensusOptions consensus;
    DamageOptions damage;
    // A colour's line is a proper fit from this many inliers up: with fewer, its residuals say
    // nothing about its uncertainty.
    int minInliers = 3;
    double minCrossingAngle = MIN_CROSSING_ANGLE;
    // The crossing comes only from stored lines fitted at most this many frames ago; 0: both
    // lines are this frame's, so that a bar gone from the picture leaves no crossing behind.
    int maxLineAge = 0;
    // With a camera model the centres are undistorted before the consensus and the fit, so that a
    // bar is straight where the lens bends it; the lines and the crossing are then found in
    // undistorted pixels, and the crossing is also given as the lens shows it.
    const CameraModel* camera = nullptr;
    // The part of the frame the band masks cover, their pixel (0, 0) at its top left; empty,
    // the whole frame. LEDs are measured within it, an LED its edge cuts not counting, and their
    // centres given in the whole frame's pixels.
    cv::Rect region;
    // Draw the lines, centres and crossing on the frame; off for a frame no one sees.
    bool overlay = true;
};

// The working space of one colour, kept so that a frame allocates no new buffers once the first
// frames have sized them.
struct RefinedScratch {
    BlobScratch blobScratch;
    std::vector<BandBlob> blobs;
    std::vector<LedMeasure> leds;
    std::vector<BarPoint> points;
};

// What the refined estimator keeps from frame to frame, as the exact one keeps lineRed, lineBlue
// and lineIntersect: the latest stored line of each colour and their crossing.
struct RefinedState {
    // None before the colour's first proper fit, and after a frame found the colour but fitted no
    // proper line.
    std::optional<LineFit> red;
    std::optional<LineFit> blue;
    // Frames since each stored line was fitted: 0 in the frame that fitted it.
    int redAge = 0;
    int blueAge = 0;
    // Of the stored lines, when both are recent enough (RefinedOptions::maxLineAge); in
    // undistorted pixels with a camera model.
    Crossing crossing;
    // The latest crossing that existed in the picture, rounded to whole pixels; (0, 0) before the
    // first.
    cv::Point intersection;
    // Red's, then blue's.
    RefinedScratch scratch[2];
};

// One colour's band mask and how to read its LEDs in the frame.
struct RefinedBand {
    const BitMask* mask = nullptr;
    ChannelWeights weights;
    // "blue" draws in blue, any other label in red.
    std::string label;
};

// One colour's work in one frame.
struct RefinedColour {
    // At least one LED was measured; when false nothing else below was computed and the colour's
    // stored line was left as it was.
    bool found = false;
    // The grey-level centre of every LED measured, from the bottom of the picture up; all of them
    // are drawn.
    std::vector<cv::Point2d> centres;
    // Each centre's 1-sigma uncertainty per coordinate, pixels (in undistorted pixels with a
    // camera model).
    std::vector<double> sigmas;
    // With a camera model: the centres undistorted, which the consensus and the fit work on.
    std::vector<cv::Point2d> undistorted;
    // Indices into centres of the consensus set, ascending: the centres of the bar, of LEDs that
    // look whole, within the gate of the measured scatter.
    std::vector<int> inliers;
    // The fit through the inliers, each weighted by its uncertainty.
    LineFit fit;
    // The fit is proper and was stored as the colour's line; a found colour without a proper fit
    // stores no line.
    bool fitted = false;
    // The crossing could be computed from both stored lines after this colour's line was stored.
    bool crossingUpdated = false;
};

struct RefinedFrame {
    RefinedColour red;
    RefinedColour blue;
    // The stored lines and their crossing after the frame.
    std::optional<LineFit> lineRed;
    std::optional<LineFit> lineBlue;
    // The crossing in the picture, as the lens shows it; only from lines of this frame.
    Crossing crossing;
    // The lines were fitted in undistorted pixels, with a camera model.
    bool undistorted = false;
    // With a camera model, where the crossing lies in undistorted pixels (the lines' own frame).
    std::optional<cv::Point2d> crossingUndistorted;
    cv::Point intersection;
};

// One frame of the refined estimator on the 8-bit BGR frame in cameraOut, red and then blue. For
// each colour: the blobs of its band mask, each LED's centre and uncertainty from the frame's grey
// levels, the bar by a coarse consensus (every pair of centres, or pairs drawn from rand() when
// there are more pairs than its iterations), LEDs that do not look whole beside the bar's others
// left out, the gate of the measured scatter, an orthogonal fit weighted by each centre's
// uncertainty, stored as the colour's line in `state`, and the crossing recomputed. Both colours
// are measured before anything is drawn; then each found colour's line and centres are drawn,
// and the crossing when there is one and a colour was found. With options.camera the consensus
// and the fit work on undistorted centres, and the lines are drawn as the lens bends them.
RefinedFrame refineFrame(RefinedState& state, const RefinedBand& red, const RefinedBand& blue,
                         cv::Mat& cameraOut, const RefinedOptions& options = {});
