// Helpers shared by the note tools: note tests, note keys, the empty event
// that stands in for a swallowed message, and the live-override box of the
// value ports.
//
// Everything here is cheap enough for the per-event path: no allocation, and
// the only lock is the override box's short snapshot copy.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/SafeConversions.h"

namespace qv::notetools {

// Note memories are indexed by channel × 128 + note. The incoming note byte is
// not checked, so the tables reach to channel 15 with a note byte of 255:
// a malformed message can never index outside them.
inline constexpr std::size_t kNoteKeyCount = 15 * 128 + 256;

inline std::size_t noteKey(std::uint8_t status, std::uint8_t note) {
    return static_cast<std::size_t>(status & 0x0F) * 128 + note;
}

// A 3-byte note-off (8n) or note-on (9n) message.
inline bool isNoteMessage(const MIDIEvent& e) {
    const auto high = e.bytes[0] & 0xF0;
    return e.size == 3 && (high == 0x80 || high == 0x90);
}
// Of a note message: 9n with a velocity above 0.
inline bool isNoteOn(const MIDIEvent& e) {
    return (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0;
}

// The empty event that takes a dropped message's place and still ends its batch.
inline MIDIEvent endOfBatch(const MIDIEvent& replaced) {
    return MIDIEvent::placeholder(replaced.timeStamp, true);
}

// A 3-byte message answering `source`: its time stamp, the given last flag.
inline MIDIEvent noteMessage(std::uint8_t status, std::uint8_t note, std::uint8_t velocity,
                             const MIDIEvent& source, bool isLast) {
    return MIDIEvent::shortMessage(status, note, velocity, 3, source.timeStamp, isLast);
}

// Saturating a − b, the companion of safe::add and safe::multiply.
inline std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

// A value in 0..127 as a note number; anything else is none.
inline std::optional<std::uint8_t> noteInRange(std::int64_t value) {
    if (value < 0 || value > 127) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

using LiveValues = std::map<std::string, double, std::less<>>;

// The live numbers received on value ports, stored exactly as they arrived.
// Writers may be on any thread; the engine reads one snapshot per event.
class LiveOverrides {
public:
    using Snapshot = AtomicReference<LiveValues>::Snapshot;

    // A number sets the port's override, none removes it.
    void set(std::optional<double> value, std::string_view portID) {
        values_.modify([&](LiveValues& map) {
            if (value)
                map.insert_or_assign(std::string(portID), *value);
            else if (auto it = map.find(portID); it != map.end())
                map.erase(it);
        });
    }
    void clear() { values_.replace(LiveValues{}); }
    Snapshot snapshot() const { return values_.snapshot(); }

    // The override of a port in a snapshot, rounded half away from zero and
    // saturated to 64 bits. NaN counts as no override, so the configured value
    // applies; ±∞ saturates.
    static std::optional<std::int64_t> rounded(const LiveValues& values, std::string_view portID) {
        auto it = values.find(portID);
        if (it == values.end()) return std::nullopt;
        return safe::roundToInt(it->second);
    }
    static std::optional<double> raw(const LiveValues& values, std::string_view portID) {
        auto it = values.find(portID);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }

private:
    AtomicReference<LiveValues> values_;
};

}  // namespace qv::notetools
