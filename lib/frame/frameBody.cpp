/*
 * Turns one BGR frame into a FrameResult by one of three routes. Calibration mode thresholds the
 * HSV frame, cleans the mask and tracks the blobs in it; otherwise the refined estimator does the
 * whole frame, or template detection hands its detections to finishFrame. The lines and their
 * crossing live outside these functions and are copied into the result once tracking is done.
 */
#include "frame/frameBody.h"

#include <array>
#include <opencv2/imgproc.hpp>

#include "frame/framePose.h"
#include "frame/refinedTracking.h"
#include "frame/templateDetection.h"
#include "stages/colourMask.h"

FrameResult processFrame(FrameImages& images, const FrameSettings& settings, Display& display) {
    if (!settings.calibration) {
        if (settings.estimator == Estimator::Refined) return processRefinedFrame(images, settings);
        return finishFrame(images, settings, detectTemplates(images, settings, false));
    }
    cv::Mat& cameraOut = images.cameraOut;
    FrameWorkspace& work = images.workspace;
    FrameResult result;
    result.calibration = true;
    // The bounds follow the trackbars, too often for a table: the band comes from the HSV frame.
    cv::Mat& threshVideo = images.threshVideo;
    cv::cvtColor(cameraOut, images.HSVvideo, cv::COLOR_BGR2HSV, 0);
    const HsvBounds& bounds = settings.calibrationBounds;
    // With hue bounds 170 to 10, inRange would need a hue at least 170 and at most 10 at once, so
    // a wrapping band goes through thresholdBand.
    if (settings.calibrationHueWraps) {
        thresholdBand(images.HSVvideo, bounds, threshVideo, images.scratch);
    } else {
        cv::inRange(images.HSVvideo, bounds.lower, bounds.upper, threshVideo);
    }
    display.show(window3, threshVideo);
    packMask(threshVideo, work.red);
    morphBits(work.red, work.morph);
    // Overwrites the raw mask, so "Thresh" has to be shown before this.
    unpackMask(work.red, threshVideo);
    display.show(window4, threshVideo);
    result.blobs =
        trackCalibrationDetected(detectMarkersPacked(work.red, "", work.detection), cameraOut);
    result.lineRed = lineRed;
    result.lineBlue = lineBlue;
    result.intersection = lineIntersect;
    return result;
}

FrameResult finishFrame(FrameImages& images, const FrameSettings& settings,
                        std::array<MarkerDetection, 2> detections) {
    cv::Mat& cameraOut = images.cameraOut;
    FrameResult result;
    const bool pose = settings.wantsPose();
    BlobCentres blobs;
    // Must come before trackDetected, which takes the detections by move and may draw the overlay
    // on the very pixels measured here.
    if (pose) blobs = measureBlobCentres(cameraOut, detections);
    result.red = trackDetected(settings.red, std::move(detections[0]), cameraOut, settings.overlay);
    result.blue =
        trackDetected(settings.blue, std::move(detections[1]), cameraOut, settings.overlay);
    if (pose) result.pose = framePose(exactPoseCentres(result, blobs), settings, images.lastPose);
    result.roi = settings.roi;
    result.lineRed = lineRed;
    result.lineBlue = lineBlue;
    result.intersection = lineIntersect;
    return result;
}
