// TextSearch: case-insensitive search in UTF-8 text, by Unicode full case
// folding ("STRASSE" finds "Straße", "ΣΊΣΥΦΟΣ" finds "σίσυφος"). A match
// always covers whole characters of the searched text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::text {

// A byte range of the searched text.
struct TextRange {
    std::size_t location = 0;
    std::size_t length = 0;
    bool operator==(const TextRange&) const = default;
};

// The first case-insensitive occurrence of `needle` in `haystack`. An empty
// needle is found nowhere, as the system's search does.
std::optional<TextRange> rangeCaseInsensitive(std::string_view haystack, std::string_view needle);
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);

}  // namespace qv::text
