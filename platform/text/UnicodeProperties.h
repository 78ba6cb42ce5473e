// UnicodeProperties: character properties and case mapping of UTF-8 text, by
// ICU. A grapheme's properties are those of its first code point (its base),
// so "é" written as e + combining accent is a letter. Ill-formed UTF-8 never
// crashes: a bad sequence reads as U+FFFD, which is neither letter nor number.
#pragma once

#include <string>
#include <string_view>

namespace qv::text {

// Upper case by the default (root-locale) full case mapping: "ß" becomes "SS".
std::string upperCasedRoot(std::string_view text);
// Lower case by the default (root-locale) full case mapping: "İ" becomes "i̇".
std::string lowerCasedRoot(std::string_view text);

// Whether the first code point of `character` has the Unicode letter property
// (general category L*), in any script.
bool isLetter(std::string_view character);
// Whether the first code point of `character` has a Unicode numeric value:
// decimal digits of every script, superscripts, fractions, Roman numerals.
bool hasNumericValue(std::string_view character);
// Whether `character` is one code point that is a tab or a space separator
// (general category Zs: the space, no-break space, the em and en spaces, ...).
// Line breaks are not, and neither is a space carrying a combining mark.
bool isSpaceSeparatorOrTab(std::string_view character);

}  // namespace qv::text
