// The live tracker; built a second time as copterCalibration with COPTER_CALIBRATION set to 1.
#include <iostream>
#include <opencv2/core/utils/logger.hpp>

#include "captureSource.h"
#include "highguiDisplay.h"
#include "liveTracker.h"

int main() {
    const bool calibration = COPTER_CALIBRATION;
    // OpenCV's own log lines (a camera it cannot open, a backend it cannot load) would add to the
    // program's one-line messages.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    LiveOptions options;
    options.calibration = calibration;
    options.openCamera = [](cv::VideoCapture& capture) { return openCamera(capture, 0); };
    options.hasDisplay = displayConfigured;
    options.programName = calibration ? "copterCalibration" : "copterTracking";
    HighguiDisplay display;
    return runLiveTracker(options, display, std::cerr);
}
