#include "display/highguiDisplay.h"

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <opencv2/highgui.hpp>
#include <vector>

namespace {

// copterCameraCalibration's map of where the board's corners were seen. It never shares a run
// with "trackers", and takes its place.
const std::string kCoverage = "Coverage";

// The picture a camera is asked for by default.
const cv::Size kRequestedPicture(640, 480);

// A title bar and a thin border, as most window managers draw them.
const WindowFrame kTypicalFrame{4, 4, 40, 4};

// However small the screen, pictures are not made smaller than this: they would only overlap.
constexpr double kSmallestScale = 0.1;

const char* nonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// Qt shows its windows through X unless another platform is chosen.
bool showsThroughX() {
    const char* platform = nonEmpty("QT_QPA_PLATFORM");
    return !platform || std::string(platform).rfind("xcb", 0) == 0;
}

// The places of the layout that the windows present take.
struct Occupied {
    bool right = false;
    bool below = false;
    bool trackers = false;
};

Occupied occupied(const std::set<std::string>& windows) {
    const auto has = [&](const std::string& name) { return windows.count(name) > 0; };
    return Occupied{has(listy) || has(kCoverage) || has(window4), has(window3) || has(window4),
                    has(listy)};
}

// How far the pictures are scaled for the windows present to fit the area side by side.
double pictureScale(cv::Size picture, const Desktop& desktop, const Occupied& used,
                    const WindowLayoutOptions& options) {
    if (desktop.area.empty() || picture.empty()) return 1.0;
    const WindowFrame& frame = desktop.frame;
    const int columns = used.right ? 2 : 1;
    const int rows = used.below ? 2 : 1;
    const double width =
        desktop.area.width - columns * (frame.left + frame.right) - (columns - 1) * options.gap;
    const double height =
        desktop.area.height - rows * (frame.top + frame.bottom) - (rows - 1) * options.gap;
    double scale =
        std::min({1.0, width / (columns * picture.width), height / (rows * picture.height)});
    if (used.trackers) {
        // Beside the pictures, and above the second row, the trackers keep their smallest size.
        scale = std::min(scale, (width - options.smallestTrackers.width) / picture.width);
        if (used.below) {
            scale = std::min(scale, (height - options.smallestTrackers.height) / picture.height);
        }
    }
    return std::max(scale, kSmallestScale);
}

// The trackers at their own size where it fits, else in the room the pictures leave them.
cv::Size trackersSize(cv::Size shown, const Desktop& desktop, const Occupied& used,
                      const WindowLayoutOptions& options) {
    if (desktop.area.empty()) return options.trackers;
    const WindowFrame& frame = desktop.frame;
    const int width =
        desktop.area.width - shown.width - options.gap - 2 * (frame.left + frame.right);
    const int height = used.below ? desktop.area.height - shown.height - options.gap -
                                        2 * (frame.top + frame.bottom)
                                  : desktop.area.height - (frame.top + frame.bottom);
    return cv::Size(
        std::max(options.smallestTrackers.width, std::min(width, options.trackers.width)),
        std::max(options.smallestTrackers.height, std::min(height, options.trackers.height)));
}

void putWindow(const std::string& window, const WindowPlace& place) {
    cv::resizeWindow(window, place.size);
    cv::moveWindow(window, place.position.x, place.position.y);
}

// The 32-bit values of a window's property; none where it is not set.
std::vector<uint32_t> property32(xcb_connection_t* connection, xcb_window_t window,
                                 const char* name) {
    std::vector<uint32_t> values;
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name),
        nullptr);
    if (atom == nullptr) return values;
    xcb_get_property_reply_t* reply =
        atom->atom == XCB_ATOM_NONE
            ? nullptr
            : xcb_get_property_reply(connection,
                                     xcb_get_property(connection, 0, window, atom->atom,
                                                      XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                                     nullptr);
    free(atom);
    if (reply == nullptr) return values;
    if (reply->format == 32) {
        const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    free(reply);
    return values;
}

Desktop desktopOf(xcb_connection_t* connection, const xcb_screen_t& screen) {
    Desktop desktop;
    desktop.area = cv::Rect(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    if (property32(connection, screen.root, "_NET_SUPPORTING_WM_CHECK").empty()) return desktop;
    desktop.frame = kTypicalFrame;
    // One work area per virtual desktop: the current one's.
    const std::vector<uint32_t> work = property32(connection, screen.root, "_NET_WORKAREA");
    const std::vector<uint32_t> current =
        property32(connection, screen.root, "_NET_CURRENT_DESKTOP");
    const std::size_t index = current.empty() ? 0 : current[0];
    if (work.size() >= 4 * (index + 1)) {
        const uint32_t* rect = &work[4 * index];
        const cv::Rect area =
            desktop.area & cv::Rect(static_cast<int>(rect[0]), static_cast<int>(rect[1]),
                                    static_cast<int>(rect[2]), static_cast<int>(rect[3]));
        if (!area.empty()) desktop.area = area;
    }
    return desktop;
}

}  // namespace

Desktop queryDesktop() {
    Desktop desktop;
    if (!showsThroughX()) return desktop;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection) == 0) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem > 0) desktop = desktopOf(connection, *screens.data);
    }
    xcb_disconnect(connection);
    return desktop;
}

