#pragma once

#include <set>
#include <string>

#include "frame/frameLoop.h"

struct xcb_connection_t;

// Windows on the desktop through OpenCV's highgui; each window comes into being at its first show,
// placed in its own part of the screen so that no window hides another.
class HighguiDisplay : public Display {
  public:
    void show(const std::string& window, const cv::Mat& image) override;
    int waitKey(int delayMs) override;

  private:
    std::set<std::string> placed_;
};

// Puts the window named `window` in its place, apart from the others; "trackers" is also given a
// size at which its six sliders show.
void placeWindow(const std::string& window);

// Asks whether the windows can be shown. The GUI library aborts the process when it finds no
// display or cannot reach it, so the programs ask first: an X display is asked directly, unless a
// Qt platform other than X is chosen. The connection stays open while the asker lives: an X
// server resets when its last client leaves, and would refuse the windows' own connection while it
// does.
class DisplayProbe {
  public:
    DisplayProbe() = default;
    ~DisplayProbe();
    DisplayProbe(const DisplayProbe&) = delete;
    DisplayProbe& operator=(const DisplayProbe&) = delete;
    // An empty text when the windows can be shown, else why not, in one line.
    std::string problem();

  private:
    xcb_connection_t* connection_ = nullptr;
};

// Qt warns on stderr when XDG_RUNTIME_DIR is not set; give it the private directory it would
// otherwise fall back to itself.
void prepareRuntimeDirectory();
