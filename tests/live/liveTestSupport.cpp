#include "liveTestSupport.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

extern char** environ;

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "copter-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
}

namespace {

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

ProcessOutcome runProgram(const std::string& program) {
    ProcessOutcome outcome;
    int errPipe[2];
    if (pipe(errPipe) != 0) return outcome;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[1]);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(errPipe[1]);
    if (spawned != 0) {
        close(errPipe[0]);
        return outcome;
    }
    outcome.standardError = readAll(errPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    return outcome;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

XvfbServer::XvfbServer() {
    // Xvfb picks a free display number itself and writes it to the pipe once it accepts clients.
    int numberPipe[2];
    if (pipe(numberPipe) != 0) return;
    const std::string fd = std::to_string(numberPipe[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, numberPipe[0]);
    std::vector<std::string> args = {"Xvfb", "-displayfd",   fd,          "-screen",
                                     "0",    "2048x1536x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(numberPipe[1]);
    if (spawned != 0) {
        close(numberPipe[0]);
        return;
    }
    pid_ = pid;
    const std::string number = readAll(numberPipe[0]);
    close(numberPipe[0]);
    const std::string name = ":" + number.substr(0, number.find('\n'));
    Display* display = number.empty() ? nullptr : XOpenDisplay(name.c_str());
    if (display == nullptr) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return;
    }
    XCloseDisplay(display);
    setenv("DISPLAY", name.c_str(), 1);
}

XvfbServer::~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

namespace {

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
    std::string text = name;
    XFree(name);
    return text;
}

bool viewable(Display* display, Window window, XWindowAttributes& attributes) {
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

}  // namespace

std::vector<std::string> windowNames() {
    std::vector<std::string> names;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return names;
    forEachWindow(display, DefaultRootWindow(display), [&](Window w) {
        XWindowAttributes attributes;
        const std::string name = nameOf(display, w);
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
    Window found = 0;
    XWindowAttributes attributes;
    forEachWindow(display, DefaultRootWindow(display), [&](Window w) {
        if (found == 0 && nameOf(display, w) == name && viewable(display, w, attributes)) found = w;
    });
    if (found != 0) {
        XImage* image = XGetImage(display, found, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image != nullptr) {
            shot.create(attributes.height, attributes.width, CV_8UC3);
            for (int y = 0; y < attributes.height; ++y) {
                for (int x = 0; x < attributes.width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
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
