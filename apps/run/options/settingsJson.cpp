/*
 * Parses settings text under a nesting limit and reports a parse that fails, for depth or for
 * syntax, as one exception type with a readable message.
 */
#include "options/settingsJson.h"

namespace {

using Json = nlohmann::ordered_json;

// Thrown out of the parser's callback, and unrelated to the library's exceptions, so the depth
// limit gets a handler and message of its own.
struct TooDeep {};

}  // namespace

nlohmann::ordered_json parseSettingsJson(const std::string& text, int maxDepth) {
    const Json::parser_callback_t limitDepth = [maxDepth](int depth, Json::parse_event_t event,
                                                          Json&) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        // The depth counts containers already open: with maxDepth 32 the outermost arrives as 0,
        // and the 33rd nested one, arriving as 32, throws.
        if (opens && depth >= maxDepth) throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(text, limitDepth);
    } catch (const TooDeep&) {
        throw SettingsJsonError("nested deeper than " + std::to_string(maxDepth) + " levels");
    } catch (const Json::exception& e) {
        // The library's text names the byte at which the parse stopped; a number beyond a double
        // throws out_of_range rather than parse_error.
        const std::string what = e.what();
        std::size_t cut = what.find(": ");
        cut = cut != std::string::npos ? cut + 2 : what.find("] ");
        if (cut == std::string::npos) {
            cut = 0;
        } else if (what[cut] == ' ') {
            ++cut;
        }
        throw SettingsJsonError("not JSON: " + what.substr(cut));
    }
}
