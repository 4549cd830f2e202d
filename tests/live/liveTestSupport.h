#pragma once

#include <sys/types.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct ProcessOutcome {
    // The exit status, or -1 when the process did not exit normally (a signal, an abort).
    int status = -1;
    std::string standardError;
};

// Runs `program` without arguments in the current environment and collects its standard error.
ProcessOutcome runProgram(const std::string& program);

// The lines of a text, each without its line break.
std::vector<std::string> linesOf(const std::string& text);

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
