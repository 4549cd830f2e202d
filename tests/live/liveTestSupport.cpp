/*
 * Gives the live tests an X server of their own and lets them look at its windows and click on
 * them. The server's constructor sets DISPLAY, and the helpers then open that display by
 * themselves, each with a short connection it closes again, so they depend on the environment and
 * not on a server object. They find a window by walking the tree from the root and comparing
 * names. When the display cannot be opened or no window matches, they return an empty or false
 * result.
 */
#include "liveTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace {

// Returns at the end of the file or on an error. A pipe ends only when every copy of its writing
// end is closed.
std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

// On any failure pid_ ends up not positive, which running() reports as false, and a server that
// was already started is stopped again.
XvfbServer::XvfbServer(cv::Size screen) {
    // Xvfb picks a free display number itself and writes it to the pipe once it accepts clients.
    int numberPipe[2];
    if (pipe(numberPipe) != 0) return;
    // Only the writing end goes to the server.
    fcntl(numberPipe[0], F_SETFD, FD_CLOEXEC);
    // A failed open leaves -1, which the close below checks for.
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    try {
        pid_ = startProgram(
            "Xvfb",
            {"-displayfd", std::to_string(numberPipe[1]), "-screen", "0",
             std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24",
             "-nolisten", "tcp",
             // Not reset when the check of the start-up, the last client, leaves.
             "-noreset"},
            quiet, quiet);
    } catch (const std::runtime_error&) {
        pid_ = -1;
    }
    if (quiet >= 0) close(quiet);
    // The server holds its own copy. With this one still open, readAll would never see the end of
    // the pipe and would wait forever.
    close(numberPipe[1]);
    if (pid_ <= 0) {
        close(numberPipe[0]);
        return;
    }
    // Waits until the server has written its number or has exited; in the latter case the text is
    // empty.
    const std::string number = readAll(numberPipe[0]);
    close(numberPipe[0]);
    // The number comes with a line break: "99\n" gives ":99".
    const std::string name = ":" + number.substr(0, number.find('\n'));
    // A real connection proves that the server answers, not just that it wrote a number.
    Display* display = number.empty() ? nullptr : XOpenDisplay(name.c_str());
    if (display == nullptr) {
        kill(pid_, SIGTERM);
        waitForProgram(pid_);
        pid_ = -1;
        return;
    }
    XCloseDisplay(display);
    // Replaces any DISPLAY already set, so XOpenDisplay(nullptr) and programs started later use
    // this server.
    setenv("DISPLAY", name.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitForProgram(pid_);
}

namespace {

// Visits a window before its children, depth first. If a window's children cannot be queried, its
// subtree is skipped and the walk goes on.
void forEachWindow(Display* display, Window window, const std::function<void(Window)>& visit) {
    visit(window);
    Window root;
    Window parent;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return;
    for (unsigned int i = 0; i < count; ++i) forEachWindow(display, children[i], visit);
    if (children != nullptr) XFree(children);
}

std::string nameOf(Display* display, Window window) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) == 0 || name == nullptr) return "";
    // Copied first, because Xlib owns the buffer and it is freed next.
    std::string text = name;
    XFree(name);
    return text;
}

// IsViewable requires the window and all its ancestors to be mapped. The attributes are filled in
// even when the answer is false.
bool viewable(Display* display, Window window, XWindowAttributes& attributes) {
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// The first open window named `name`, with its attributes; 0 if there is none.
Window findWindow(Display* display, const std::string& name, XWindowAttributes& attributes) {
    Window found = 0;
    forEachWindow(display, DefaultRootWindow(display), [&](Window w) {
        // The test of found comes first so that later windows cannot overwrite the attributes of
        // the match. With no match they hold nothing of use, so callers check for 0 before reading
        // them.
        if (found == 0 && nameOf(display, w) == name && viewable(display, w, attributes)) found = w;
    });
    return found;
}

// The window's ancestor that is a child of the root: a window manager's frame around it, or the
// window itself.
Window topLevel(Display* display, Window window) {
    for (;;) {
        Window root;
        Window parent;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) return window;
        // Only the parent is needed, but Xlib allocates the list of children on each query.
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) return window;
        window = parent;
    }
}

}  // namespace

