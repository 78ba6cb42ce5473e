// Pieces shared by the clock-stepped tools (note sequencer, CC sequencer,
// bounce arp): note messages built from stored values, the flags of events
// sent while an incoming event is processed, and the channel value port.
#pragma once

#include <cstdint>
#include <span>

#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"

namespace qv::steptools {

// A note-on from stored values: channel masked, pitch limited to 0..127 and
// velocity to 1..127 (0 would read as a note-off). The caller sets the last flag.
inline MIDIEvent noteOn(std::uint8_t channel, std::uint8_t pitch, std::uint8_t velocity, std::uint64_t timeStamp) {
    const std::uint8_t v = velocity < 1 ? 1 : (velocity > 127 ? 127 : velocity);
    return MIDIEvent::shortMessage(safe::channelStatus(0x90, channel), safe::dataByte(pitch), v, 3, timeStamp, false);
}
inline MIDIEvent noteOff(std::uint8_t channel, std::uint8_t pitch, std::uint64_t timeStamp) {
    return MIDIEvent::shortMessage(safe::channelStatus(0x80, channel), safe::dataByte(pitch), 0, 3, timeStamp, false);
}

// The tool's events for an incoming event: only the last may end the batch,
// and only when the incoming message does not pass on after them.
inline void emitAfter(std::span<MIDIEvent> events, const MIDIEvent& incoming, bool forwardClock,
                      ProcessorChain& chain) {
    const bool endsBatch = incoming.isLast && !forwardClock;
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].isLast = endsBatch && i + 1 == events.size();
        chain.emit(events[i]);
    }
}

// The incoming event passes on, or, where it ended a batch, an empty event
// ends it in its place.
inline void forwardOrEnd(const MIDIEvent& event, bool forward, ProcessorChain& chain) {
    if (forward)
        chain.emit(event);
    else if (event.isLast)
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
}

// The running state and the current step for the display, where one listens.
inline void publishTransport(ProcessorChain& chain, bool running, std::int64_t step, const char* stepKey) {
    if (!chain.displayBuffer()) return;
    chain.publish(DisplayEvent::ToolDisplayUpdate{chain.nodeID(), "isRunning", running ? 1.0 : 0.0});
    chain.publish(DisplayEvent::ToolDisplayUpdate{chain.nodeID(), stepKey, static_cast<double>(step)});
}

// A 1-based channel port value: rounded half away from zero, then made
// 0-based and limited to 0..15. Only called with finite numbers.
inline std::uint8_t channelFromPort(double value) {
    const std::int64_t c = safe::add(safe::roundToInt(value).value_or(1), -1);
    return static_cast<std::uint8_t>(c < 0 ? 0 : (c > 15 ? 15 : c));
}

}  // namespace qv::steptools
