// Graphemes: user-perceived characters (extended grapheme clusters, as ICU
// finds them) of UTF-8 text. An emoji with skin tone or ZWJ joins, a flag, or
// a letter with combining marks is one grapheme. Ill-formed UTF-8 never
// crashes: each bad byte counts as a character of its own.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace qv::text {

// The clusters in order, as views into `text`.
std::vector<std::string_view> graphemeClusters(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// The first `count` graphemes of `text` (all of it when it has fewer).
std::string_view graphemePrefix(std::string_view text, std::size_t count);

}  // namespace qv::text
