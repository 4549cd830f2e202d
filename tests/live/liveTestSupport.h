#pragma once

#include <sys/types.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "testSupport.h"

// An Xvfb server of its own on a free display number, with DISPLAY set to it; stopped again at
// the end.
class XvfbServer {
  public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    bool running() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// The names of the windows mapped on the display of DISPLAY: the windows that are open.
std::vector<std::string> windowNames();
bool hasWindow(const std::string& name);
// What the window named `name` shows on the screen, as an 8-bit BGR image; empty if no such
// window is open. The window must lie wholly on the screen.
cv::Mat screenshotOf(const std::string& name);
