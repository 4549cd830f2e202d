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
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A fault found while reading; the first one ends the reading.
struct ReadFault {
    std::string message;
};

std::string oneLine(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// OpenCV 4.6 throws its parse errors with the message where the function belongs, as
// "(line): what", after some of the text itself in JSON.
std::string storageError(const cv::Exception& e) {
    if (e.code != cv::Error::StsParseError) return oneLine(e.err);
    const std::string& message = e.func;
    const size_t close = message.rfind("): ");
    const size_t open = close == std::string::npos ? close : message.rfind('(', close);
    if (open == std::string::npos) return oneLine(message);
    return "line " + message.substr(open + 1, close - open - 1) + ": " +
           oneLine(message.substr(close + 3));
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
    if (!node.isMap() || !node["rows"].isInt() || !node["cols"].isInt() || !node["dt"].isString() ||
        !node["data"].isSeq())
        throw ReadFault{key + " is not a matrix"};
    const cv::Size size{static_cast<int>(node["cols"]), static_cast<int>(node["rows"])};
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end())
        throw ReadFault{key + " is " + std::to_string(size.height) + "x" +
                        std::to_string(size.width) + ", not of a size it can have"};
    const std::string type = node["dt"].string();
    if (type != "d" && type != "f") throw ReadFault{key + " is not of floating-point numbers"};
    const cv::FileNode data = node["data"];
    if (data.size() != static_cast<size_t>(size.area()))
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
    const cv::Mat d =
        matrix(root, "distortion_coefficients", {{1, 4}, {1, 5}, {1, 8}, {4, 1}, {5, 1}, {8, 1}});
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

bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// Upper bounds of how deeply a text nests, counted without regard to quotes: brackets and XML
// tags over the whole text, and in YAML, outside brackets and comments, the block indicators
// ('-', '?', ':', each of which its reader may take to open a level) within a line.
struct Nesting {
    int brackets = 0;
    int indicators = 0;
};

// OpenCV tells the formats by their first bytes, after a byte order mark.
bool isYaml(const std::string& text) {
    const std::string body = startsWith(text, "\xEF\xBB\xBF") ? text.substr(3) : text;
    return !startsWith(body, "{") && !startsWith(body, "<?xml");
}

Nesting nesting(const std::string& text, bool yaml) {
    Nesting deepest;
    int depth = 0, onLine = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\n';
        if (yaml && c == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])))) {
            i = std::min(text.find('\n', i), text.size()) - 1;
            continue;
        }
        const bool tag = c == '<' && next != '/' && next != '?' && next != '!';
        const bool endTag = (c == '<' && next == '/') || (c == '/' && next == '>');
        if (c == '[' || c == '{' || tag) deepest.brackets = std::max(deepest.brackets, ++depth);
        if (c == ']' || c == '}' || endTag) depth = std::max(0, depth - 1);
        if (yaml && depth == 0 && (c == '-' || c == '?' || c == ':'))
            deepest.indicators = std::max(deepest.indicators, ++onLine);
        if (c == '\n') onLine = 0;
    }
    return deepest;
}

// Texts that OpenCV 4.6's readers crash or hang on never reach them: nesting that overflows the
// stack of their recursive descent (from some twenty thousand levels in 8 MB), a text that stops
// in an XML tag right after an '=' (a NUL byte ends the text for them, too), and a YAML document
// end ("..." starting a line), after which a '-' loops for ever. A camera file is a few kilobytes,
// a few levels deep, one document; nesting by indentation alone stays within a few thousand
// levels in the longest text let through.
void refuseUnreadable(const std::string& text) {
    constexpr size_t kLongest = 64 * 1024;
    constexpr int kDeepest = 32;
    const size_t last = text.find_last_not_of(" \t\r\n");
    if (last == std::string::npos) throw ReadFault{"empty text"};
    if (text.size() > kLongest) throw ReadFault{"longer than a camera file can be"};
    if (text.find('\0') != std::string::npos) throw ReadFault{"not a text: it holds a NUL byte"};
    if (text[last] == '=') throw ReadFault{"not a FileStorage text: it ends after an '='"};
    const bool yaml = isYaml(text);
    if (yaml && (startsWith(text, "...") || text.find("\n...") != std::string::npos ||
                 text.find("\r...") != std::string::npos))
        throw ReadFault{"a YAML text with a document end ('...'), not one camera file"};
    const Nesting depth = nesting(text, yaml);
    if (depth.brackets > kDeepest || depth.indicators > kDeepest)
        throw ReadFault{"nested deeper than a camera file"};
}

CameraModel readCamera(const std::string& text) {
    refuseUnreadable(text);
    const cv::FileStorage storage(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    if (!storage.isOpened() || !storage.root().isMap()) throw ReadFault{"not a map of keys"};
    const cv::FileNode root = storage.root();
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
        result.error = "not a FileStorage text: " + storageError(e);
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
