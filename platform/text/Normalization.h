// Normalization: canonical composition (NFC) of UTF-8 text, as ICU makes it,
// so that text a keyboard composed and text a program sent decomposed ("é" as
// one character or as "e" and a combining accent) compare as the same.
// Ill-formed UTF-8 never crashes: each bad byte becomes U+FFFD, so callers
// that must keep such texts apart ask `isWellFormedUtf8` first.
#pragma once

#include <string>
#include <string_view>

namespace qv::text {

// `text` in NFC. ASCII text (most endpoint names) comes back as it is, at no cost.
std::string nfc(std::string_view text);

// Whether `text` is well-formed UTF-8 (no stray, overlong or surrogate bytes).
bool isWellFormedUtf8(std::string_view text);

}  // namespace qv::text
