#pragma once

#include <sys/types.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "testSupport.h"

// An Xvfb server of its own on a free display number, with a screen of the size given and DISPLAY
// set to it; stopped again at the end.
class XvfbServer {
  public:
    explicit XvfbServer(cv::Size screen = cv::Size(2048, 1536));
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// The main of a test program with real windows: the tests run on an Xvfb server of their own with
// a screen of the size given (listing them needs none). Status 1 when Xvfb cannot start.
int runTestsUnderXvfb(int argc, char** argv, cv::Size screen = cv::Size(2048, 1536));

// The names of the windows mapped on the display of DISPLAY: the windows that are open.
std::vector<std::string> windowNames();
bool hasWindow(const std::string& name);
// Where the window named `name` lies on the screen, as the X server has it: its position and size
// (with the frame a window manager adds, if one runs); empty if no such window is open.
cv::Rect windowGeometry(const std::string& name);
// The size of the screen of DISPLAY.
cv::Size screenSize();
// What the window named `name` shows on the screen, as an 8-bit BGR image; empty if no such
// window is open. The window must lie wholly on the screen.
cv::Mat screenshotOf(const std::string& name);
// A left click through the XTest extension, as a hand on the mouse makes it, at `at` of the
// window named `name`: (0.5, 0.5) is its centre. False if there is no such window.
bool clickWindow(const std::string& name, cv::Point2d at);
