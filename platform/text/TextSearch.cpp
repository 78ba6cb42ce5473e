/*
 * Finds a needle by case-folding both texts to UTF-16 and comparing units, then turns the hit back
 * into a byte range of the original haystack. Folding can change lengths, so the haystack's fold
 * carries a map from units to bytes; the needle's fold needs none.
 */
#include "platform/text/TextSearch.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <vector>

namespace qv::text {
namespace {

// `text` case-folded as UTF-16, with, for each folded unit, the byte range of
// the character it came from.
struct Folded {
    icu::UnicodeString units;
    std::vector<std::size_t> sourceStart;
    std::vector<std::size_t> sourceEnd;
};

// Folds one code point at a time so that every unit keeps its source: a leading "ß" gives "ss",
// both units mapped to start 0 and end 2. Without keepMap the two vectors stay empty.
Folded fold(std::string_view text, bool keepMap) {
    Folded out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) c = 0xFFFD;  // an ill-formed sequence searches as U+FFFD
        icu::UnicodeString piece(c);
        piece.foldCase(U_FOLD_CASE_DEFAULT);
        out.units.append(piece);
        if (keepMap) {
            for (int32_t k = 0; k < piece.length(); ++k) {
                out.sourceStart.push_back(static_cast<std::size_t>(start));
                out.sourceEnd.push_back(static_cast<std::size_t>(i));
            }
        }
    }
    return out;
}

}  // namespace

std::optional<TextRange> rangeCaseInsensitive(std::string_view haystack, std::string_view needle) {
    if (needle.empty() || haystack.empty()) return std::nullopt;
    const Folded hay = fold(haystack, true);
    const Folded pin = fold(needle, false);
    const int32_t n = pin.units.length();
    for (int32_t from = 0; from + n <= hay.units.length();) {
        const int32_t at = hay.units.indexOf(pin.units, from);
        if (at < 0) break;
        const auto first = static_cast<std::size_t>(at);
        const auto last = static_cast<std::size_t>(at + n - 1);
        // A match must start and end on whole characters: "s" alone does not match inside "ß".
        const bool startsOnCharacter = first == 0 || hay.sourceStart[first - 1] != hay.sourceStart[first];
        const bool endsOnCharacter =
            last + 1 == hay.sourceStart.size() || hay.sourceStart[last + 1] != hay.sourceStart[last];
        if (startsOnCharacter && endsOnCharacter) {
            const std::size_t location = hay.sourceStart[first];
            return TextRange{location, hay.sourceEnd[last] - location};
        }
        // Steps on by one unit, not by n, so that overlapping hits are tried. In "sß", folded to
        // "sss", the needle "ss" fails at unit 0, which ends inside "ß", and matches at unit 1.
        from = at + 1;
    }
    return std::nullopt;
}

bool containsCaseInsensitive(std::string_view haystack, std::string_view needle) {
    return rangeCaseInsensitive(haystack, needle).has_value();
}

}  // namespace qv::text
