#pragma once

#include <functional>
#include <string>

#include "stages/colourPick.h"

// Left clicks in a window that pick a colour's bounds from the frame it shows
// (stages/colourPick.h).
class ColourPicker {
  public:
    // `frame` gives the frame as it was read, without the overlay, that the window shows now;
    // `picked` is told each pick, at the click's pixel, whether it succeeded or not.
    ColourPicker(std::function<const cv::Mat&()> frame,
                 std::function<void(const ColourPick&, cv::Point)> picked,
                 ColourPickOptions options = {});
    // The window it was attached to picks no more: highgui keeps the callback beyond the picker.
    ~ColourPicker();
    ColourPicker(const ColourPicker&) = delete;
    ColourPicker& operator=(const ColourPicker&) = delete;

    // Clicks in the highgui window named `window` pick from now on; the window is made if it is
    // not open yet, as HighguiDisplay makes its windows.
    void attach(const std::string& window);
    // highgui's mouse callback, with the picker as user data: a left button pressed picks at
    // the pixel under it. The pixel is the frame's, whatever the window's size.
    static void onMouse(int event, int x, int y, int flags, void* picker);

  private:
    std::function<const cv::Mat&()> frame_;
    std::function<void(const ColourPick&, cv::Point)> picked_;
    ColourPickOptions options_;
    std::string window_;
};
