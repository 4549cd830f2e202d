#pragma once

#include <string>
#include <vector>

// A V4L2 capture device and what it offers.
struct CameraListing {
    std::string path;
    std::string name;
    // "640x480 at 30, 15 fps", one line per size and pixel format.
    std::vector<std::string> modes;
};

// Every /dev/video* that is a capture device, in the order of its number.
std::vector<CameraListing> listCameras();

// Why a camera could not be opened, from what its device node says: "no such device", "permission
// denied", "busy", or empty when the node gives no reason.
std::string cameraOpenReason(const std::string& device);
