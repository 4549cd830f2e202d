#pragma once

#include <string>

// A message on one line, for a report on stderr: OpenCV's exception texts carry line breaks.
std::string oneLine(std::string text);
