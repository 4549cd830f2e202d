#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "stages/Diode.h"
#include "stages/colourMask.h"

// A colour profile that cannot be used; the message says what is wrong with it.
class ProfileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The HSV bounds of the marker colours, as a JSON file keeps them:
//   {"version": 1, "red": {"hsv_min": [H, S, V], "hsv_max": [H, S, V]}, "blue": {...}}
// Each value is an integer 0..256. A colour the file does not give keeps its preset; a hue lower
// bound above the upper one wraps around the hue circle. Other top-level keys are kept as they
// are.
struct ColourProfile {
    std::optional<HsvBounds> red;
    std::optional<HsvBounds> blue;
    // The whole document, so that rewriting one colour keeps everything else.
    nlohmann::ordered_json document;
};

// The largest value of a bound, in a profile and on the command line alike.
constexpr int kMaxHsvBound = 256;

// What makes bounds unusable, as a profile and the command line both mean them, or an empty text:
// only the hue may wrap (a lower hue above the upper one); a saturation or value band cannot.
std::string bandProblem(const HsvBounds& bounds);

// Throws ProfileError naming the first problem.
ColourProfile parseColourProfile(const std::string& text);
// Reads and parses `path`; the message of a ProfileError starts with the path.
ColourProfile loadColourProfile(const std::string& path);

// "red" or "blue": the colour's bounds from the profile, else its preset.
HsvBounds profileBounds(const ColourProfile& profile, const std::string& colour);
// The template of a colour with the profile's bounds in place of its preset's.
Diode profileTemplate(const ColourProfile& profile, const std::string& colour);

// The profile with one colour's bounds replaced, as the text of its file.
std::string profileText(ColourProfile profile, const std::string& colour, const HsvBounds& bounds);
