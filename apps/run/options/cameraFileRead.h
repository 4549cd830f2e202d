#pragma once

#include <stdexcept>
#include <string>

#include "camera/cameraModel.h"

class CameraFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The camera from a file written by copterCameraCalibration (or OpenCV's own calibration tools),
// refused as a settings file is; throws CameraFileError with one line naming the file.
CameraModel loadCameraModel(const std::string& path);
