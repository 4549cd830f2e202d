#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "camera/boardViews.h"
#include "camera/cameraModel.h"

// What a calibration writes: the camera and how it was found.
struct CameraFile {
    CameraModel camera;
    // Reprojection error over all views, and per view; pixels.
    double rms = 0;
    std::vector<double> perViewErrors;
    BoardSpec board;
    int views = 0;
};

enum class CameraFileFormat { Yaml, Json, Xml };

// From a file name's extension (.yaml or .yml, .json, .xml, in any case); none for another.
std::optional<CameraFileFormat> cameraFileFormat(const std::string& fileName);

// The file's text, with the keys OpenCV's calibration sample writes (image_width, image_height,
// camera_matrix, distortion_coefficients, avg_reprojection_error, board_width, board_height,
// square_size, nr_of_frames, per_view_reprojection_errors) and, with a floor, floor_rotation and
// floor_translation.
std::string formatCameraFile(const CameraFile& file, CameraFileFormat format);

struct CameraFileRead {
    bool success = false;
    CameraModel camera;
    // One line naming the fault, empty on success.
    std::string error;
};

// The camera from a file's text in any of the three formats. Only the camera's keys are read:
// image_width and image_height (positive integers), camera_matrix (3x3, finite, fx and fy
// positive, last row 0 0 1), distortion_coefficients (4, 5 or 8 finite values) and, both or
// neither, floor_rotation (a 3x3 rotation) and floor_translation (3 finite values, metres).
// Never throws.
CameraFileRead parseCameraFile(const std::string& text);

// Why a camera cannot serve frames of this size, or none when it can.
std::optional<std::string> cameraSizeFault(const CameraModel& camera, cv::Size frames);
