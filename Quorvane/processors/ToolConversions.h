// Live values of the message tools and the conversions that turn them into
// the integers a tool works with.
//
// A live value arrives on a value port and overrides the configuration field
// of the same name until the port is cleared. Value wires carry any double, so
// every reading here is total: NaN counts as unset (the configured value
// applies), infinities and huge numbers saturate before integer conversion.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/SafeConversions.h"

namespace qv {

// Port id to the last number received there. Transparent comparison, so a
// lookup by string_view on the per-event path does not allocate.
using LiveValues = std::map<std::string, double, std::less<>>;

// Stores a number under `key`, or removes the key for an absent value.
inline void storeLiveValue(AtomicReference<LiveValues>& live, std::string_view key, std::optional<double> value) {
    live.modify([&](LiveValues& values) {
        if (value) {
            values.insert_or_assign(std::string(key), *value);
        } else if (auto it = values.find(key); it != values.end()) {
            values.erase(it);
        }
    });
}

namespace live {

// The number under `key`; none when absent or NaN.
inline std::optional<double> number(const LiveValues& values, std::string_view key) {
    auto it = values.find(key);
    if (it == values.end() || std::isnan(it->second)) return std::nullopt;
    return it->second;
}

// Rounded half away from zero, saturating to int64; `fallback` when unset.
inline std::int64_t rounded(const LiveValues& values, std::string_view key, std::int64_t fallback) {
    if (auto v = number(values, key)) return *safe::roundToInt(*v);
    return fallback;
}

// Clamped into 0..top, then truncated toward zero; `fallback` when unset.
inline std::int64_t clampedByte(const LiveValues& values, std::string_view key, std::int64_t top,
                                std::int64_t fallback) {
    if (auto v = number(values, key)) return static_cast<std::int64_t>(safe::clamp(*v, 0.0, static_cast<double>(top)));
    return fallback;
}

}  // namespace live

namespace safe {

// Saturating a − b, the companion of add and multiply.
inline std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

}  // namespace safe

}  // namespace qv
