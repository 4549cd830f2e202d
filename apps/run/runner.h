#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <opencv2/videoio.hpp>
#include <ostream>
#include <string>

#include "frame/frameLoop.h"
#include "options/runOptions.h"

// What a run reaches outside itself, so that tests can stand in for the camera and the display.
struct RunHooks {
    // The camera handle, created unopened.
    std::function<std::unique_ptr<cv::VideoCapture>()> makeCapture;
    // Opens the camera as asked; false when it cannot be opened.
    std::function<bool(cv::VideoCapture&, const CameraSettings&)> openCamera;
    // Why the windows cannot be shown, or an empty text when they can.
    std::function<std::string()> displayProblem;
    // How long a camera may deliver nothing before the run gives up.
    std::chrono::milliseconds noFrameTimeout{2000};
};

// The hooks of the shipped programs: the camera device, the desktop.
RunHooks systemHooks();

// One run: checks everything it was given before it opens anything, seeds rand(), creates the
// trackbars (calibration with windows), opens the source, then runs the frame loop, writing every
// record as its frame ends, until the source ends, the frame limit is reached, a key or a signal
// ends it, or a camera stalls. Every failure is one line on `err`; the result is the exit status.
// `windows` shows the windows when options.show is set.
int runTracker(const RunOptions& options, Display& windows, std::ostream& err,
               const RunHooks& hooks);

// --list-cameras: the capture devices, one line each and a line per mode, on `out`; with none,
// one line on `err` and status 1.
int printCameras(std::ostream& out, std::ostream& err, const std::string& program);

// The whole program: parses the command line with the program's defaults, then runs.
int runProgram(int argc, const char* const* argv, const ProgramDefaults& defaults);
