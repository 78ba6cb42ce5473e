// The table from ANSI virtual key codes (the codes saved configurations
// store, by physical key position) to X keysyms.
#pragma once

#include <cstdint>
#include <optional>

namespace qv::keys {

// The keysym of the key at that position on a US layout; none for codes
// without an X equivalent (the Fn key, unassigned codes).
std::optional<std::uint32_t> keysymForKeyCode(std::uint16_t ansiKeyCode);

}  // namespace qv::keys
