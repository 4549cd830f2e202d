#include "display/highguiDisplay.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <opencv2/highgui.hpp>

namespace {

// Where each window goes, for frames of the requested 640 by 480 and the window decorations.
struct Slot {
    const std::string* window;
    int x;
    int y;
};

const Slot kSlots[] = {
    {&window1, 0, 0},
    {&listy, 680, 0},
    {&window3, 0, 560},
    {&window4, 680, 560},
};

const char* nonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

void HighguiDisplay::show(const std::string& window, const cv::Mat& image) {
    cv::imshow(window, image);
    if (placed_.insert(window).second) placeWindow(window);
}

int HighguiDisplay::waitKey(int delayMs) { return cv::waitKey(delayMs); }

void placeWindow(const std::string& window) {
    for (const Slot& slot : kSlots) {
        if (*slot.window == window) cv::moveWindow(window, slot.x, slot.y);
    }
    if (window == listy) cv::resizeWindow(listy, 640, 380);
}

DisplayProbe::~DisplayProbe() {
    if (connection_) xcb_disconnect(connection_);
}

std::string DisplayProbe::problem() {
    const char* platform = nonEmpty("QT_QPA_PLATFORM");
    if (platform && std::string(platform).rfind("xcb", 0) != 0) return "";
    const char* display = nonEmpty("DISPLAY");
    if (!display) return "no display for the windows: DISPLAY is not set";
    if (connection_) xcb_disconnect(connection_);
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_) == 0) return "";
    return std::string("cannot reach the display ") + display + ": no X server answers there";
}

void prepareRuntimeDirectory() {
    if (nonEmpty("XDG_RUNTIME_DIR")) return;
    const std::string directory = "/tmp/runtime-" + std::to_string(getuid());
    struct stat info {};
    if (mkdir(directory.c_str(), 0700) != 0 &&
        (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
         info.st_uid != getuid() || (info.st_mode & 0077) != 0)) {
        // Not ours or open to others: leave the choice, and its warning, to Qt.
        return;
    }
    setenv("XDG_RUNTIME_DIR", directory.c_str(), 1);
}
