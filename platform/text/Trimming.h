// Trimming: strips spaces and tabs from both ends of a text. Line breaks are
// content here (a chat message may start or end with one) and stay.
#pragma once

#include <string_view>

namespace qv::text {

std::string_view trimmingSpacesAndTabs(std::string_view text);
// The same for every Unicode space separator (no-break, ideographic, thin and
// the other general category Zs spaces) plus tab; malformed UTF-8 at an end stays.
std::string_view trimmingUnicodeSpacesAndTabs(std::string_view text);

}  // namespace qv::text
