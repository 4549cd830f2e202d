/*
 * Reads frames from a source and works on each until the source ends, stays silent too long or
 * onFrame asks to stop. processFrame takes one of three paths: the refined estimator, a
 * calibration view of one HSV band, or detection and tracking of the red and blue templates. Masks
 * and scratch buffers live in the caller's FrameImages and are overwritten by each frame.
 */
#include "frameLoop.h"

#include <array>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "colourMask.h"
#include "refinedTracking.h"

std::array<MarkerDetection, 2> detectTemplates(FrameImages& images, const FrameSettings& settings,
                                               bool keepPackedBands) {
    FrameWorkspace& work = images.workspace;
    work.classifier.prepare({settings.red.getHSVmin(), settings.red.getHSVmax()},
                            {settings.blue.getHSVmin(), settings.blue.getHSVmax()});
    work.classifier.classify(images.cameraOut, work.red, work.blue);
    // Both kinds of band are taken here because morphBits below cleans work.red and work.blue in
    // place.
    if (settings.keepBands) {
        unpackMask(work.red, images.redBand);
        unpackMask(work.blue, images.blueBand);
    }
    if (keepPackedBands) {
        work.redBand = work.red;
        work.blueBand = work.blue;
    }
    morphBits(work.red, work.morph);
    morphBits(work.blue, work.morph);
    // A braced list is evaluated left to right, so red is done with the shared work.detection
    // before blue uses it.
    return {detectMarkersPacked(work.red, settings.red.getType(), work.detection),
            detectMarkersPacked(work.blue, settings.blue.getType(), work.detection)};
}

FrameResult processFrame(FrameImages& images, const FrameSettings& settings, Display& display) {
    if (!settings.calibration && settings.estimator == Estimator::Refined) {
        return processRefinedFrame(images, settings);
    }
    cv::Mat& cameraOut = images.cameraOut;
    FrameWorkspace& work = images.workspace;
    FrameResult result;
    result.calibration = settings.calibration;
    if (settings.calibration) {
        // The bounds follow the trackbars, too often for a table: the band comes from the HSV
        // frame.
        cv::Mat& threshVideo = images.threshVideo;
        cv::cvtColor(cameraOut, images.HSVvideo, cv::COLOR_BGR2HSV, 0);
        const HsvBounds& bounds = settings.calibrationBounds;
        if (settings.calibrationHueWraps) {
            thresholdBand(images.HSVvideo, bounds, threshVideo, images.scratch);
        } else {
            // inRange needs lower <= value <= upper in each channel, so a hue band from 170 to 10
            // would match nothing; calibrationHueWraps sends such bounds to thresholdBand instead.
            cv::inRange(images.HSVvideo, bounds.lower, bounds.upper, threshVideo);
        }
        display.show(window3, threshVideo);
        packMask(threshVideo, work.red);
        morphBits(work.red, work.morph);
        // The cleaned mask replaces the raw one in the same image, so window3 has to be shown
        // before this.
        unpackMask(work.red, threshVideo);
        display.show(window4, threshVideo);
        result.blobs =
            trackCalibrationDetected(detectMarkersPacked(work.red, "", work.detection), cameraOut);
    } else {
        // Both colours are detected before either tracking call gets cameraOut, so nothing drawn
        // on the frame for red can reach blue's mask. Red is tracked first, the order
        // ValidityTracker::update counts on.
        std::array<MarkerDetection, 2> detections = detectTemplates(images, settings, false);
        result.red = trackDetected(settings.red, std::move(detections[0]), cameraOut);
        result.blue = trackDetected(settings.blue, std::move(detections[1]), cameraOut);
    }
    result.lineRed = lineRed;
    result.lineBlue = lineBlue;
    result.intersection = lineIntersect;
    return result;
}

LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options,
                     FrameImages& images) {
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds retryPause{10};
    cv::Mat& cameraOut = images.cameraOut;
    Clock::time_point lastFrame = Clock::now();
    // A copy, because the calibration bounds are rewritten before each frame while the options
    // stay const.
    FrameSettings settings = options.settings;
    for (;;) {
        const ReadStatus status = source.read(cameraOut);
        if (status == ReadStatus::End) return LoopEnd::SourceEnded;
        if (status == ReadStatus::NoFrame) {
            // The timeout is checked before each pause, so with 2000 ms a silence of 1995 ms still
            // sleeps once more and the loop ends at about 2005 ms.
            if (Clock::now() - lastFrame >= options.noFrameTimeout) return LoopEnd::NoFrameTimeout;
            std::this_thread::sleep_for(retryPause);
            continue;
        }
        if (settings.calibration && options.calibrationBounds) {
            settings.calibrationBounds = options.calibrationBounds();
        }
        const FrameResult result = processFrame(images, settings, display);
        display.show(window1, cameraOut);
        display.waitKey(options.keyWaitMs);
        if (options.onFrame && !options.onFrame(result, cameraOut)) return LoopEnd::Stopped;
        // The source is waited for from the end of the frame's work: a slow frame (the first
        // one may make the colour table) is not the source stalling.
        lastFrame = Clock::now();
    }
}

LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options) {
    // These images, with the classifier in their workspace, last only for this call; pass your own
    // to the other overload to keep them afterwards.
    FrameImages images;
    return runFrameLoop(source, display, options, images);
}
