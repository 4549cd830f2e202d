// The one option set as each program reads it: every option that would have no effect in the
// mode or source chosen is refused with one line and status 2, and the combinations that do
// something stay accepted.
#include "options/runOptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Selects the defaults a case is parsed with. The same arguments can be refused for one program
// and accepted for another, so each case names its program.
enum class Program { Tracking, Calibration, Replay, CameraCalibration };

// The defaults each program's main() gives.
ProgramDefaults defaultsOf(Program program) {
    // Fields not set below keep ProgramDefaults' own values, so each branch lists just what sets
    // its program apart; tracking needs no more than its name.
    ProgramDefaults defaults;
    switch (program) {
        case Program::Tracking:
            defaults.program = "copterTracking";
            break;
        case Program::Calibration:
            defaults.program = "copterCalibration";
            defaults.calibration = true;
            break;
        case Program::Replay:
            defaults.program = "copterReplay";
            // With the synthetic flight as the source when none is given, a bare --fps is refused
            // for replay, while tracking accepts it together with --camera. The summary is on by
            // default here, which the test of --quiet relies on.
            defaults.source = SourceKind::Synthetic;
            defaults.show = false;
            defaults.summary = true;
            break;
        case Program::CameraCalibration:
            defaults.program = "copterCameraCalibration";
            defaults.cameraCalibration = true;
            break;
    }
    return defaults;
}

// What one parse gave: status is -1 when the options are accepted and kExitUsage when they are
// refused, err holds the text written to the error stream, and options holds the values read.
struct Parsed {
    int status;
    std::string err;
    RunOptions options;
};

// Takes the arguments by value because the program's name has to go in front of them, as argv[0].
// The text written to the ordinary output stream is dropped; the error text is kept for the tests
// to search.
Parsed parse(Program program, std::vector<std::string> args) {
    const ProgramDefaults defaults = defaultsOf(program);
    args.insert(args.begin(), defaults.program);
    std::vector<const char*> argv;
    // The pointers are taken after the insertion, which moves the strings and may reallocate the
    // vector. They point into args, so args must stay unchanged until the parser returns.
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    Parsed parsed{};
    std::ostringstream out;
    std::ostringstream err;
    parsed.status = parseRunOptions(static_cast<int>(argv.size()), argv.data(), defaults,
                                    parsed.options, out, err);
    parsed.err = err.str();
    return parsed;
}

// Puts a space before each argument, so the result can follow the program's name directly:
// "copterReplay" and {"--fps", "30"} read as "copterReplay --fps 30" in a failure message.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += " " + arg;
    return text;
}

// One command line that must be refused. The mention is a part of the expected message, not the
// whole of it: enough to show that the refusal is for the intended option or reason, and not for
// another one in the same line.
struct Refusal {
    Program program;
    std::vector<std::string> args;
    std::string mention;
};

TEST(RunOptions, AnOptionWithoutEffectIsRefusedInOneLine) {
    // A new option that has no effect in some mode or source belongs here once for each such case,
    // with its useful combinations in the accepted list of the next test.
    const std::vector<Refusal> refusals{
        // Camera settings without a camera.
        {Program::Replay, {"--fps", "30"}, "--fps is asked of a camera: not of the synthetic"},
        {Program::Replay, {"--auto-exposure", "on"}, "--auto-exposure is asked of a camera"},
        {Program::Tracking, {"--synthetic", "--exposure", "3"}, "--exposure"},
        {Program::Tracking, {"--input", "r.avi", "--gain", "2"}, "--gain"},
        {Program::Replay, {"--input", "r.avi", "--size", "320x240"}, "--size"},
        {Program::Replay,
         {"--synthetic", "3d", "--camera-model", "c.yaml", "--size", "800x600"},
         "--size: the 3-D flight's frames are the size of --camera-model's"},
        // Source options of another source, or of no run at all.
        {Program::Replay, {"--input-fps", "25"}, "--input-fps gives a recording"},
        {Program::Tracking, {"--truth", "t.jsonl"}, "--truth is the synthetic flight's"},
        {Program::Replay, {"--input", "r.avi", "--truth", "t.jsonl"}, "--truth"},
        {Program::Tracking, {"--list-cameras", "--camera", "1"}, "not with --camera"},
        {Program::Replay, {"--list-cameras", "--frames", "3"}, "not with --frames"},
        {Program::Tracking, {"--list-cameras", "--no-show"}, "not with --no-show"},
        // The draws are tracking's alone.
        {Program::Replay, {"--calibration", "--seed", "1"}, "--seed seeds the draws"},
        {Program::Calibration, {"--seed", "1"}, "not with --calibration"},
        {Program::CameraCalibration, {"--output", "c.yaml", "--seed", "1"}, "--seed is for track"},
        // Tracking's options in calibration.
        {Program::Calibration, {"--max-age", "5"}, "--max-age says how fresh"},
        {Program::Calibration, {"--estimator", "refined"}, "--estimator chooses"},
        {Program::Calibration, {"--camera-model", "c.yaml", "--model", "m.json"}, "for tracking"},
        {Program::Calibration, {"--colours", "p.json"}, "add --colour red or blue"},
        // Calibration's options in tracking.
        {Program::Tracking, {"--hsv-min", "1,2,3"}, "they need --calibration"},
        {Program::Replay, {"--colour", "red"}, "--colour chooses the colour to calibrate"},
        // The pose's files without what makes them count.
        {Program::Replay, {"--model", "m.json"}, "--model gives a pose only with --camera-model"},
        {Program::Replay, {"--camera-model", "c.yaml"}, "add --estimator refined or --model"},
        // The board's options outside camera calibration, and tracking's within it.
        {Program::Tracking, {"--views", "5"}, "--views is for camera calibration"},
        {Program::Replay, {"--output", "c.yaml"}, "--output is for camera calibration"},
        {Program::CameraCalibration,
         {"--output", "c.yaml", "--hsv-min", "1,2,3"},
         "--hsv-min is for tracking"},
        {Program::CameraCalibration, {"--output", "c.yaml", "--max-age", "2"}, "--max-age is for"},
        {Program::Calibration,
         {"--camera-calibration", "--output", "c.yaml", "--colour", "red"},
         "--colour is for tracking"},
        // Contradictions and bounds out of range.
        {Program::Replay, {"--quiet", "--summary"}, "--quiet and --summary contradict"},
        {Program::Calibration, {"--hsv-max", "257,256,256"}, "from 0 to 256"},
    };
    for (const Refusal& refusal : refusals) {
        const Parsed parsed = parse(refusal.program, refusal.args);
        const std::string what = defaultsOf(refusal.program).program + joined(refusal.args);
        EXPECT_EQ(parsed.status, kExitUsage) << what;
        // Exactly one newline: a message without its line end fails, and so does one followed by a
        // usage text or a second complaint.
        EXPECT_EQ(std::count(parsed.err.begin(), parsed.err.end(), '\n'), 1) << parsed.err;
        EXPECT_NE(parsed.err.find(refusal.mention), std::string::npos)
            << what << ": " << parsed.err;
    }
}

