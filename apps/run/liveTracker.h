#pragma once

#include <chrono>
#include <functional>
#include <opencv2/videoio.hpp>
#include <ostream>
#include <string>

#include "frameLoop.h"

struct LiveOptions {
    bool calibration = false;
    // Opens the camera and asks it for WIDTH by HEIGHT; false when it cannot be opened. The
    // program opens camera 0; tests stand a recording in for it.
    std::function<bool(cv::VideoCapture&)> openCamera;
    // How long the camera may deliver nothing before the program gives up.
    std::chrono::milliseconds noFrameTimeout{2000};
    // Whether there is a display for the windows; unset, the program does not ask.
    std::function<bool()> hasDisplay;
    // Begins every message.
    std::string programName;
};

// The whole program: seeds rand(), creates the camera handle and the images, creates the
// trackbars (calibration mode), opens the camera, then runs the frame loop until the camera
// stops delivering. No display, a camera that cannot be opened, a camera that stops delivering
// and any exception end the run with one line on `err` and the result 1; all windows stay with
// `display` except "trackers", which is removed when the camera cannot be opened.
int runLiveTracker(const LiveOptions& options, Display& display, std::ostream& err);
