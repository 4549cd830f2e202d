#include "frameLoop.h"

#include <opencv2/imgproc.hpp>
#include <thread>

#include "colourMask.h"

FrameResult processFrame(cv::Mat& cameraOut, cv::Mat& HSVvideo, cv::Mat& threshVideo,
                         bool calibration, const HsvBounds& bounds, Display& display) {
    FrameResult result;
    result.calibration = calibration;
    // Both colours threshold this one conversion, so no overlay ever reaches a mask.
    cv::cvtColor(cameraOut, HSVvideo, cv::COLOR_BGR2HSV, 0);
    if (calibration) {
        cv::inRange(HSVvideo, bounds.lower, bounds.upper, threshVideo);
        display.show(window3, threshVideo);
        morph(threshVideo);
        display.show(window4, threshVideo);
        result.blobs = trackCalibration(threshVideo, cameraOut);
    } else {
        const Diode redDiode("red");
        const Diode blueDiode("blue");
        cv::inRange(HSVvideo, redDiode.getHSVmin(), redDiode.getHSVmax(), threshVideo);
        morph(threshVideo);
        result.red = trackColour(redDiode, threshVideo, cameraOut);
        cv::inRange(HSVvideo, blueDiode.getHSVmin(), blueDiode.getHSVmax(), threshVideo);
        morph(threshVideo);
        result.blue = trackColour(blueDiode, threshVideo, cameraOut);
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
    for (;;) {
        const ReadStatus status = source.read(cameraOut);
        if (status == ReadStatus::End) return LoopEnd::SourceEnded;
        if (status == ReadStatus::NoFrame) {
            if (Clock::now() - lastFrame >= options.noFrameTimeout) return LoopEnd::NoFrameTimeout;
            std::this_thread::sleep_for(retryPause);
            continue;
        }
        lastFrame = Clock::now();
        const HsvBounds bounds = options.calibration && options.calibrationBounds
                                     ? options.calibrationBounds()
                                     : HsvBounds{};
        const FrameResult result = processFrame(cameraOut, images.HSVvideo, images.threshVideo,
                                                options.calibration, bounds, display);
        display.show(window1, cameraOut);
        display.waitKey(options.keyWaitMs);
        if (options.onFrame && !options.onFrame(result, cameraOut)) return LoopEnd::Stopped;
    }
}

LoopEnd runFrameLoop(FrameSource& source, Display& display, const FrameLoopOptions& options) {
    FrameImages images;
    return runFrameLoop(source, display, options, images);
}
