/*
 * Turns a mask with a single kind bit into a fixed text name, using the bit's position as table
 * index.
 */
#include "QuorvaneCore/MessageTypeMask.h"

#include <array>

namespace qv {

std::string_view MessageTypeMask::accessibilityID() const {
    static constexpr std::array<std::string_view, 20> kNames = {
        "noteOn", "noteOff", "aftertouch", "cc", "program", "channelPressure", "pitchWheel",
        "timeCode", "songPositionPointer", "songSelect", "tuneRequest", "clock", "start", "stop",
        "continueMsg", "activeSense", "reset", "sysex", "invalid", "valueUpdate"};
    // Exactly one bit, and one of the 20 kind bits.
    if (raw_ == 0 || (raw_ & (raw_ - 1)) != 0 || raw_ > 0x80000) return "unknown";
    // Table order must follow the bit constants: 0x8 has three trailing zeros and picks "cc".
    return kNames[static_cast<std::size_t>(__builtin_ctz(raw_))];
}

}  // namespace qv
