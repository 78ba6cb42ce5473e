// Byte data that carries a tool's configuration as JSON, and the live display
// values a node's saved configuration may fold in.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qv {

using ConfigData = std::vector<std::uint8_t>;

// The last number received for each display key of a node, as the canvas keeps them.
using LiveDisplayValues = std::map<std::string, double, std::less<>>;

}  // namespace qv
