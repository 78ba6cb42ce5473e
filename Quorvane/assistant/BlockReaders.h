// Readers of split and gate block bodies in the graph text: labelled section
// lines ("low:", "high(ch: 3):", "on:", "off:") and the channels of split sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::dsl {

// The byte offset of the first colon outside parentheses whose preceding text,
// cut at its first "(" and trimmed, is "low", "high", "on" or "off".
std::optional<std::size_t> sectionHeaderColon(std::string_view line);

// Sections in the order their labels first appear; a repeated label keeps its
// place and takes the later text. Unlabelled lines continue the open section.
std::vector<std::pair<std::string, std::string>> parseSections(std::string_view body);

// "low" and "high" to the zero-based channel of their "ch" parameter.
std::map<std::string, std::int64_t> parseSplitSectionChannels(std::string_view body);

}  // namespace qv::dsl
