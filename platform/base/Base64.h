// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks), as saved
// documents carry a node's configuration bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// None unless the text is padded to a multiple of four characters from the
// standard alphabet, with at most two '=' at the very end.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace qv
