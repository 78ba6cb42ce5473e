/*
 * Translates view modes to raw names and back, and wraps those names as JSON strings. Decoding
 * uses the same name lookup as plain text, so both accept the same spellings.
 */
#include "Quorvane/monitor/ActivityViewMode.h"

#include "platform/json/Json.h"

namespace qv {

std::string_view rawValue(ActivityViewMode mode) {
    return mode == ActivityViewMode::table ? "table" : "dashboard";
}

std::optional<ActivityViewMode> activityViewModeFromRaw(std::string_view raw) {
    if (raw == "table") return ActivityViewMode::table;
    if (raw == "dashboard") return ActivityViewMode::dashboard;
    return std::nullopt;
}

std::string encodeActivityViewMode(ActivityViewMode mode) {
    return json::dump(json::Json(std::string(rawValue(mode))));
}

Result<ActivityViewMode> decodeActivityViewMode(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return parsed.error();
    const auto raw = json::as<std::string>(*parsed);
    // A value that yields no string ends in the same error as an unknown name; malformed JSON has
    // already returned the parser's error.
    const auto mode = raw ? activityViewModeFromRaw(*raw) : std::nullopt;
    if (!mode) return Result<ActivityViewMode>::failure("view mode must be \"table\" or \"dashboard\"");
    return *mode;
}

}  // namespace qv
