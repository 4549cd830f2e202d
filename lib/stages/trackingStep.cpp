/*
 * Takes one frame's markers of a colour from detection to a fitted, stored line and its drawing.
 * trackColour detects and hands the markers to trackDetected, which picks the consensus set, fits
 * it and stores the line in lineBlue or lineRed. Those two outlive the call, and the intersection
 * is computed from them, so the store has to come before updateIntersection. The calibration
 * functions share the split between detecting and drawing but touch no line.
 */
#include "stages/trackingStep.h"

#include <cmath>

#include "stages/consensus.h"
#include "stages/leastSquares.h"
#include "stages/overlay.h"

bool properFit(const std::vector<Diode>& inliers, const equation& line) {
    if (!std::isfinite(line.slope) || !std::isfinite(line.intercept)) return false;
    // Comparing with the first x is enough: if none differs from it, all are equal. With x = 4, 4,
    // 7 the third marker gives true; 4, 4 or a single marker gives false, and an empty set skips
    // the loop, so front() is not called on it.
    for (const Diode& marker : inliers) {
        if (marker.getXPos() != inliers.front().getXPos()) return true;
    }
    return false;
}

ColourTrack trackColour(const Diode& typDiody, const cv::Mat& threshold, cv::Mat& cameraOut) {
    return trackDetected(typDiody, detectMarkers(threshold, typDiody.getType()), cameraOut);
}

ColourTrack trackDetected(const Diode& typDiody, MarkerDetection detection, cv::Mat& cameraOut,
                          bool overlay) {
    ColourTrack result;
    // A failed detection leaves the colour's stored line and the intersection as the last
    // successful call set them.
    if (!detection.objectFound) return result;

    result.found = true;
    result.markers = std::move(detection.diody);
    result.inliers = runsac(result.markers, cameraOut);
    result.line = leastSquare(result.inliers);
    if (typDiody.getType() == "blue") {
        lineBlue = result.line;
    } else {
        lineRed = result.line;
    }
    result.fitted = properFit(result.inliers, result.line);
    result.intersectionUpdated = updateIntersection();
    if (!overlay) return result;
    // Layering: the line lowest, the markers over it, the intersection on top.
    drawToVideo(result.line, cameraOut);
    drawToVideo(result.markers, cameraOut);
    drawToVideo(cameraOut);
    return result;
}

void track(Diode typDiody, cv::Mat threshold, cv::Mat /*HSV*/, cv::Mat& cameraOut) {
    trackColour(typDiody, threshold, cameraOut);
}

MarkerDetection trackCalibration(const cv::Mat& threshold, cv::Mat& cameraOut) {
    return trackCalibrationDetected(detectMarkers(threshold, ""), cameraOut);
}

MarkerDetection trackCalibrationDetected(MarkerDetection detection, cv::Mat& cameraOut) {
    if (detection.objectFound) drawToVideo(detection.diody, cameraOut);
    return detection;
}

void track(cv::Mat threshold, cv::Mat /*HSV*/, cv::Mat& cameraOut) {
    trackCalibration(threshold, cameraOut);
}
