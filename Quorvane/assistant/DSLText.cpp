/*
 * Cuts graph text into statements, chain segments, comma pieces and node expressions, and reads
 * numbers and ranges out of them. The bracket-aware scans first turn the text into grapheme
 * clusters, which are views into the caller's bytes, compare whole clusters, and get byte
 * positions back from the views' pointers. parseNodeExpression finds its closing bracket through
 * matchingBracketIndex and hands the inside to parseParams, which relies on splitTopLevelCommas.
 * The one lasting piece of state is the cached C locale used for reading doubles.
 */
#include "Quorvane/assistant/DSLText.h"

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "platform/text/Graphemes.h"
#include "platform/text/UnicodeProperties.h"

namespace qv::dsl {
namespace {

using Chars = std::vector<std::string_view>;

bool isWhite(std::string_view c) {
    return text::isSpaceSeparatorOrTab(c);
}

// Pointer subtraction, so `part` must view the same buffer as `whole`; a view into a copy of the
// text would give a meaningless offset.
std::size_t offsetOf(std::string_view whole, std::string_view part) {
    return static_cast<std::size_t>(part.data() - whole.data());
}

// The bytes of clusters [from, to) of `chars`, which views `whole`.
std::string_view span(std::string_view whole, const Chars& chars, std::size_t from, std::size_t to) {
    // An empty range still yields a view placed inside `whole`, at cluster `from` or at the end.
    // The size check matters because `from` may equal chars.size().
    if (from >= to) return whole.substr(from < chars.size() ? offsetOf(whole, chars[from]) : whole.size(), 0);
    const auto begin = offsetOf(whole, chars[from]);
    // A cluster can take several bytes, so the end is the last cluster's start plus its own
    // length.
    const auto end = offsetOf(whole, chars[to - 1]) + chars[to - 1].size();
    return whole.substr(begin, end - begin);
}

// Returns a view, valid only while the caller's buffer lives. Text made up of white space alone
// lets `first` run up to `last`, which gives an empty view.
std::string_view trimmedView(std::string_view text) {
    const Chars chars = text::graphemeClusters(text);
    std::size_t first = 0;
    std::size_t last = chars.size();
    while (first < last && isWhite(chars[first])) ++first;
    while (last > first && isWhite(chars[last - 1])) --last;
    return span(text, chars, first, last);
}

// The three bracket kinds share one running count, so callers track nesting depth and do not check
// that a closer fits its opener.
int bracketStep(std::string_view c) {
    if (c == "(" || c == "[" || c == "{") return 1;
    if (c == ")" || c == "]" || c == "}") return -1;
    return 0;
}

// Whether the clusters from `at` on spell `pattern` (one cluster per character).
bool startsAt(const Chars& chars, std::size_t at, std::string_view pattern) {
    // The subtraction is unsigned: `at` must not exceed chars.size(), or the remaining length
    // would wrap to a huge number.
    if (chars.size() - at < pattern.size()) return false;
    for (std::size_t k = 0; k < pattern.size(); ++k) {
        // Each pattern byte is compared with a whole cluster, so the pattern must be ASCII. A
        // comma or arrow carrying a combining mark is a different cluster and does not match.
        if (chars[at + k] != pattern.substr(k, 1)) return false;
    }
    return true;
}

// Pieces at every occurrence of an ASCII separator, matched character-wise.
std::vector<std::string_view> splitAtAll(std::string_view text, std::string_view separator) {
    // Empty pieces are kept, so n separators give n + 1 pieces: "..60" becomes "" and "60".
    const Chars chars = text::graphemeClusters(text);
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < chars.size()) {
        if (startsAt(chars, i, separator)) {
            pieces.push_back(span(text, chars, start, i));
            i += separator.size();
            start = i;
        } else {
            ++i;
        }
    }
    pieces.push_back(span(text, chars, start, chars.size()));
    return pieces;
}

bool containsChar(const Chars& chars, std::string_view c) {
    return std::find(chars.begin(), chars.end(), c) != chars.end();
}

locale_t cLocale() {
    // Created on the first call and kept for the life of the process. Passing it explicitly keeps
    // a process locale with a decimal comma from changing how numbers read.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string trim(std::string_view text) {
    return std::string(trimmedView(text));
}

std::string lowerCased(std::string_view text) {
    return text::lowerCasedRoot(text);
}

std::string unescapeLineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // One pass from the left, with no special case for a doubled backslash: in two backslashes
        // and an "n", the first is copied and the second joins the "n" to make a line feed. A
        // backslash at the very end is copied as it is.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<double> readNumber(std::string_view text) {
    // Without this check empty text would read as 0, because strtod stops at the start, which is
    // also the end of an empty copy.
    if (text.empty()) return std::nullopt;
    const unsigned char first = static_cast<unsigned char>(text.front());
    // strtod skips leading white space by itself, so it has to be refused beforehand. The range
    // from tab to carriage return covers the other five characters it skips.
    if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
    const std::string copy(text);  // strtod needs the terminating NUL
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale());
    // Anything left unread refuses the text. That covers trailing characters such as "1 " and an
    // embedded NUL, where strtod stops before copy.size().
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    // strtod accepts "inf" and "nan" and turns an overflow such as "1e400" into infinity; all
    // three end here.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::int64_t> readInteger(std::string_view text) {
    std::string_view digits = text;
    // Only one sign is taken off, so "+-5" leaves "-5" and fails the digit check.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // from_chars takes "-" but not "+": read the sign-less digits' text with the minus kept.
    std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    // After the digit check only the range can fail, as with 9223372036854775808. The minus is
    // read together with the digits, which is why the lowest 64-bit value, whose magnitude has no
    // positive counterpart, still fits.
    const auto [ptr, ec] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    if (ec != std::errc() || ptr != parsed.data() + parsed.size()) return std::nullopt;
    return value;
}

