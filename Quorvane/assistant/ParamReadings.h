// ParamReadings: the readings every graph-text parameter compiler shares
// (integer, decimal, truth word, channel, byte, range ends, note numbers,
// integer lists) and the rules that pick positional parameters. A value that
// a reading rejects gives none, and the caller stores its default; nothing
// here overflows, whatever number the text holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Quorvane/assistant/DSLText.h"

namespace qv::dsl {

std::int64_t integerOr(std::string_view value, std::int64_t fallback);
double decimalOr(std::string_view value, double fallback);
// Exactly "true".
bool truthWord(std::string_view value);
// A one-based channel as the zero-based max(0, n - 1); none for a value that
// is no integer, or the lowest integer, where n - 1 cannot be formed.
std::optional<std::int64_t> readChannel(std::string_view value);
std::int64_t channelOr(std::string_view value, std::int64_t fallback);
// An integer clamped into 0..255.
std::int64_t byteOf(std::int64_t value);
// A decimal truncated toward zero; none when it is not finite or leaves int64.
std::optional<std::int64_t> integerPart(double value);
// The byte of a range end's integer part; the fallback when there is none.
std::int64_t rangeByteOr(double value, std::int64_t fallback);
std::int64_t rangeIntegerOr(double value, std::int64_t fallback);

// "C4" 60, "C-1" 0, "A#3" 58, "60" 60; "c4", "Cb4" and octaves whose note
// number leaves int64 none.
std::optional<std::int64_t> parseNoteNumber(std::string_view text);
// "[0, 4, 7]" and "0,4,7": the pieces that are integers, in order.
std::vector<std::int64_t> parseIntList(std::string_view text);

// The parameter at index k of the whole list when it is positional.
const Param* positionalAt(const std::vector<Param>& params, std::size_t k);
// The first positional parameter anywhere in the list.
const Param* firstPositional(const std::vector<Param>& params);
// The n-th positional parameter (0 is the first), named ones not counted.
const Param* nthPositional(const std::vector<Param>& params, std::size_t n);
// The two trimmed pieces of "a->b"; none for any other number of pieces.
std::optional<std::pair<std::string, std::string>> arrowPair(std::string_view value);

}  // namespace qv::dsl
