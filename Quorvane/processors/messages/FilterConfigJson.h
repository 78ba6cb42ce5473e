// Decoding of the filters' tolerant records: the current key wins, an older
// key is read only when the current one is absent or null. Include only from
// .cpp files: it pulls in the JSON library.
#pragma once

#include <cstdint>
#include <string_view>

#include "Quorvane/engine/ConfigJson.h"

namespace qv::filter_json {

// The current key as T; else the legacy 8-bit key; else the fallback. A value
// of the wrong type under either key fails.
template <typename T>
Result<T> currentOrLegacy(const json::Json& object, std::string_view current, std::string_view legacy, T fallback) {
    auto now = json::optional<T>(object, current);
    if (!now) return now.error();
    if (*now) return **now;
    auto old = json::optional<std::uint8_t>(object, legacy);
    if (!old) return old.error();
    if (*old) return static_cast<T>(**old);
    return fallback;
}

// As above for a flag whose legacy form is a byte, nonzero meaning true.
inline Result<bool> currentOrLegacyFlag(const json::Json& object, std::string_view current, std::string_view legacy,
                                        bool fallback) {
    auto now = json::optional<bool>(object, current);
    if (!now) return now.error();
    if (*now) return **now;
    auto old = json::optional<std::uint8_t>(object, legacy);
    if (!old) return old.error();
    if (*old) return **old != 0;
    return fallback;
}

}  // namespace qv::filter_json
