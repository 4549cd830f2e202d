#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "camera/cameraModel.h"
#include "packed/bitMask.h"
#include "refined/lineCrossing.h"
#include "refined/orthogonalFit.h"
#include "refined/refinedConsensus.h"
#include "stages/markerDetection.h"

struct RefinedOptions {
    ConsensusOptions consensus;
    // A colour's line is a proper fit from this many inliers up: with fewer, its residuals say
    // nothing about its uncertainty.
    int minInliers = 3;
    double minCrossingAngle = MIN_CROSSING_ANGLE;
    // With a camera model the centres are undistorted before the consensus and the fit, so that a
    // bar is straight where the lens bends it; the lines and the crossing are then found in
    // undistorted pixels, and the crossing is also given as the lens shows it.
    const CameraModel* camera = nullptr;
};

// What the refined estimator keeps from frame to frame, as the exact one keeps lineRed, lineBlue
// and lineIntersect: the latest stored line of each colour and their crossing.
struct RefinedState {
    // None before the colour's first proper fit, and after a frame found the colour but fitted no
    // proper line.
    std::optional<LineFit> red;
    std::optional<LineFit> blue;
    // Of the stored lines, recomputed whenever a line is stored; in undistorted pixels with a
    // camera model.
    Crossing crossing;
    // The latest crossing that existed in the picture, rounded to whole pixels; (0, 0) before the
    // first.
    cv::Point intersection;
};

// One colour's work in one frame.
struct RefinedColour {
    // The detection accepted at least one blob; when false nothing else below was computed and
    // the colour's stored line was left as it was.
    bool found = false;
    // The sub-pixel centre of every accepted blob, in walk order; all of them are drawn.
    std::vector<cv::Point2d> centres;
    // With a camera model: the centres undistorted, which the consensus and the fit work on.
    std::vector<cv::Point2d> undistorted;
    // Indices into centres of the consensus set, ascending.
    std::vector<int> inliers;
    // The fit through the inliers.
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
    // The crossing in the picture, as the lens shows it.
    Crossing crossing;
    // The lines were fitted in undistorted pixels, with a camera model.
    bool undistorted = false;
    // With a camera model, where the crossing lies in undistorted pixels (the lines' own frame).
    std::optional<cv::Point2d> crossingUndistorted;
    cv::Point intersection;
};

// One frame of the refined estimator, red and then blue. For each colour found: sub-pixel centres
// of the blobs that `detection` accepted, measured on `band` (the colour's mask before clean-up),
// the consensus set of those centres (drawing from rand()), an orthogonal fit through it, stored
// as the colour's line in `state`, and the crossing recomputed. Draws each found colour's line
// and centres, then the crossing when there is one and a colour was found. With options.camera the
// consensus and the fit work on undistorted centres, and the lines are drawn as the lens bends
// them.
RefinedFrame refineFrame(RefinedState& state, const BitMask& redBand,
                         const MarkerDetection& redDetection, const BitMask& blueBand,
                         const MarkerDetection& blueDetection, cv::Mat& cameraOut,
                         const RefinedOptions& options = {});
