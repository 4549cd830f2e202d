#include "camera/cameraModelFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

int storageFormat(CameraFileFormat format) {
    switch (format) {
        case CameraFileFormat::Json:
            return cv::FileStorage::FORMAT_JSON;
        case CameraFileFormat::Xml:
            return cv::FileStorage::FORMAT_XML;
        case CameraFileFormat::Yaml:
            break;
    }
    return cv::FileStorage::FORMAT_YAML;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A fault found while reading; the first one ends the reading.
struct ReadFault {
    std::string message;
};

std::string oneLine(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

cv::FileNode required(const cv::FileNode& root, const std::string& key) {
    const cv::FileNode node = root[key];
    if (node.empty()) throw ReadFault{"missing key " + key};
    return node;
}

int positiveInt(const cv::FileNode& root, const std::string& key) {
    const cv::FileNode node = required(root, key);
    if (!node.isInt() || int(node) <= 0) throw ReadFault{key + " is not a positive integer"};
    return int(node);
}

// A matrix as FileStorage writes one, checked before anything is allocated for it: its size
// must be one of `sizes` (rows x cols), its values finite numbers.
cv::Mat matrix(const cv::FileNode& root, const std::string& key,
               const std::vector<cv::Size>& sizes) {
    const cv::FileNode node = required(root, key);
    if (!node.isMap() || !node["rows"].isInt() || !node["cols"].isInt() ||
        !node["dt"].isString() || !node["data"].isSeq())
        throw ReadFault{key + " is not a matrix"};
    const cv::Size size{static_cast<int>(node["cols"]), static_cast<int>(node["rows"])};
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
        throw ReadFault{key + " is " + std::to_string(size.height) + "x" +
                        std::to_string(size.width) + ", not of a size it can have"};
    const std::string type = node["dt"].string();
    const cv::FileNode data = node["data"];
    if ((type != "d" && type != "f") || data.size() != static_cast<size_t>(size.area()))
        throw ReadFault{key + " does not hold " + std::to_string(size.area()) + " numbers"};
    cv::Mat values(size, CV_64FC1);
    auto value = values.begin<double>();
    for (const cv::FileNode& item : data) {
        if (!item.isReal() && !item.isInt()) throw ReadFault{key + " holds a value not a number"};
        *value = double(item);
        if (!std::isfinite(*value)) throw ReadFault{key + " holds a value not finite"};
        ++value;
    }
    return values;
}

cv::Matx33d cameraMatrix(const cv::FileNode& root) {
    const cv::Matx33d k = matrix(root, "camera_matrix", {{3, 3}});
    if (!(k(0, 0) > 0 && k(1, 1) > 0)) throw ReadFault{"camera_matrix has fx or fy not positive"};
    if (k(2, 0) != 0 || k(2, 1) != 0 || k(2, 2) != 1)
        throw ReadFault{"camera_matrix's last row is not 0 0 1"};
    return k;
}

std::vector<double> distortion(const cv::FileNode& root) {
    const cv::Mat d = matrix(root, "distortion_coefficients",
                             {{1, 4}, {1, 5}, {1, 8}, {4, 1}, {5, 1}, {8, 1}});
    return {d.begin<double>(), d.end<double>()};
}

std::optional<FloorPose> floor(const cv::FileNode& root) {
    const bool rotation = !root["floor_rotation"].empty();
    const bool translation = !root["floor_translation"].empty();
    if (rotation != translation)
        throw ReadFault{"floor_rotation and floor_translation come together, one is missing"};
    if (!rotation) return std::nullopt;
    FloorPose pose;
    pose.rotation = matrix(root, "floor_rotation", {{3, 3}});
    pose.translation = matrix(root, "floor_translation", {{1, 3}, {3, 1}}).reshape(1, 3);
    const double gap = cv::norm(pose.rotation.t() * pose.rotation - cv::Matx33d::eye());
    if (gap > 1e-6 || cv::determinant(pose.rotation) < 0)
        throw ReadFault{"floor_rotation is not a rotation"};
    return pose;
}

// How deeply brackets and XML tags nest, counted without regard to quotes: an upper bound.
int nesting(const std::string& text) {
    int depth = 0, deepest = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '[' || c == '{' || (c == '<' && next != '/' && next != '?' && next != '!'))
            deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}' || (c == '<' && next == '/') || (c == '/' && next == '>'))
            depth = std::max(0, depth - 1);
    }
    return deepest;
}