std::vector<std::string> windowNames() {
    std::vector<std::string> names;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return names;
    forEachWindow(display, DefaultRootWindow(display), [&](Window w) {
        XWindowAttributes attributes;
        const std::string name = nameOf(display, w);
        // Two open windows with the same name give two entries.
        if (!name.empty() && viewable(display, w, attributes)) names.push_back(name);
    });
    XCloseDisplay(display);
    return names;
}

bool hasWindow(const std::string& name) {
    for (const std::string& n : windowNames()) {
        if (n == name) return true;
    }
    return false;
}

cv::Mat screenshotOf(const std::string& name) {
    cv::Mat shot;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return shot;
    XWindowAttributes attributes;
    const Window found = findWindow(display, name, attributes);
    if (found != 0) {
        XImage* image = XGetImage(display, found, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            // Rows come first: the height, then the width.
            shot.create(attributes.height, attributes.width, CV_8UC3);
            for (int y = 0; y < attributes.height; ++y) {
                for (int x = 0; x < attributes.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    // Fits the 24-bit screen the server is started with, blue in the lowest byte:
                    // a pixel of 0x102030 becomes blue 0x30, green 0x20, red 0x10.
                    shot.at<cv::Vec3b>(y, x) =
                        cv::Vec3b(static_cast<uchar>(pixel & image->blue_mask),
                                  static_cast<uchar>((pixel & image->green_mask) >> 8),
                                  static_cast<uchar>((pixel & image->red_mask) >> 16));
                }
            }
            XDestroyImage(image);
        }
    }
    XCloseDisplay(display);
    return shot;
}

cv::Rect windowGeometry(const std::string& name) {
    cv::Rect geometry;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return geometry;
    XWindowAttributes attributes;
    const Window found = findWindow(display, name, attributes);
    // The attributes are read again for the top-level window. Its parent is the root, so its x and
    // y are screen positions; those of an inner window would be relative to its frame.
    if (found != 0 && XGetWindowAttributes(display, topLevel(display, found), &attributes) != 0) {
        // X gives the width and height without the border, which lies on both sides: 300 wide with
        // a border of 1 takes up 302.
        const int border = 2 * attributes.border_width;
        geometry = cv::Rect(attributes.x, attributes.y, attributes.width + border,
                            attributes.height + border);
    }
    XCloseDisplay(display);
    return geometry;
}

cv::Size screenSize() {
    cv::Size size;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return size;
    size = cv::Size(DisplayWidth(display, DefaultScreen(display)),
                    DisplayHeight(display, DefaultScreen(display)));
    XCloseDisplay(display);
    return size;
}

bool clickWindow(const std::string& name, cv::Point2d at) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XWindowAttributes attributes;
    const Window found = findWindow(display, name, attributes);
    int x = 0;
    int y = 0;
    Window child;
    // The chain stops at the first failure, so the attributes are not read without a window. The
    // order is that of a real click: move, press, release. For a 640 by 480 window, (0.5, 0.5) is
    // its pixel (320, 240), which is then translated to the screen.
    const bool clicked =
        found != 0 &&
        XTranslateCoordinates(display, found, DefaultRootWindow(display),
                              static_cast<int>(at.x * attributes.width),
                              static_cast<int>(at.y * attributes.height), &x, &y, &child) != 0 &&
        XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime) != 0 &&
        XTestFakeButtonEvent(display, Button1, True, CurrentTime) != 0 &&
        XTestFakeButtonEvent(display, Button1, False, CurrentTime) != 0;
    // Sends the requests and waits until the server has handled them before the connection closes.
    // It does not wait for the clicked program to react.
    XSync(display, False);
    XCloseDisplay(display);
    return clicked;
}

int runTestsUnderXvfb(int argc, char** argv, cv::Size screen) {
    ::testing::InitGoogleTest(&argc, argv);
    // Needs the flags InitGoogleTest has just parsed.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // Qt complains on standard error about a missing or open runtime directory.
    const TempDir runtimeDir;
    chmod(runtimeDir.path().c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtimeDir.path().c_str(), 1);
    // Declared after the directory, so it is destroyed first: the server stops while the runtime
    // directory still exists.
    const XvfbServer server(screen);
    if (!server.running()) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
