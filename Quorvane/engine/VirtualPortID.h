// The text form of a virtual port's unique ID: a signed 32-bit decimal
// number, one optional leading sign, digits only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The number, or none for empty text, any other character or overflow.
std::optional<std::int32_t> parseVirtualPortID(std::string_view text);
// The key under which a virtual input is registered: decimal, "-" for
// negative numbers, never "+".
std::string virtualPortKey(std::int32_t uniqueID);

}  // namespace qv
