// The filters' older keys: each held a byte where the record now keeps a
// flag or a wider number. The current key wins; an older key is read only
// when the current one is absent or null. Include only from .cpp files: it
// pulls in the JSON library.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>

#include "Quorvane/processors/ConfigCodec.h"

namespace qv::filter_json {

struct OlderKey {
    std::string_view current;
    std::string_view older;
};

// Fills `member` from the older byte key when the current key is absent or
// null; a flag reads nonzero as true. A value there that is not a byte fails.
template <typename T>
std::optional<Error> fromOlderKey(const json::Json& object, OlderKey keys, T& member) {
    if (auto it = object.find(keys.current); it != object.end() && !it->is_null()) return std::nullopt;
    auto older = json::optional<std::uint8_t>(object, keys.older);
    if (!older) return older.error();
    if (*older) member = static_cast<T>(**older);
    return std::nullopt;
}

// The first failure of the older keys, in the order the record lists them.
inline std::optional<Error> firstFailure(std::initializer_list<std::optional<Error>> results) {
    for (const auto& result : results)
        if (result) return result;
    return std::nullopt;
}

}  // namespace qv::filter_json
