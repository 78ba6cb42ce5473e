/*
 * Splits a six-byte event with this instance's marker into four control changes and emits any
 * other event unchanged. The four share the source's time stamp, and only the last takes over its
 * isLast flag, so the group ends where the source did.
 */
#include "Quorvane/processors/messages/PNDisassemblerProcessor.h"

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"

namespace qv {

void PNDisassemblerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size != 6 || event.bytes[0] != status_) {
        chain.emit(event);
        return;
    }
    // Bytes 3 to 5 of the event; a missing one reads as 0.
    auto extra = [&](std::size_t i) -> std::uint8_t { return i < event.extraBytes.size() ? event.extraBytes[i] : 0; };
    // Stored channel and values are kept to MIDI's ranges in what we build.
    const std::uint8_t s = static_cast<std::uint8_t>(0xB0 | (event.bytes[1] & 0x0F));
    auto cc = [&](std::uint8_t number, std::uint8_t value, bool isLast) {
        chain.emit(MIDIEvent::shortMessage(s, number, safe::dataByte(value), 3, event.timeStamp, isLast));
    };
    cc(paramMSBCC_, event.bytes[2], false);
    cc(paramLSBCC_, extra(0), false);
    cc(6, extra(1), false);
    cc(38, extra(2), event.isLast);
}

}  // namespace qv
