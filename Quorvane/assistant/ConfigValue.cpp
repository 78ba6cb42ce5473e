/*
 * Converts configuration values to JSON by recursion: the variant's held type picks the JSON type,
 * and lists and dictionaries convert their items the same way. The text form is written only after
 * the finished tree has been searched for non-finite numbers.
 */
#include "Quorvane/assistant/ConfigValueJson.h"

#include <cmath>

namespace qv {

json::Json toJson(const ConfigValue& value) {
    struct Visitor {
        json::Json operator()(ConfigValue::Null) const { return nullptr; }
        json::Json operator()(bool b) const { return b; }
        // Integers and doubles have separate overloads so that the JSON number keeps its kind.
        json::Json operator()(std::int64_t i) const { return i; }
        json::Json operator()(double d) const { return d; }
        json::Json operator()(const std::string& s) const { return s; }
        json::Json operator()(const ConfigList& list) const {
            // Made an array up front, so an empty list does not turn into null.
            json::Json array = json::Json::array();
            for (const auto& item : list) array.push_back(toJson(item));
            return array;
        }
        json::Json operator()(const ConfigDictionary& dict) const { return toJson(dict); }
    };
    return std::visit(Visitor{}, value.value);
}

json::Json toJson(const ConfigDictionary& dict) {
    // Likewise an object from the start, even with no keys.
    json::Json object = json::Json::object();
    for (const auto& [key, item] : dict) object[key] = toJson(item);
    return object;
}

bool allFinite(const json::Json& value) {
    // Integers skip this test, being finite by nature.
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_array() || value.is_object()) {
        for (const auto& item : value) {
            if (!allFinite(item)) return false;
        }
    }
    return true;
}

std::optional<std::string> configJsonText(const ConfigDictionary& config) {
    const auto object = toJson(config);
    // One infinite or NaN number at any depth rejects the whole configuration, not just its own
    // entry.
    if (!allFinite(object)) return std::nullopt;
    return json::dump(object);
}

}  // namespace qv
