/*
 * Trims both ends of a text and returns a view into the caller's bytes, so the result lives only
 * as long as they do. One function compares single bytes; the other decodes UTF-8 code points from
 * each end and stops at the first that is no space or does not decode.
 */
#include "platform/text/Trimming.h"

#include <utility>

namespace qv::text {

std::string_view trimmingSpacesAndTabs(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return text.substr(0, 0);
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

namespace {

bool isSpaceSeparatorOrTab(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point starting at `at` and its length in bytes; length 0 when the bytes there are not UTF-8.
std::pair<char32_t, std::size_t> codePointAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return {0, 0};
    // Masks off the length bits of the lead byte. For E3 80 80 the mask is 0x0F, leaving 3, and
    // two shifts by six give 0x3000.
    char32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0) != 0x80) return {0, 0};
        code = (code << 6) | (byte(at + k) & 0x3F);
    }
    return {code, length};
}

}  // namespace

std::string_view trimmingUnicodeSpacesAndTabs(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        const auto [code, length] = codePointAt(text, start);
        if (length == 0 || !isSpaceSeparatorOrTab(code)) break;
        start += length;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Back to the lead byte of the last code point.
        std::size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
        const auto [code, length] = codePointAt(text, lead);
        // The code point must fill every byte up to the end. In a space followed by a stray 0x80,
        // the space is one byte long but two remain, so both stay.
        if (length != end - lead || !isSpaceSeparatorOrTab(code)) break;
        end = lead;
    }
    return text.substr(start, end - start);
}

}  // namespace qv::text
