/*
 * Maps raw bytes and MIDI status bytes to particle kinds, and prints display texts.
 */
#include "Quorvane/engine/DisplayEvent.h"

#include <ostream>

namespace qv {

std::optional<DisplayEvent::ParticleKind> DisplayEvent::particleKindFromRawValue(std::uint8_t raw) {
    // The bound relies on system staying the last enumerator.
    if (raw > static_cast<std::uint8_t>(ParticleKind::system)) return std::nullopt;
    return static_cast<ParticleKind>(raw);
}

DisplayEvent::ParticleKind DisplayEvent::particleKindFromStatusByte(std::uint8_t status) {
    // The high nibble selects a channel message on any channel: 0x93 gives 0x9, a note-on.
    switch (status >> 4) {
        case 0x8:
            return ParticleKind::noteOff;
        case 0x9:
            return ParticleKind::noteOn;
        case 0xA:
            return ParticleKind::aftertouch;
        case 0xB:
            return ParticleKind::cc;
        case 0xC:
            return ParticleKind::programChange;
        case 0xD:
            return ParticleKind::aftertouch;
        case 0xE:
            return ParticleKind::pitchBend;
        default:
            break;
    }
    // Reached by 0xF0 to 0xFF and by bytes below 0x80; only 0xF8 is the clock.
    return status == 0xF8 ? ParticleKind::clock : ParticleKind::system;
}

std::ostream& operator<<(std::ostream& os, const DisplayText& text) {
    return os << text.view();
}

}  // namespace qv
