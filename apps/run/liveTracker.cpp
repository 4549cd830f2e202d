#include "liveTracker.h"

#include <cstdlib>
#include <ctime>
#include <exception>

#include "calibrationControls.h"
#include "captureSource.h"
#include "highguiDisplay.h"
#include "oneLine.h"

namespace {

int runOrThrow(const LiveOptions& options, Display& display, std::ostream& err,
               const std::string& prefix) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    cv::VideoCapture capture;
    FrameImages images;
    // The GUI library aborts the process when it finds no display, so the program asks first,
    // just before its first window: the trackbars in calibration mode, "Original" otherwise.
    const auto noDisplay = [&] {
        if (!options.hasDisplay || options.hasDisplay()) return false;
        err << prefix << "no display for the windows: DISPLAY is not set" << std::endl;
        return true;
    };
    if (options.calibration) {
        if (noDisplay()) return 1;
        createTrackbars();
    }
    if (!options.openCamera(capture)) {
        if (options.calibration) destroyTrackbars();
        err << prefix << "cannot open camera 0" << std::endl;
        return 1;
    }
    if (!options.calibration && noDisplay()) return 1;
    CaptureSource source(capture, true);
    FrameLoopOptions loop;
    loop.settings.calibration = options.calibration;
    loop.calibrationBounds = trackbarBounds;
    loop.noFrameTimeout = options.noFrameTimeout;
    // A live source never ends and nothing asks the loop to stop, so it returns only when the
    // camera has delivered nothing for noFrameTimeout.
    runFrameLoop(source, display, loop, images);
    err << prefix << "no frame from camera 0 for " << options.noFrameTimeout.count() << " ms"
        << std::endl;
    return 1;
}

}  // namespace

int runLiveTracker(const LiveOptions& options, Display& display, std::ostream& err) {
    const std::string prefix = options.programName.empty() ? "" : options.programName + ": ";
    try {
        return runOrThrow(options, display, err, prefix);
    } catch (const std::exception& e) {
        err << prefix << oneLine(e.what()) << std::endl;
    } catch (...) {
        err << prefix << "unknown exception" << std::endl;
    }
    return 1;
}
