// DSLText: the text rules and shared parsing operations of the graph text the
// assistant's back end writes. Text is handled as user-perceived characters:
// CR LF is one character that is neither a line feed nor white space. White
// space is the Unicode space separators and the tab. Every operation is a pure
// function, never fails and takes time linear in its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::dsl {

// One parsed parameter: a key (absent for a positional one) and its trimmed value.
struct Param {
    std::optional<std::string> key;
    std::string value;
    bool operator==(const Param&) const = default;
};

// Text without white space at either end.
std::string trim(std::string_view text);
// Unicode lower-case mapping.
std::string lowerCased(std::string_view text);
// Every backslash followed by "n" replaced by a line feed.
std::string unescapeLineFeeds(std::string_view text);

// The whole text as a finite double, in the C locale: sign, digits with
// fraction and exponent, or a hexadecimal float; no leading white space.
// Infinity and not-a-number (written or by overflow) read as no number.
std::optional<double> readNumber(std::string_view text);
// An optional "+" or "-" and one or more ASCII digits within 64 bits.
std::optional<std::int64_t> readInteger(std::string_view text);

std::vector<std::string> splitStatements(std::string_view text);
// Segments at " -> " outside all brackets, untrimmed, the last always kept.
std::vector<std::string> splitChain(std::string_view statement);
// Pieces at "," outside all brackets, trimmed, empty ones dropped.
std::vector<std::string> splitTopLevelCommas(std::string_view text);
// The byte offset of the bracket closing the one at byte offset `open` (which
// must start a character); none when the text ends first.
std::optional<std::size_t> matchingBracketIndex(std::string_view text, std::size_t open);

struct NodeExpression {
    std::string name;
    std::vector<Param> params;
    bool operator==(const NodeExpression&) const = default;
};
NodeExpression parseNodeExpression(std::string_view text);
std::vector<Param> parseParams(std::string_view text);

// (low, high) of "36..60" or "36-60"; (0, 127) when unreadable.
std::pair<double, double> parseRange(std::string_view text);
std::pair<double, double> parseDashRange(std::string_view text);

// Longest name first by character count; equal lengths keep their order.
void sortByNameLengthDescending(std::vector<std::pair<std::string, std::int64_t>>& names);

}  // namespace qv::dsl
