#pragma once

#include "frameLoop.h"

// Windows on the desktop through OpenCV's highgui; each window comes into being at its first show.
class HighguiDisplay : public Display {
  public:
    void show(const std::string& window, const cv::Mat& image) override;
    int waitKey(int delayMs) override;
};

// Whether the environment names a display for the windows (DISPLAY, WAYLAND_DISPLAY, or a Qt
// platform chosen by QT_QPA_PLATFORM).
bool displayConfigured();
