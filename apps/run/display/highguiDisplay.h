#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "frame/frameLoop.h"

struct xcb_connection_t;

// What a window manager draws around each window, in pixels.
struct WindowFrame {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// The part of the screen the windows may take, and the frame each window gets there.
struct Desktop {
    // Empty where the screen cannot be asked (a display other than X): pictures keep their size.
    cv::Rect area;
    WindowFrame frame;
};

// The screen of DISPLAY as its X server gives it: the work area a window manager leaves free of
// panels, else the whole screen. Under a window manager each window is given the frame of a
// typical title bar and border, since a window's own frame is known only once it is mapped.
Desktop queryDesktop();

struct WindowLayoutOptions {
    // "trackers" at a size at which its six sliders show, and the least it is shrunk to.
    cv::Size trackers{640, 380};
    cv::Size smallestTrackers{320, 240};
    // Between two windows.
    int gap = 16;
};

// Where a window goes (the top-left corner of its frame) and the size of its content.
struct WindowPlace {
    cv::Point position;
    cv::Size size;
};

// The places of the windows named, apart from each other and within the desktop's area: the
// pictures "Original" above "Thresh" on the left, "trackers" (or "Coverage") above "Morph" on the
// right. The pictures, all of size `picture`, are scaled down alike, keeping their aspect, as far
// as the windows present need to fit; never up. "Original", shown by every run, always keeps its
// place, so the others can be placed before it. Names without a place are left out.
std::map<std::string, WindowPlace> layoutWindows(const std::set<std::string>& windows,
                                                 cv::Size picture, const Desktop& desktop,
                                                 const WindowLayoutOptions& options = {});

// Opens the window named `window` as HighguiDisplay opens its pictures' windows, unless it is open.
void openPictureWindow(const std::string& window);

// Windows on the desktop through OpenCV's highgui, without the toolbar and status bar that would
// widen them. Each window comes into being at its first show; then every window open is laid out
// again with layoutWindows, for the windows there are now.
class HighguiDisplay : public Display {
  public:
    void show(const std::string& window, const cv::Mat& image) override;
    int waitKey(int delayMs) override;

  private:
    void arrange();

    std::set<std::string> shown_;
    cv::Size picture_;
    std::optional<Desktop> desktop_;
};

// Puts the window named `window` in its place among the calibration windows, for the 640 by 480
// picture a camera is asked for by default: "trackers", made before any picture, goes there at
// its size. A HighguiDisplay moves it again for the pictures it shows.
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
