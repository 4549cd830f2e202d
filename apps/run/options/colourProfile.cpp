/*
 * Turns JSON text into checked HSV bounds for each colour, and bounds back into JSON text. Parsing
 * keeps the whole document beside the bounds it extracts, and profileText edits that document.
 * Errors in the text carry no path, so loadColourProfile puts it in front. profileBounds and
 * profileTemplate take a colour's preset from Diode where the profile has no entry for it.
 */
#include "options/colourProfile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "options/boundedFile.h"
#include "options/settingsJson.h"

namespace {

using Json = nlohmann::ordered_json;

// The range is tested as long long, so a number too large for int is refused rather than narrowed
// into range. [0, 120, 256] passes; [0, 120, 257] and [0, 1.5, 3] do not.
cv::Scalar boundOf(const Json& colour, const std::string& name, const std::string& key) {
    const auto found = colour.find(key);
    if (found == colour.end()) throw ProfileError(name + " has no \"" + key + "\"");
    const Json& value = *found;
    if (!value.is_array() || value.size() != 3) {
        throw ProfileError(name + "." + key + " must be three integers [H, S, V]");
    }
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        const Json& channel = value[static_cast<std::size_t>(i)];
        if (!channel.is_number_integer() || channel.get<long long>() < 0 ||
            channel.get<long long>() > kMaxHsvBound) {
            throw ProfileError(name + "." + key + " must be three integers from 0 to " +
                               std::to_string(kMaxHsvBound) + ", not " + value.dump());
        }
        channels[i] = channel.get<int>();
    }
    return cv::Scalar(channels[0], channels[1], channels[2], 0);
}

// An absent colour is no error and leaves the preset in force, but one that is present must give
// both bounds.
std::optional<HsvBounds> colourOf(const Json& document, const std::string& name) {
    const auto found = document.find(name);
    if (found == document.end()) return std::nullopt;
    if (!found->is_object()) throw ProfileError(name + " must be an object");
    const HsvBounds bounds{boundOf(*found, name, "hsv_min"), boundOf(*found, name, "hsv_max")};
    const std::string problem = bandProblem(bounds);
    if (!problem.empty()) throw ProfileError(name + ": " + problem);
    return bounds;
}

Json boundJson(const cv::Scalar& bound) {
    return Json::array(
        {static_cast<int>(bound[0]), static_cast<int>(bound[1]), static_cast<int>(bound[2])});
}

}  // namespace

std::string bandProblem(const HsvBounds& bounds) {
    const char* channels[] = {"hue", "saturation", "value"};
    // Starts at channel 1 to leave out the hue: hue 170 to 10 passes, saturation 200 to 100 is
    // reported.
    for (int i = 1; i < 3; ++i) {
        if (bounds.lower[i] > bounds.upper[i]) {
            return std::string("the lower ") + channels[i] + " bound is above the upper";
        }
    }
    return "";
}

ColourProfile parseColourProfile(const std::string& text) {
    ColourProfile profile;
    try {
        profile.document = parseSettingsJson(text);
    } catch (const SettingsJsonError& e) {
        throw ProfileError(e.what());
    }
    const Json& document = profile.document;
    if (!document.is_object()) throw ProfileError("must be a JSON object");
    const auto version = document.find("version");
    if (version == document.end()) throw ProfileError("has no \"version\"");
    if (!version->is_number_integer() || version->get<long long>() != 1) {
        throw ProfileError("version " + version->dump() + " is not supported (only 1)");
    }
    profile.red = colourOf(document, "red");
    profile.blue = colourOf(document, "blue");
    return profile;
}

ColourProfile loadColourProfile(const std::string& path) {
    std::string text;
    try {
        text = readSettingsFile(path);
    } catch (const SettingsFileError& e) {
        throw ProfileError(e.what());
    }
    // Apart from the block above, whose errors already name the path; a shared handler would name
    // it twice.
    try {
        return parseColourProfile(text);
    } catch (const ProfileError& e) {
        throw ProfileError(path + ": " + e.what());
    }
}

HsvBounds profileBounds(const ColourProfile& profile, const std::string& colour) {
    // Any name but "blue" reads the red entry, while the preset below is made from the name as
    // given.
    const std::optional<HsvBounds>& given = colour == "blue" ? profile.blue : profile.red;
    if (given) return *given;
    const Diode preset(colour);
    return HsvBounds{preset.getHSVmin(), preset.getHSVmax()};
}

Diode profileTemplate(const ColourProfile& profile, const std::string& colour) {
    Diode colourTemplate(colour);
    const HsvBounds bounds = profileBounds(profile, colour);
    colourTemplate.setHSVmin(bounds.lower);
    colourTemplate.setHSVmax(bounds.upper);
    return colourTemplate;
}

// Takes the profile by value, so the caller's document stays as it was while this copy is edited.
// A default profile, whose document is null, becomes an object with version 1; an existing colour
// entry keeps its other keys.
std::string profileText(ColourProfile profile, const std::string& colour, const HsvBounds& bounds) {
    Json& document = profile.document;
    if (!document.is_object()) document = Json::object();
    if (!document.contains("version")) document["version"] = 1;
    Json& entry = document[colour];
    if (!entry.is_object()) entry = Json::object();
    entry["hsv_min"] = boundJson(bounds.lower);
    entry["hsv_max"] = boundJson(bounds.upper);
    return document.dump(2) + "\n";
}
