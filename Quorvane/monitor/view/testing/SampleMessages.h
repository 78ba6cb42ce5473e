// Monitor traffic for table tests, grabs and benchmarks: every message kind
// in turn (notes, controllers, program changes, bends, pressures, NRPN and
// RPN, SysEx, real-time and system common, invalid bytes, value updates),
// from three named endpoints, with rising time stamps.
#pragma once

#include <cmath>
#include <vector>

#include "Quorvane/monitor/view/MessageTableValue.h"
#include "QuorvaneCore/Messages.h"
#include "platform/clock/HostClock.h"

namespace qv::testing {

// The kind follows i % 16 and the endpoint name i % 3, so the pairing of kind and name repeats
// after 48 messages. i must not be negative, because it indexes names through the remainder.
inline MessagePtr sampleMessage(int i, clock::HostTime at) {
    static const char* const names[] = {"Keys", "Pads", "Bus 1"};
    const char* name = names[i % 3];
    // Kept within 0 to 127, the range of a MIDI data byte.
    const auto b = static_cast<std::uint8_t>(i % 128);
    switch (i % 16) {
        // The velocity starts at 40 and so is never zero, which MIDI would read as a note off.
        case 0:
            return VoiceMessage::create(at, 0x90, static_cast<std::uint8_t>(48 + i % 24),
                                        static_cast<std::uint8_t>(40 + i % 80), name);
        case 1:
            return VoiceMessage::create(at, 0x80, static_cast<std::uint8_t>(48 + i % 24), 64, name);
        case 2:
            return VoiceMessage::create(at, 0xB0, static_cast<std::uint8_t>(1 + i % 12), b, name);
        case 3:
            return VoiceMessage::create(at, 0xE1, b, static_cast<std::uint8_t>(i % 2 ? 0x50 : 0x28), name);
        case 4:
            return VoiceMessage::create(at, 0xC2, static_cast<std::uint8_t>(i % 40), 0, name);
        case 5:
            return VoiceMessage::create(at, 0xD0, b, 0, name);
        case 6:
            return VoiceMessage::create(at, 0xA0, 60, b, name);
        // All four raw entries point to one shared message. For i = 7 the numbers passed are 1007
        // and 679; the remainder keeps the latter within 14 bits.
        case 7: {
            std::vector<std::shared_ptr<const VoiceMessage>> raw(4, VoiceMessage::create(at, 0xB0, 99, 1));
            return NRPNMessage::create(1, 1000 + i, (i * 97) % 16384, raw, false, at, name);
        }
        case 8:
            return NRPNMessage::create(1, 0, 64, {}, true, at, name);
        case 9:
            return SystemExclusiveMessage::create(at, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}, true, name);
        case 10:
            return SystemRealTimeMessage::create(at, SystemRealTimeType::clock, name);
        case 11:
            return SystemRealTimeMessage::create(at, i % 2 ? SystemRealTimeType::start : SystemRealTimeType::stop,
                                                 name);
        case 12:
            return SystemCommonMessage::create(at, 0xF2, SystemCommonType::songPositionPointer, b, 1, name);
        case 13:
            return InvalidMessage::create(at, {0xF4, b}, name);
        // i = 14 gives 35.0, while i = 30 is divisible by 3 and gives NaN, so tables also meet a
        // value that is not a number.
        case 14:
            return ValueUpdateMessage::create(at, i % 3 ? 2.5 * i : std::nan(""), "LFO");
        default:
            return VoiceMessage::create(at, 0x90, static_cast<std::uint8_t>(36 + i % 12), 0);  // no endpoint name
    }
}

// `count` messages, numbered from `first`.
inline MessageList sampleMessages(int count, int first = 0) {
    // count must not be negative, since the cast in reserve would turn it into a huge size; zero
    // gives an empty list.
    MessageList out;
    out.reserve(static_cast<std::size_t>(count));
    // The clock is read once and each time is derived from the message number, so spacing is
    // exact: message 10 lies 12,500,000 host time units after start.
    const clock::HostTime start = clock::hostTimeNow();
    for (int i = first; i < first + count; ++i) {
        out.push_back(sampleMessage(i, start + static_cast<clock::HostTime>(i) * 1'250'000));
    }
    return out;
}

}  // namespace qv::testing
