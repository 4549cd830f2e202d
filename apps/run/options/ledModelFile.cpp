/*
 * Builds an LED model from JSON in stages: the document and its version, then each colour's list
 * of points, then ledModelFault on the finished model. The first problem ends the parse with a
 * ModelError. loadLedModel puts the path in front of errors in the text, while errors of reading
 * already carry it.
 */
#include "options/ledModelFile.h"

#include <cmath>

#include "options/boundedFile.h"
#include "options/settingsJson.h"

namespace {

using Json = nlohmann::ordered_json;

cv::Point3d ledOf(const Json& value, const std::string& where) {
    if (!value.is_array() || value.size() != 3) {
        throw ModelError(where + " is not three numbers [x, y, z]");
    }
    double xyz[3];
    for (std::size_t i = 0; i < 3; ++i) {
        if (!value[i].is_number()) throw ModelError(where + " is not three numbers [x, y, z]");
        xyz[i] = value[i].get<double>();
        if (!std::isfinite(xyz[i])) throw ModelError(where + " is not finite");
    }
    return {xyz[0], xyz[1], xyz[2]};
}

// Both colours are required, unlike in a colour profile. An empty list yields no points here and
// goes on to ledModelFault like any other.
std::vector<cv::Point3d> barOf(const Json& document, const std::string& colour) {
    const auto bar = document.find(colour);
    if (bar == document.end() || !bar->is_object()) {
        throw ModelError("has no \"" + colour + "\" object");
    }
    const auto leds = bar->find("leds");
    if (leds == bar->end() || !leds->is_array()) {
        throw ModelError(colour + " has no \"leds\" list");
    }
    std::vector<cv::Point3d> points;
    for (std::size_t i = 0; i < leds->size(); ++i) {
        // Messages count LEDs from 1, so a bad entry at index 0 of red is "red LED 1".
        points.push_back(ledOf((*leds)[i], colour + " LED " + std::to_string(i + 1)));
    }
    return points;
}

}  // namespace

LedModel parseLedModel(const std::string& text) {
    Json document;
    try {
        document = parseSettingsJson(text);
    } catch (const SettingsJsonError& e) {
        throw ModelError(e.what());
    }
    if (!document.is_object()) throw ModelError("must be a JSON object");
    const auto version = document.find("version");
    if (version == document.end()) throw ModelError("has no \"version\"");
    // The type is tested first, so "1" in quotes or 1.0 is refused without asking get to convert
    // it.
    if (!version->is_number_integer() || version->get<long long>() != 1) {
        throw ModelError("version " + version->dump() + " is not supported (only 1)");
    }
    LedModel model;
    model.red = barOf(document, "red");
    model.blue = barOf(document, "blue");
    if (const std::optional<std::string> fault = ledModelFault(model)) throw ModelError(*fault);
    return model;
}

LedModel loadLedModel(const std::string& path) {
    std::string text;
    try {
        text = readSettingsFile(path);
    } catch (const SettingsFileError& e) {
        throw ModelError(e.what());
    }
    try {
        return parseLedModel(text);
    } catch (const ModelError& e) {
        throw ModelError(path + ": " + e.what());
    }
}
