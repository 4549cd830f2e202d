#pragma once

#include <string>
#include <vector>

#include "options/runOptions.h"

// The options of copterTracking, or of copterCalibration, for the arguments.
RunOptions liveOptions(bool calibration, std::vector<std::string> args = {});
