#pragma once

#include <stdexcept>
#include <string>

#include "pose/ledModel.h"

// Why an LED model cannot be used, in one line naming the file.
class ModelError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The copter's LED model from JSON text:
//   {"version": 1, "red": {"leds": [[x, y, z], ...]}, "blue": {"leds": [...]}}
// metres in the body frame, each colour's LEDs in order along its bar. Throws ModelError when the
// text is not such a document or the model has a fault (see ledModelFault).
LedModel parseLedModel(const std::string& text);
// The same from a file, refused as a settings file is.
LedModel loadLedModel(const std::string& path);