std::vector<std::string> splitStatements(std::string_view text) {
    const Chars chars = text::graphemeClusters(text);
    std::vector<std::string> statements;
    // Only braces count here. A line feed inside parentheses or square brackets still ends the
    // statement.
    int depth = 0;
    std::size_t start = 0;
    // Reads `start` by reference, so the caller moves `start` only after the call. Blank lines
    // trim to nothing and are dropped.
    auto end = [&](std::size_t to) {
        auto statement = trim(span(text, chars, start, to));
        if (!statement.empty()) statements.push_back(std::move(statement));
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const auto c = chars[i];
        if (c == "{") {
            ++depth;
        } else if (c == "}") {
            // With a negative depth, no later line feed at the outer level would be seen as a
            // statement end.
            depth = std::max(0, depth - 1);
        } else if (c == "\n" && depth == 0) {
            end(i);
            start = i + 1;
        }
    }
    // Covers the last statement without a closing line feed. After an unclosed "{" it holds all
    // the remaining text.
    end(chars.size());
    return statements;
}

std::vector<std::string> splitChain(std::string_view statement) {
    const Chars chars = text::graphemeClusters(statement);
    std::vector<std::string> segments;
    long depth = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < chars.size()) {
        // The depth must be exactly zero and is not clamped: after a stray ")" it stays at -1, and
        // later arrows do not split unless an opener brings it back.
        if (depth == 0 && startsAt(chars, i, " -> ")) {
            segments.emplace_back(span(statement, chars, start, i));
            // Steps over the four clusters of " -> ". Since the trailing space is consumed, "a ->
            // -> b" gives "a" and "-> b".
            i += 4;
            start = i;
            continue;
        }
        depth += bracketStep(chars[i]);
        ++i;
    }
    segments.emplace_back(span(statement, chars, start, chars.size()));
    return segments;
}

std::vector<std::string> splitTopLevelCommas(std::string_view text) {
    const Chars chars = text::graphemeClusters(text);
    std::vector<std::string> pieces;
    long depth = 0;
    std::size_t start = 0;
    auto end = [&](std::size_t to) {
        auto piece = trim(span(text, chars, start, to));
        if (!piece.empty()) pieces.push_back(std::move(piece));
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Commas inside brackets stay in their piece, which keeps a value such as
        // "$counter(0,127)" whole. As in splitChain, a stray closer leaves the depth below zero
        // and stops the splitting.
        if (depth == 0 && chars[i] == ",") {
            end(i);
            start = i + 1;
            continue;
        }
        depth += bracketStep(chars[i]);
    }
    end(chars.size());
    return pieces;
}

