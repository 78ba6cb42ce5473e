/*
 * Turns parameter text into integers, channels, bytes, notes and lists, and finds positional
 * parameters. Functions returning an optional report rejected input as none, and the "Or" variants
 * put the caller's fallback in its place. Range ends arrive as doubles and pass through
 * integerPart before they are clamped or returned.
 */
#include "Quorvane/assistant/ParamReadings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "Quorvane/assistant/ParamForms.h"

namespace qv::dsl {

std::int64_t integerOr(std::string_view value, std::int64_t fallback) {
    return readInteger(value).value_or(fallback);
}

double decimalOr(std::string_view value, double fallback) {
    return readNumber(value).value_or(fallback);
}

bool truthWord(std::string_view value) {
    return value == "true";
}

std::optional<std::int64_t> readChannel(std::string_view value) {
    const auto n = readInteger(value);
    if (!n || *n == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    // "1" gives 0 and "16" gives 15, while "0" and "-3" both give 0.
    return std::max<std::int64_t>(0, *n - 1);
}

// The fallback is returned as it is, so it must already be zero-based.
std::int64_t channelOr(std::string_view value, std::int64_t fallback) {
    return readChannel(value).value_or(fallback);
}

std::int64_t byteOf(std::int64_t value) {
    return std::clamp<std::int64_t>(value, 0, 255);
}

std::optional<std::int64_t> integerPart(double value) {
    // NaN would make both comparisons below false and reach the cast, which is undefined for it.
    if (!std::isfinite(value)) return std::nullopt;
    const double truncated = std::trunc(value);
    // -2^63 is exact in a double and fits; 2^63 does not.
    if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0) return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

// 300.9 gives 255 and -0.5 gives 0; the fallback is not clamped.
std::int64_t rangeByteOr(double value, std::int64_t fallback) {
    const auto integer = integerPart(value);
    return integer ? byteOf(*integer) : fallback;
}

std::int64_t rangeIntegerOr(double value, std::int64_t fallback) {
    return integerPart(value).value_or(fallback);
}

std::optional<std::int64_t> parseNoteNumber(std::string_view text) {
    const std::string value = trim(text);
    std::vector<std::pair<std::string, std::int64_t>> names;
    for (const auto& [name, pitch] : noteNameTable) names.emplace_back(std::string(name), pitch);
    sortByNameLengthDescending(names);
    for (const auto& [name, pitch] : names) {
        if (!value.starts_with(name)) continue;
        const auto octave = readInteger(std::string_view(value).substr(name.size()));
        // A name can match as a mere prefix: "C" in "C#4" leaves "#4", which is no octave, so the
        // search goes on.
        if (!octave) continue;
        std::int64_t note = 0;
        // The note is (octave + 1) * 12 + pitch, so "A#3" is 4 * 12 + 10 = 58.
        if (__builtin_add_overflow(*octave, 1, &note) || __builtin_mul_overflow(note, 12, &note) ||
            __builtin_add_overflow(note, pitch, &note))
            return std::nullopt;
        return note;
    }
    return readInteger(value);
}

std::vector<std::int64_t> parseIntList(std::string_view text) {
    std::string_view inner = text;
    while (!inner.empty() && (inner.front() == '[' || inner.front() == ']')) inner.remove_prefix(1);
    while (!inner.empty() && (inner.back() == '[' || inner.back() == ']')) inner.remove_suffix(1);
    std::vector<std::int64_t> out;
    std::size_t start = 0;
    while (true) {
        const auto comma = inner.find(',', start);
        // After the last comma the count is huge and substr stops at the end of the text. Pieces
        // that are no integer are dropped, so "1,x,3" gives two numbers.
        if (const auto n = readInteger(trim(inner.substr(start, comma - start)))) out.push_back(*n);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

// For "ch: 1, 5" index 1 finds the 5 and index 0 gives null, whereas nthPositional finds it at 0.
// The pointer refers into the list and holds only while the list is unchanged.
const Param* positionalAt(const std::vector<Param>& params, std::size_t k) {
    return k < params.size() && !params[k].key ? &params[k] : nullptr;
}

const Param* firstPositional(const std::vector<Param>& params) {
    return nthPositional(params, 0);
}

const Param* nthPositional(const std::vector<Param>& params, std::size_t n) {
    for (const auto& p : params) {
        if (p.key) continue;
        if (n == 0) return &p;
        --n;
    }
    return nullptr;
}

std::optional<std::pair<std::string, std::string>> arrowPair(std::string_view value) {
    const auto arrow = value.find("->");
    if (arrow == std::string_view::npos) return std::nullopt;
    const auto rest = value.substr(arrow + 2);
    // "a->b->c" is rejected, while "->b" passes with an empty first piece.
    if (rest.find("->") != std::string_view::npos) return std::nullopt;
    return std::pair{trim(value.substr(0, arrow)), trim(rest)};
}

}  // namespace qv::dsl
