/*
 * Answers questions about UTF-8 characters and changes case through ICU. The case functions
 * convert the whole text to UTF-16 and back, while the property tests decode a single code point.
 */
#include "platform/text/UnicodeProperties.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace qv::text {
namespace {

// Gives U_SENTINEL, which is negative, for an empty text; the callers' c >= 0 check turns that
// into false.
UChar32 firstCodePoint(std::string_view character) {
    if (character.empty()) return U_SENTINEL;
    int32_t at = 0;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(character.data()), at, static_cast<int32_t>(character.size()), c);
    return c < 0 ? 0xFFFD : c;
}

}  // namespace

std::string upperCasedRoot(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

// Mapping the whole text at once lets ICU look at neighbours: a capital sigma becomes "ς" at the
// end of a word and "σ" elsewhere.
std::string lowerCasedRoot(std::string_view text) {
    icu::UnicodeString s =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool isLetter(std::string_view character) {
    const UChar32 c = firstCodePoint(character);
    return c >= 0 && u_isalpha(c);
}

bool hasNumericValue(std::string_view character) {
    const UChar32 c = firstCodePoint(character);
    return c >= 0 && u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

bool isSpaceSeparatorOrTab(std::string_view character) {
    if (character == "\t" || character == " ") return true;
    int32_t at = 0;
    UChar32 c = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
    const auto length = static_cast<int32_t>(character.size());
    // A UTF-8 code point takes at most four bytes, so anything longer cannot be a single one.
    if (length == 0 || character.size() > 4) return false;
    U8_NEXT(bytes, at, length, c);
    return c >= 0 && at == length && u_charType(c) == U_SPACE_SEPARATOR;
}

}  // namespace qv::text
