/*
 * Converts between a JSON object and its byte form, returning each refusal as a failed Result.
 */
#include "Quorvane/engine/ConfigJson.h"

#include <cmath>
#include <string_view>

namespace qv {

namespace {
// Recurses through nested arrays and objects. Integers, strings, booleans and null pass, since
// only a float can be NaN or infinite.
bool allNumbersFinite(const json::Json& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const auto& element : v)
            if (!allNumbersFinite(element)) return false;
    return true;
}
}  // namespace

Result<ConfigData> encodeConfigJson(const json::Json& object) {
    if (!allNumbersFinite(object)) return Result<ConfigData>::failure("a number is not finite");
    const std::string text = json::dump(object);
    return ConfigData(text.begin(), text.end());
}

Result<json::Json> decodeConfigJson(const ConfigData& data) {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!parsed) return parsed.error();
    // Valid JSON such as 42 or [1, 2, 3] parses but is refused here.
    if (!parsed->is_object()) return Result<json::Json>::failure("configuration is not a JSON object");
    return std::move(parsed).value();
}

}  // namespace qv