std::optional<std::size_t> matchingBracketIndex(std::string_view text, std::size_t open) {
    if (open >= text.size()) return std::nullopt;
    const Chars chars = text::graphemeClusters(text);
    std::size_t i = 0;
    while (i < chars.size() && offsetOf(text, chars[i]) < open) ++i;
    // `open` fell inside a cluster or past the last cluster's start, so no character begins there.
    if (i == chars.size() || offsetOf(text, chars[i]) != open) return std::nullopt;
    const std::string_view opener = chars[i];
    // Anything other than "(" or "[" is paired with "}", so the caller must pass the offset of a
    // real opening bracket.
    const std::string_view closer = opener == "(" ? ")" : opener == "[" ? "]" : "}";
    long count = 0;
    // Starts on the opener itself, which brings the count to 1 before a closer can lower it. Other
    // bracket kinds are ignored: from offset 1 in "f(a[1)]" the match is offset 5.
    for (; i < chars.size(); ++i) {
        if (chars[i] == opener) {
            ++count;
        } else if (chars[i] == closer) {
            if (--count == 0) return offsetOf(text, chars[i]);
        }
    }
    return std::nullopt;
}

NodeExpression parseNodeExpression(std::string_view text) {
    const Chars chars = text::graphemeClusters(text);
    // The name ends at the first "(". Text after the matching closer is dropped, and an unclosed
    // bracket leaves the parameters empty.
    const auto paren = std::find(chars.begin(), chars.end(), std::string_view("("));
    if (paren == chars.end()) return {trim(text), {}};
    const std::size_t openAt = offsetOf(text, *paren);
    NodeExpression expression{trim(text.substr(0, openAt)), {}};
    if (const auto close = matchingBracketIndex(text, openAt)) {
        // Both offsets are bytes and both brackets are one byte long. In "delay(100)" they are 5
        // and 9, so 9 - 5 - 1 = 3 bytes are passed on.
        expression.params = parseParams(text.substr(openAt + 1, *close - openAt - 1));
    }
    return expression;
}

std::vector<Param> parseParams(std::string_view text) {
    std::vector<Param> params;
    for (const auto& piece : splitTopLevelCommas(text)) {
        const Chars chars = text::graphemeClusters(piece);
        // Only the first colon separates key from value, so later colons stay in the value.
        const auto colon = std::find(chars.begin(), chars.end(), std::string_view(":"));
        if (colon == chars.end()) {
            params.push_back({std::nullopt, piece});
            continue;
        }
        const std::string_view whole(piece);
        const std::size_t colonAt = offsetOf(whole, *colon);
        std::string key = trim(whole.substr(0, colonAt));
        const Chars keyChars = text::graphemeClusters(key);
        // A colon may belong to an expression such as "$vel > 64 ? 1 : 0". A space in the would-be
        // key or a leading "$" marks that case, and the whole piece stays positional.
        if (containsChar(keyChars, " ") || (!keyChars.empty() && keyChars.front() == "$")) {
            params.push_back({std::nullopt, piece});
        } else {
            // An empty key, as in ": 5", is stored as a present but empty string, which differs
            // from the absent key of a positional value.
            params.push_back({std::move(key), trim(whole.substr(colonAt + colon->size()))});
        }
    }
    return params;
}

std::pair<double, double> parseRange(std::string_view text) {
    const auto pieces = splitAtAll(text, "..");
    // A single piece means there was no "..".
    if (pieces.size() < 2) return parseDashRange(text);
    // Each side is trimmed and falls back by itself, so "36.." gives (36, 127). Pieces after the
    // second are ignored, and low is not checked against high.
    const double low = readNumber(trimmedView(pieces[0])).value_or(0.0);
    const double high = readNumber(trimmedView(pieces[1])).value_or(127.0);
    return {low, high};
}

std::pair<double, double> parseDashRange(std::string_view text) {
    const Chars chars = text::graphemeClusters(text);
    // Tries dashes from the right until both sides read as numbers, since a dash can also be a
    // sign. In "-24--12" the dash at index 4 leaves "-24-", which is unreadable; index 3 gives -24
    // and -12. Index 0 is not tried, because nothing would stand before it.
    for (std::size_t i = chars.size(); i-- > 1;) {
        if (chars[i] != "-") continue;
        // The sides are not trimmed, so the spaces in "36 - 60" make both unreadable and the
        // default applies.
        const auto low = readNumber(span(text, chars, 0, i));
        const auto high = readNumber(span(text, chars, i + 1, chars.size()));
        if (low && high) return {*low, *high};
    }
    return {0.0, 127.0};
}

void sortByNameLengthDescending(std::vector<std::pair<std::string, std::int64_t>>& names) {
    // Trying the names in the sorted order meets "C#" before its own beginning "C". The counts are
    // taken again for each comparison.
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
        return text::graphemeCount(a.first) > text::graphemeCount(b.first);
    });
}

}  // namespace qv::dsl
