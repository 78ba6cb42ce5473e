// Trimming: strips spaces and tabs from both ends of a text. Line breaks are
// content here (a chat message may start or end with one) and stay.
#pragma once

#include <string_view>

namespace qv::text {

std::string_view trimmingSpacesAndTabs(std::string_view text);

}  // namespace qv::text
