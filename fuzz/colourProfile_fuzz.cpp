// Colour-profile parsing on arbitrary text: a profile is either refused with a ProfileError or
// gives bounds of integers 0..256, and writing a colour back gives a text that parses to the
// same bounds.
#include <string>

#include "fuzzInput.h"
#include "options/colourProfile.h"

namespace {

bool inRange(const cv::Scalar& bound) {
    for (int i = 0; i < 3; ++i) {
        if (!(bound[i] >= 0 && bound[i] <= 256) || bound[i] != static_cast<int>(bound[i])) {
            return false;
        }
    }
    return true;
}

bool sameBounds(const HsvBounds& a, const HsvBounds& b) {
    return a.lower == b.lower && a.upper == b.upper;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ColourProfile profile;
    try {
        profile = parseColourProfile(text);
    } catch (const ProfileError&) {
        return 0;  // refused, with a message: anything else escaping is a fault
    }
    for (const char* colour : {"red", "blue"}) {
        const HsvBounds bounds = profileBounds(profile, colour);
        FUZZ_CHECK(inRange(bounds.lower) && inRange(bounds.upper));
        const ColourProfile again = parseColourProfile(profileText(profile, colour, bounds));
        FUZZ_CHECK(sameBounds(profileBounds(again, "red"), profileBounds(profile, "red")));
        FUZZ_CHECK(sameBounds(profileBounds(again, "blue"), profileBounds(profile, "blue")));
    }
    return 0;
}
