// Test helpers for tools tested through a chain whose output is recorded with
// time stamps: the recorded form, clock-family input, and the two outputs
// every clocked tool sends.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "Quorvane/engine/MIDIEvent.h"

namespace qv::testing {

struct StampedOut {
    std::vector<std::uint8_t> bytes;
    bool isLast = false;
    std::uint64_t timeStamp = 0;
    bool operator==(const StampedOut&) const = default;
};
inline void PrintTo(const StampedOut& o, std::ostream* os) {
    *os << "{";
    for (auto b : o.bytes) *os << std::hex << int(b) << " ";
    *os << std::dec << "t" << o.timeStamp << (o.isLast ? " last}" : "}");
}
inline StampedOut stamped(const MIDIEvent& e) {
    return {e.allBytes(), e.isLast, e.timeStamp};
}

// Incoming messages are stamped 5 unless a test says otherwise.
inline constexpr std::uint64_t kInStamp = 5;

// A one-byte real-time message (clock, start, continue, stop).
inline MIDIEvent realTime(std::uint8_t status, bool isLast = true, std::uint64_t t = kInStamp) {
    return MIDIEvent::shortMessage(status, 0, 0, 1, t, isLast);
}
// A clock passed on, and the empty event that ends a batch in a message's place.
inline const StampedOut kClock{{0xF8}, true, kInStamp};
inline const StampedOut kBatchEnd{{}, true, kInStamp};

}  // namespace qv::testing
