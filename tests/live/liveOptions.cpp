/*
 * Builds a command line from the arguments, with the program's name in front, and has
 * parseRunOptions turn it into options; a result other than -1 fails the calling test.
 */
#include "liveOptions.h"

#include <gtest/gtest.h>

#include <sstream>

RunOptions liveOptions(bool calibration, std::vector<std::string> args) {
    ProgramDefaults defaults;
    defaults.program = calibration ? "copterCalibration" : "copterTracking";
    defaults.calibration = calibration;
    args.insert(args.begin(), defaults.program);
    // These pointers refer to the strings in args, which must not change from here on.
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    RunOptions options;
    std::ostringstream err;
    EXPECT_EQ(
        parseRunOptions(static_cast<int>(argv.size()), argv.data(), defaults, options, err, err),
        -1)
        << err.str();
    return options;
}