// Texts that OpenCV 4.6's readers crash on never reach them: nesting that overflows the stack of
// their recursive descent (some twenty thousand levels of XML tags in 8 MB), and a text that
// stops in an XML tag right after an '=' (a NUL byte ends the text for them, too). A camera file
// is a few kilobytes, two levels deep.
void refuseUnreadable(const std::string& text) {
    constexpr size_t kLongest = 1 << 20;
    constexpr int kDeepest = 32;
    if (text.size() > kLongest) throw ReadFault{"longer than a camera file can be"};
    if (text.find('\0') != std::string::npos) throw ReadFault{"not a text: it holds a NUL byte"};
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (last != std::string::npos && text[last] == '=')
        throw ReadFault{"not a FileStorage text: it ends after an '='"};
    if (nesting(text) > kDeepest) throw ReadFault{"nested deeper than a camera file"};
}

CameraModel readCamera(const std::string& text) {
    refuseUnreadable(text);
    const cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    const cv::FileNode root = storage.root();
    if (!storage.isOpened() || !root.isMap()) throw ReadFault{"not a map of keys"};
    CameraModel camera;
    camera.imageSize = {positiveInt(root, "image_width"), positiveInt(root, "image_height")};
    camera.cameraMatrix = cameraMatrix(root);
    camera.distortion = distortion(root);
    camera.floor = floor(root);
    return camera;
}

}  // namespace

std::optional<CameraFileFormat> cameraFileFormat(const std::string& fileName) {
    std::string name = fileName;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (endsWith(name, ".yaml") || endsWith(name, ".yml")) return CameraFileFormat::Yaml;
    if (endsWith(name, ".json")) return CameraFileFormat::Json;
    if (endsWith(name, ".xml")) return CameraFileFormat::Xml;
    return std::nullopt;
}

std::string formatCameraFile(const CameraFile& file, CameraFileFormat format) {
    cv::FileStorage storage(
        "", cv::FileStorage::WRITE | cv::FileStorage::MEMORY | storageFormat(format));
    storage << "nr_of_frames" << file.views;
    storage << "image_width" << file.camera.imageSize.width;
    storage << "image_height" << file.camera.imageSize.height;
    storage << "board_width" << file.board.innerCorners.width;
    storage << "board_height" << file.board.innerCorners.height;
    storage << "square_size" << file.board.squareSize;
    storage << "camera_matrix" << cv::Mat(file.camera.cameraMatrix);
    storage << "distortion_coefficients" << cv::Mat(file.camera.distortion);
    storage << "avg_reprojection_error" << file.rms;
    storage << "per_view_reprojection_errors" << cv::Mat(file.perViewErrors);
    if (file.camera.floor) {
        storage << "floor_rotation" << cv::Mat(file.camera.floor->rotation);
        storage << "floor_translation" << cv::Mat(file.camera.floor->translation);
    }
    return storage.releaseAndGetString();
}

CameraFileRead parseCameraFile(const std::string& text) {
    CameraFileRead result;
    try {
        result.camera = readCamera(text);
        result.success = true;
    } catch (const ReadFault& fault) {
        result.error = fault.message;
    } catch (const cv::Exception& e) {
        result.error = "not a FileStorage text: " + oneLine(e.err);
    } catch (const std::exception& e) {
        result.error = "not a FileStorage text: " + oneLine(e.what());
    }
    return result;
}

std::optional<std::string> cameraSizeFault(const CameraModel& camera, cv::Size frames) {
    if (camera.imageSize == frames) return std::nullopt;
    return "the camera was calibrated for " + std::to_string(camera.imageSize.width) + "x" +
           std::to_string(camera.imageSize.height) + " frames, these are " +
           std::to_string(frames.width) + "x" + std::to_string(frames.height);
}
