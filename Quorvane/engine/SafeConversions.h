// Safe conversions for building MIDI from stored or live values.
//
// Configurations keep what a document stored; only the message built from
// them is made valid: channels are masked to their low nibble, data bytes
// limited to 0..127. Live numbers may be NaN, infinite or huge: NaN means
// "unset" (the caller falls back to its configured value), everything else
// saturates before any integer conversion, so no input is undefined.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace qv::safe {

// The low nibble of any stored channel number (0-based).
template <typename Int>
constexpr std::uint8_t channelNibble(Int channel) {
    static_assert(std::is_integral_v<Int>);
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(channel) & 0x0F);
}

// A channel-voice status byte: the kind's high nibble (0x80..0xE0) with the
// channel masked in. A kind outside the channel range is forced into it, so
// the result is always a channel message.
template <typename Int>
constexpr std::uint8_t channelStatus(std::uint8_t kind, Int channel) {
    std::uint8_t high = static_cast<std::uint8_t>(kind & 0xF0);
    if (high < 0x80 || high > 0xE0) high = 0x80;
    return static_cast<std::uint8_t>(high | channelNibble(channel));
}

// An integer limited to the 7-bit data range.
template <typename Int>
constexpr std::uint8_t dataByte(Int value) {
    static_assert(std::is_integral_v<Int>);
    if constexpr (std::is_signed_v<Int>) {
        if (value < 0) return 0;
    }
    return value > 127 ? 127 : static_cast<std::uint8_t>(value);
}

// A number limited to lo..hi; NaN gives lo.
constexpr double clamp(double value, double lo, double hi) {
    if (!(value >= lo)) return lo;  // also NaN
    return value > hi ? hi : value;
}

// Rounds half away from zero and saturates to the int64 range; NaN is none.
inline std::optional<std::int64_t> roundToInt(double value) {
    if (std::isnan(value)) return std::nullopt;
    constexpr double kMax = 9.2233720368547748e18;  // largest double below 2^63
    if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
    if (value <= -kMax) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(std::round(value));
}

// A live number as a data byte (rounded, limited to 0..127); NaN gives the fallback.
inline std::uint8_t dataByte(double value, std::uint8_t fallback) {
    auto rounded = roundToInt(value);
    return rounded ? dataByte(*rounded) : dataByte(fallback);
}

// A live number rounded into lo..hi; NaN gives the fallback.
inline std::int64_t roundInto(double value, std::int64_t lo, std::int64_t hi, std::int64_t fallback) {
    auto rounded = roundToInt(value);
    if (!rounded) return fallback;
    return *rounded < lo ? lo : (*rounded > hi ? hi : *rounded);
}

// Saturating integer arithmetic for products and sums of stored values.
inline std::int64_t add(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}
inline std::int64_t multiply(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_mul_overflow(a, b, &r))
        return ((a < 0) != (b < 0)) ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
    return r;
}

}  // namespace qv::safe
