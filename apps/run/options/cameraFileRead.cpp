/*
 * Reads a camera file under the settings files' size limit and turns reading and parsing failures
 * alike into CameraFileError, naming the path once.
 */
#include "options/cameraFileRead.h"

#include "camera/cameraModelFile.h"
#include "options/boundedFile.h"

CameraModel loadCameraModel(const std::string& path) {
    std::string text;
    try {
        text = readSettingsFile(path);
    } catch (const SettingsFileError& e) {
        throw CameraFileError(e.what());
    }
    const CameraFileRead read = parseCameraFile(text);
    if (!read.success) throw CameraFileError(path + ": " + read.error);
    return read.camera;
}
