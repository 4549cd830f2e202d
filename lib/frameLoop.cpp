#include "frameLoop.h"

#include <opencv2/imgproc.hpp>
#include <thread>

#include "colourMask.h"
#include "refinedTracking.h"

FrameResult processFrame(FrameImages& images, const FrameSettings& settings, Display& display) {
    if (!settings.calibration && settings.estimator == Estimator::Refined) {
        return processRefinedFrame(images, settings);
    }
    cv::Mat& cameraOut = images.cameraOut;
    cv::Mat& HSVvideo = images.HSVvideo;
    cv::Mat& threshVideo = images.threshVideo;
    FrameResult result;
    result.calibration = settings.calibration;
    // Both colours threshold this one conversion, so no overlay ever reaches a mask.
    cv::cvtColor(cameraOut, HSVvideo, cv::COLOR_BGR2HSV, 0);
    if (settings.calibration) {
        const HsvBounds& bounds = settings.calibrationBounds;
        if (settings.calibrationHueWraps) {
            thresholdBand(HSVvideo, bounds, threshVideo, images.scratch);
        } else {
            cv::inRange(HSVvideo, bounds.lower, bounds.upper, threshVideo);
        }
        display.show(window3, threshVideo);
        morph(threshVideo);
        display.show(window4, threshVideo);
        result.blobs = trackCalibration(threshVideo, cameraOut);
    } else {
        for (const Diode* colour : {&settings.red, &settings.blue}) {
            const HsvBounds band{colour->getHSVmin(), colour->getHSVmax()};
            thresholdBand(HSVvideo, band, threshVideo, images.scratch);
            morph(threshVideo);
            (colour == &settings.red ? result.red : result.blue) =
                trackColour(*colour, threshVideo, cameraOut);
        }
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
    FrameSettings settings = options.settings;
    for (;;) {
        const ReadStatus status = source.read(cameraOut);
        if (status == ReadStatus::End) return LoopEnd::SourceEnded;
        if (status == ReadStatus::NoFrame) {
            if (Clock::now() - lastFrame >= options.noFrameTimeout) return LoopEnd::NoFrameTimeout;
            std::this_thread::sleep_for(retryPause);
            continue;
        }
        lastFrame = Clock::now();
        if (settings.calibration && options.calibrationBounds) {
            settings.calibrationBounds = options.calibrationBounds();
        }
        const FrameResult result = processFrame(images, settings, display);
        display.show(window1, cameraOut);
        display.waitKey(options.keyWaitMs);
        if (options.onFrame && !options.onFrame(result, cameraOut)) return LoopEnd::Stopped;
    }
}

LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options) {
    FrameImages images;
    return runFrameLoop(source, display, options, images);
}
