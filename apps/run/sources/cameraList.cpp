/*
 * Asks the video nodes under /dev, through V4L2 ioctls, what they are and what they offer. The
 * listing opens the nodes in turn, keeps those that capture video, and walks pixel formats, then
 * sizes, then frame intervals to build one text per mode. A separate probe opens a single node and
 * turns errno or its capabilities into a phrase. No state outlives a call.
 */
#include "sources/cameraList.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A bare number such as "0" becomes "/dev/video0"; text with a slash is used as it stands.
std::string nodeOf(const std::string& device) {
    return device.find('/') == std::string::npos ? "/dev/video" + device : device;
}

// The code packs its characters lowest byte first, so 0x56595559 gives "YUYV".
std::string fourcc(unsigned code) {
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[i] = static_cast<char>((code >> (8 * i)) & 0xff);
    return text;
}

std::string rates(int fd, unsigned format, unsigned width, unsigned height) {
    std::string text;
    v4l2_frmivalenum interval{};
    interval.pixel_format = format;
    interval.width = width;
    interval.height = height;
    for (; ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0; ++interval.index) {
        // An interval is seconds per frame, so the rate is its inverse: 1/30 gives 30, and
        // 1001/30000 gives 29, as integer division drops the fraction. The numerator is the
        // divisor, hence the zero check.
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE || interval.discrete.numerator == 0) break;
        if (!text.empty()) text += ", ";
        text += std::to_string(interval.discrete.denominator / interval.discrete.numerator);
    }
    return text.empty() ? "" : " at " + text + " fps";
}

std::vector<std::string> modesOf(int fd) {
    std::vector<std::string> modes;
    v4l2_fmtdesc format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (; ioctl(fd, VIDIOC_ENUM_FMT, &format) == 0; ++format.index) {
        v4l2_frmsizeenum size{};
        size.pixel_format = format.pixelformat;
        for (; ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
            // Stepwise and continuous sizes describe a range, not a list, so such a format adds no
            // mode.
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
            const unsigned w = size.discrete.width, h = size.discrete.height;
            modes.push_back(fourcc(format.pixelformat) + " " + std::to_string(w) + "x" +
                            std::to_string(h) + rates(fd, format.pixelformat, w, h));
        }
    }
    return modes;
}

}  // namespace

std::vector<CameraListing> listCameras() {
    std::vector<CameraListing> cameras;
    DIR* dev = opendir("/dev");
    if (!dev) return cameras;
    std::vector<std::string> nodes;
    while (const dirent* entry = readdir(dev)) {
        if (std::strncmp(entry->d_name, "video", 5) == 0) nodes.push_back(entry->d_name);
    }
    closedir(dev);
    // Comparing lengths first puts video2 before video10, which plain text order would reverse.
    std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const std::string& node : nodes) {
        const std::string path = "/dev/" + node;
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        v4l2_capability capability{};
        // device_caps describes this node alone, where capabilities covers the whole physical
        // device.
        if (ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0 &&
            (capability.device_caps & V4L2_CAP_VIDEO_CAPTURE)) {
            cameras.push_back({path, reinterpret_cast<const char*>(capability.card), modesOf(fd)});
        }
        close(fd);
    }
    return cameras;
}

std::string cameraOpenReason(const std::string& device) {
    const std::string node = nodeOf(device);
    const int fd = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return "no such device (" + node + ")";
        if (errno == EACCES) return "permission denied (" + node + ")";
        if (errno == EBUSY) return "busy (" + node + ")";
        return std::strerror(errno) + std::string(" (") + node + ")";
    }
    v4l2_capability capability{};
    const bool capture = ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0 &&
                         (capability.device_caps & V4L2_CAP_VIDEO_CAPTURE);
    close(fd);
    // The node did open here, so for a capture device only use by someone else is left to report.
    return capture ? "busy, or in use by another program (" + node + ")"
                   : "not a capture device (" + node + ")";
}
