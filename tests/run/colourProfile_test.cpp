/*
 * Checks how the JSON text of a colour profile is parsed, refused, loaded from a file and written
 * back. parseColourProfile() gives the bounds of red and blue, either of which may be absent,
 * together with the document they came from. profileTemplate() makes a Diode from such a profile,
 * and profileText() makes the text for one colour's new bounds, which the tests parse again.
 */
#include "options/colourProfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testSupport.h"

namespace {

using Json = nlohmann::ordered_json;

// Red's lower hue of 170 lies above its upper hue of 8 because hue is a circle: the range runs
// through 0. The same order in saturation or value is refused below.
const std::string kProfile =
    R"({"version": 1,
        "red":  {"hsv_min": [170, 150, 150], "hsv_max": [8, 256, 256]},
        "blue": {"hsv_min": [100, 150, 150], "hsv_max": [130, 256, 256]},
        "note": "kept"})";

TEST(ColourProfile, GivesEachColourItsBoundsAndKeepsThePresetOfAColourNotGiven) {
    const ColourProfile both = parseColourProfile(kProfile);
    ASSERT_TRUE(both.red && both.blue);
    // A cv::Scalar has four components; the fourth has no HSV channel and stays 0.
    EXPECT_EQ(both.red->lower, cv::Scalar(170, 150, 150, 0));
    EXPECT_EQ(both.red->upper, cv::Scalar(8, 256, 256, 0));
    const Diode blue = profileTemplate(both, "blue");
    EXPECT_EQ(blue.getType(), "blue");
    EXPECT_EQ(blue.getHSVmin(), cv::Scalar(100, 150, 150, 0));

    const ColourProfile redOnly =
        parseColourProfile(R"({"version":1,"red":{"hsv_min":[0,0,0],"hsv_max":[10,256,256]}})");
    // A colour left out is no error: its template then has the bounds of a Diode built from the
    // name alone.
    EXPECT_FALSE(redOnly.blue);
    const Diode preset("blue");
    EXPECT_EQ(profileTemplate(redOnly, "blue").getHSVmin(), preset.getHSVmin());
    EXPECT_EQ(profileTemplate(redOnly, "blue").getHSVmax(), preset.getHSVmax());
}

struct BadCase {
    const char* name;
    std::string text;
    // Text the message must contain, so that a refusal for some other reason does not pass.
    std::string mention;
};

TEST(ColourProfile, RefusesWhatItCannotUseAndSaysWhy) {
    // 256 is the highest bound accepted and 257 is refused. 1e999 is well-formed JSON, but the
    // library throws when the number does not fit a double, and that too must come out as a
    // ProfileError.
    const std::vector<BadCase> cases = {
        {"not JSON", "{\"version\": 1,", "not JSON"},
        {"a number beyond a double", R"({"version": 1, "red": {"hsv_min": [1e999,0,0]}})",
         "not JSON"},
        {"not an object", "[1, 2]", "object"},
        {"no version", R"({"red": {"hsv_min": [0,0,0], "hsv_max": [1,1,1]}})", "version"},
        {"another version", R"({"version": 2})", "version 2"},
        {"a version that is text", R"({"version": "1"})", "version"},
        {"a colour without its upper bound", R"({"version": 1, "red": {"hsv_min": [0,0,0]}})",
         "hsv_max"},
        {"two values", R"({"version": 1, "blue": {"hsv_min": [0,0], "hsv_max": [1,1,1]}})",
         "blue.hsv_min"},
        {"above 256", R"({"version": 1, "red": {"hsv_min": [0,0,0], "hsv_max": [1,257,1]}})",
         "0 to 256"},
        {"negative", R"({"version": 1, "red": {"hsv_min": [-1,0,0], "hsv_max": [1,1,1]}})",
         "0 to 256"},
        {"a fraction", R"({"version": 1, "red": {"hsv_min": [0.5,0,0], "hsv_max": [1,1,1]}})",
         "integers"},
        {"saturation the wrong way round",
         R"({"version": 1, "red": {"hsv_min": [0,200,0], "hsv_max": [10,100,256]}})", "saturation"},
        {"value the wrong way round",
         R"({"version": 1, "blue": {"hsv_min": [0,0,200], "hsv_max": [10,256,100]}})", "value"},
        {"a colour that is not an object", R"({"version": 1, "red": [1, 2, 3]})", "red"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseColourProfile(c.text);
            // This records a failure without throwing, so the handler below does not see it.
            ADD_FAILURE() << "accepted";
        } catch (const ProfileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mention), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
        }
    }
}

TEST(ColourProfile, AFileThatCannotBeReadIsNamedInTheMessage) {
    const TempDir dir;
    // A directory exists, and on Linux may even open for reading, so it tests a later failure than
    // the missing file does.
    for (const std::string& path : {dir / "missing.json", dir.path()}) {
        try {
            loadColourProfile(path);
            ADD_FAILURE() << path << " accepted";
        } catch (const ProfileError& e) {
            // Searching backwards from position 0 can match only at the start, so the message must
            // begin with the path.
            EXPECT_EQ(std::string(e.what()).rfind(path + ": ", 0), 0u) << e.what();
        }
    }
}

// Calibration rewrites one colour's bounds and keeps the other colour and every other key.
TEST(ColourProfile, RewritingOneColourKeepsEverythingElse) {
    const HsvBounds tuned{cv::Scalar(172, 140, 160, 0), cv::Scalar(6, 250, 256, 0)};
    const std::string text = profileText(parseColourProfile(kProfile), "red", tuned);
    const ColourProfile back = parseColourProfile(text);
    EXPECT_EQ(back.red->lower, tuned.lower);
    EXPECT_EQ(back.red->upper, tuned.upper);
    EXPECT_EQ(back.blue->lower, cv::Scalar(100, 150, 150, 0));
    EXPECT_EQ(back.document.at("note"), "kept");

    // A new profile starts from nothing but the version.
    const ColourProfile fresh = parseColourProfile(profileText(ColourProfile{}, "blue", tuned));
    EXPECT_FALSE(fresh.red);
    EXPECT_EQ(fresh.blue->upper, tuned.upper);
}

}  // namespace