std::map<std::string, WindowPlace> layoutWindows(const std::set<std::string>& windows,
                                                 cv::Size picture, const Desktop& desktop,
                                                 const WindowLayoutOptions& options) {
    const Occupied used = occupied(windows);
    const double scale = pictureScale(picture, desktop, used, options);
    const cv::Size shown(std::max(1, static_cast<int>(std::floor(picture.width * scale))),
                         std::max(1, static_cast<int>(std::floor(picture.height * scale))));
    const cv::Size trackers = trackersSize(shown, desktop, used, options);
    const WindowFrame& frame = desktop.frame;
    const cv::Point origin = desktop.area.tl();
    const int topRow = std::max(shown.height, used.trackers ? trackers.height : 0);
    const int right = origin.x + shown.width + frame.left + frame.right + options.gap;
    const int below = origin.y + topRow + frame.top + frame.bottom + options.gap;
    const std::map<std::string, WindowPlace> places = {
        {window1, {origin, shown}},
        {listy, {{right, origin.y}, trackers}},
        {kCoverage, {{right, origin.y}, shown}},
        {window3, {{origin.x, below}, shown}},
        {window4, {{right, below}, shown}},
    };
    std::map<std::string, WindowPlace> result;
    for (const std::string& window : windows) {
        const auto place = places.find(window);
        if (place != places.end()) result.insert(*place);
    }
    return result;
}

void openPictureWindow(const std::string& window) {
    // Resizable, for a picture to be scaled to the screen, and without the toolbar and status bar
    // that would make it wider than the picture. A window already open stays as it is.
    cv::namedWindow(window, cv::WINDOW_NORMAL | cv::WINDOW_KEEPRATIO | cv::WINDOW_GUI_NORMAL);
}

void HighguiDisplay::show(const std::string& window, const cv::Mat& image) {
    const bool first = shown_.insert(window).second;
    if (first) openPictureWindow(window);
    cv::imshow(window, image);
    if (!first) return;
    picture_ =
        cv::Size(std::max(picture_.width, image.cols), std::max(picture_.height, image.rows));
    arrange();
}

int HighguiDisplay::waitKey(int delayMs) { return cv::waitKey(delayMs); }

void HighguiDisplay::arrange() {
    // Asked once the GUI library holds its own connection, so that the X server does not reset
    // when this one leaves.
    if (!desktop_) desktop_ = queryDesktop();
    std::set<std::string> windows = shown_;
    // The run makes the trackers itself; they are laid out with the pictures while they are open.
    if (cv::getWindowProperty(listy, cv::WND_PROP_VISIBLE) > 0) windows.insert(listy);
    for (const auto& [window, place] : layoutWindows(windows, picture_, *desktop_)) {
        putWindow(window, place);
    }
}

void placeWindow(const std::string& window) {
    const std::map<std::string, WindowPlace> places =
        layoutWindows({window1, listy, window3, window4}, kRequestedPicture, queryDesktop());
    const auto place = places.find(window);
    if (place != places.end()) putWindow(window, place->second);
}

DisplayProbe::~DisplayProbe() {
    if (connection_) xcb_disconnect(connection_);
}

std::string DisplayProbe::problem() {
    if (!showsThroughX()) return "";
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
