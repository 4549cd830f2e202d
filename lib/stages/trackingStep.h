#pragma once

#include <opencv2/core.hpp>
#include <vector>

#include "stages/Diode.h"
#include "stages/lineModel.h"
#include "stages/markerDetection.h"

// What one colour's tracking step found and did in one frame.
struct ColourTrack {
    // The detection's success flag; when false nothing else below was computed.
    bool found = false;
    // Every marker detected for the colour, in walk order; all of them are drawn.
    std::vector<Diode> markers;
    // The consensus set the line was fitted through.
    std::vector<Diode> inliers;
    // The fitted line, stored as the colour's line.
    equation line = {0, 0};
    // Whether the stored line is a proper fit: at least two inliers with different x and a
    // finite slope and intercept.
    bool fitted = false;
    // Whether lineIntersect was recomputed from the stored lines after this colour's line was
    // stored; false when it kept an earlier value.
    bool intersectionUpdated = false;
};

// Whether a line fitted through these inliers is a proper line.
bool properFit(const std::vector<Diode>& inliers, const equation& line);

// The per-colour step: detects the colour's markers in the mask and, when detection succeeds,
// fits and stores the colour's line (lineBlue for the label "blue", lineRed otherwise),
// recomputes lineIntersect and draws the line, the markers and the intersection onto cameraOut.
// The mask is left as it was.
ColourTrack trackColour(const Diode& typDiody, const cv::Mat& threshold, cv::Mat& cameraOut);
// The part of the step after detection, for a detection made elsewhere; without `overlay` nothing
// is drawn, for a frame no one sees.
ColourTrack trackDetected(const Diode& typDiody, MarkerDetection detection, cv::Mat& cameraOut,
                          bool overlay = true);
// The same step for the frame loop, which takes no result; HSV is not read.
void track(Diode typDiody, cv::Mat threshold, cv::Mat HSV, cv::Mat& cameraOut);

// The calibration step: detects unlabelled markers and, when detection succeeds, draws them.
// No line is fitted, stored or read. The result holds the blobs accepted even when the walk did
// not succeed; only objectFound says whether they were drawn.
MarkerDetection trackCalibration(const cv::Mat& threshold, cv::Mat& cameraOut);
// The part of the calibration step after detection, for a detection made elsewhere.
MarkerDetection trackCalibrationDetected(MarkerDetection detection, cv::Mat& cameraOut);
// The same step for the frame loop, which takes no result; HSV is not read.
void track(cv::Mat threshold, cv::Mat HSV, cv::Mat& cameraOut);
