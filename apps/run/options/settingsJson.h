#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

// Settings files hold a few levels of objects and arrays; a document nested deeper is refused
// while it is parsed, before it costs memory or stack.
constexpr int MAX_SETTINGS_DEPTH = 32;

class SettingsJsonError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The JSON document in `text`, keys in their order; throws SettingsJsonError with "not JSON: ..."
// naming where the parse stopped, or with "nested deeper than 32 levels".
nlohmann::ordered_json parseSettingsJson(const std::string& text,
                                         int maxDepth = MAX_SETTINGS_DEPTH);