// The counterpart of the refusals, to catch a rule that refuses too much. Several cases sit just
// across the line from a refused one: --size goes with the 3-D flight until --camera-model is
// added, and an upper bound of 256 passes where 257 does not.
TEST(RunOptions, OptionsThatDoSomethingStayAccepted) {
    // The tests create none of the files named here, such as r.avi or c.yaml; the cases are about
    // the combination of options, not what the files hold.
    const std::vector<std::pair<Program, std::vector<std::string>>> accepted{
        {Program::Calibration,
         {"--colour", "red", "--colours", "p.json", "--hsv-min", "171,151,151", "--hsv-max",
          "6,256,256", "--no-show"}},
        {Program::Calibration, {"--hsv-min", "0,0,256", "--hsv-max", "256,256,256"}},
        {Program::Calibration, {"--colour", "blue"}},
        {Program::Replay, {"--input", "r.avi", "--frames", "10", "--input-fps", "25"}},
        {Program::Replay, {"--synthetic", "3d", "--size", "800x600", "--seed", "1"}},
        {Program::Replay, {"--synthetic", "3d", "--camera-model", "c.yaml"}},
        {Program::Tracking, {"--camera", "1", "--fps", "30", "--size", "320x240", "--gain", "2"}},
        {Program::Tracking, {"--input", "r.avi", "--seed", "3", "--max-age", "5"}},
        {Program::Replay, {"--quiet", "--no-summary"}},
        {Program::CameraCalibration, {"--output", "c.yaml", "--views", "5", "--frames", "90"}},
        {Program::Tracking, {"--list-cameras"}},
    };
    for (const auto& [program, args] : accepted) {
        const Parsed parsed = parse(program, args);
        // -1 rather than 0, as 0 would be an exit status of its own. The error text is printed on
        // failure because it names the rule that refused the line.
        EXPECT_EQ(parsed.status, -1)
            << defaultsOf(program).program << joined(args) << ": " << parsed.err;
    }
}

TEST(RunOptions, QuietDropsTheSummaryAndBoundsAreKeptAsGiven) {
    const Parsed quiet = parse(Program::Replay, {"--quiet"});
    ASSERT_EQ(quiet.status, -1) << quiet.err;
    EXPECT_TRUE(quiet.options.quiet);
    // --quiet alone turns off the summary that replay has by default, and the parse without
    // arguments below shows that the default is otherwise on. Asking for both by name is a
    // contradiction, refused in the first test.
    EXPECT_FALSE(quiet.options.summary);
    EXPECT_TRUE(parse(Program::Replay, {}).options.summary);

    // Red lies at both ends of the hue circle, so its lower hue, 171, is above its upper one, 6.
    // The parser must neither refuse nor swap them, and must keep 256 as given instead of cutting
    // it to 255.
    const Parsed wrapping = parse(Program::Calibration, {"--colour", "red", "--hsv-min",
                                                         "171,151,151", "--hsv-max", "6,256,256"});
    // Stops the test on a refusal, before the bounds are dereferenced below; they are there to
    // read only if the options were taken.
    ASSERT_EQ(wrapping.status, -1) << wrapping.err;
    EXPECT_EQ(*wrapping.options.hsvMin, (std::vector<int>{171, 151, 151}));
    EXPECT_EQ(*wrapping.options.hsvMax, (std::vector<int>{6, 256, 256}));
}

}  // namespace
