// The judgement the message-type and channel filters share: which first bytes
// pass by channel and by the filters' own kind masks. A filter never changes
// an event; what it drops becomes an empty placeholder so that batch ends
// survive.
#pragma once

#include <cstdint>

#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/ProcessorChain.h"

namespace qv::filter_rules {

// Channel number 0 (or negative) passes every channel; 1 to 16 one channel;
// anything above matches no channel at all.
constexpr bool channelPasses(std::int64_t channelNumber, std::uint8_t status) {
    return channelNumber <= 0 || channelNumber - 1 == (status & 0x0F);
}

// Voice mask bits: 0 note off/on, 1 poly pressure, 2 control change,
// 3 program change, 4 channel pressure, 5 pitch bend.
constexpr bool voicePasses(std::uint8_t mask, std::uint8_t status) {
    const int high = status >> 4;
    const int bit = high <= 0x9 ? 0 : high - 0x9;
    return (mask >> bit) & 1;
}

// System common mask bits: 0 quarter frame, 1 song position, 2 song select,
// 3 tune request; other system bytes pass.
constexpr bool systemCommonPasses(std::uint8_t mask, std::uint8_t status) {
    switch (status) {
        case 0xF1: return mask & 0x01;
        case 0xF2: return mask & 0x02;
        case 0xF3: return mask & 0x04;
        case 0xF6: return mask & 0x08;
        default: return true;
    }
}

// Real-time mask bits: 0 clock, 1 start, 2 continue, 3 stop, 4 active
// sensing, 5 reset; the undefined 0xF9 and 0xFD always pass.
constexpr bool realTimePasses(std::uint8_t mask, std::uint8_t status) {
    switch (status) {
        case 0xF8: return mask & 0x01;
        case 0xFA: return mask & 0x02;
        case 0xFB: return mask & 0x04;
        case 0xFC: return mask & 0x08;
        case 0xFE: return mask & 0x10;
        case 0xFF: return mask & 0x20;
        default: return true;
    }
}

// Emits the event, or the placeholder that stands for it when dropped.
inline void emitJudged(const MIDIEvent& event, bool passes, ProcessorChain& chain) {
    if (passes)
        chain.emit(event);
    else
        chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast));
}

}  // namespace qv::filter_rules
