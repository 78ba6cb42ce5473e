// JSON helpers over nlohmann/json. Include this only from .cpp files that
// encode or decode: it pulls in the whole JSON library.
//
// Objects keep their keys in insertion order, so encoders write keys in the
// order the stored formats fix. Readers come in three strengths:
//   require<T>   missing or mistyped -> error naming the key (strict records)
//   optional<T>  missing or null -> none; mistyped -> error
//   valueOr<T>   missing or mistyped -> the fallback (tolerant records)
// Nothing here throws.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

namespace qv::json {

using Json = nlohmann::ordered_json;

// Copying and dumping a value recurse once per level, so text nested deeper
// than this is refused while it is read, before anything copies it.
inline constexpr int kMaxDepth = 256;

// Parses text; a malformed document, or one nested deeper than kMaxDepth, is
// an error, never an exception.
Result<Json> parse(std::string_view text);
// For stores of independent values (a settings file): the members of a
// top-level object, each judged on its own. A member nested deeper than
// kMaxDepth is left out and its key added to `refused`; the others read as
// usual. Malformed text, or a top level that is not an object, is an error.
Result<Json> parseObjectMembers(std::string_view text, std::vector<std::string>& refused);
// Compact text (pretty: two-space indentation). Invalid UTF-8 is replaced
// rather than thrown on; non-finite numbers are written as null.
std::string dump(const Json& value, bool pretty = false);

// The value as T when its JSON type matches exactly. Integers accept whole
// numbers within T's range (1.0 reads as 1, 1.5 and 300 for uint8_t do not).
template <typename T>
std::optional<T> as(const Json& v) {
    if constexpr (std::is_same_v<T, bool>) {
        if (v.is_boolean()) return v.get<bool>();
        return std::nullopt;
    } else if constexpr (std::is_integral_v<T>) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
            return static_cast<T>(u);
        }
        if (v.is_number_integer()) {
            const auto i = v.get<std::int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return std::nullopt;
            } else {
                if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) return std::nullopt;
            }
            return static_cast<T>(i);
        }
        if (v.is_number_float()) {
            const double d = v.get<double>();
            if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
            if (d < static_cast<double>(std::numeric_limits<T>::min()) ||
                d >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0)
                return std::nullopt;
            return static_cast<T>(d);
        }
        return std::nullopt;
    } else if constexpr (std::is_floating_point_v<T>) {
        if (v.is_number()) return v.get<T>();
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v.is_string()) return v.get<std::string>();
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else {
        static_assert(sizeof(T) == 0, "unsupported JSON field type");
    }
}

template <typename T>
Result<T> require(const Json& object, std::string_view key) {
    if (!object.is_object()) return Result<T>::failure("expected an object for key \"" + std::string(key) + "\"");
    auto it = object.find(key);
    if (it == object.end()) return Result<T>::failure("missing key \"" + std::string(key) + "\"");
    if (auto value = as<T>(*it)) return std::move(*value);
    return Result<T>::failure("wrong type for key \"" + std::string(key) + "\"");
}

template <typename T>
Result<std::optional<T>> optional(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::optional<T>{};
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<T>{};
    if (auto value = as<T>(*it)) return std::optional<T>(std::move(*value));
    return Result<std::optional<T>>::failure("wrong type for key \"" + std::string(key) + "\"");
}

template <typename T>
T valueOr(const Json& object, std::string_view key, T fallback) {
    if (!object.is_object()) return fallback;
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (auto value = as<T>(*it)) return std::move(*value);
    return fallback;
}

// Writes key only when the optional holds a value.
template <typename T>
void setOptional(Json& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = *value;
}

}  // namespace qv::json
