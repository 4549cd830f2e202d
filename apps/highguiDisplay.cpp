/*
 * Passes pictures and key waits on to OpenCV's highgui, and looks in the environment for a named
 * display.
 */
#include "highguiDisplay.h"

#include <cstdlib>
#include <opencv2/highgui.hpp>

void HighguiDisplay::show(const std::string& window, const cv::Mat& image) {
    cv::imshow(window, image);
}

int HighguiDisplay::waitKey(int delayMs) { return cv::waitKey(delayMs); }

bool displayConfigured() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        // A variable set to an empty text counts as unset.
        if (value && *value) return true;
    }
    return false;
}
