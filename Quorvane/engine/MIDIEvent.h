// MIDIEvent: one MIDI message travelling through a studio's processor graph.
//
// The first three bytes live inline; only the bytes after the third (a
// system exclusive, an assembled parameter event) go to `extraBytes`.
// Whether anything is on the heap follows from `size`: copying an event of
// three bytes or fewer never allocates. The record does not check that its
// bytes form valid MIDI: bytes from outside are read into events where they
// enter a studio (MIDIEventReader).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace qv {

struct MIDIEvent {
    // Status byte, first and second data byte; a position at or beyond `size` holds 0.
    std::array<std::uint8_t, 3> bytes{};
    // The bytes after the third, in order; empty when `size` is 3 or less.
    std::vector<std::uint8_t> extraBytes;
    // Number of message bytes; 0 marks an empty placeholder that carries only
    // `timeStamp` and `isLast`.
    std::int64_t size = 0;
    // Host time of the message (platform/clock ticks); 0 means "now".
    std::uint64_t timeStamp = 0;
    // Set on the last event of a delivery batch.
    bool isLast = false;

    // Takes the array over: its first three elements become the inline bytes
    // (missing ones 0), the rest `extraBytes`, without copying them again.
    static MIDIEvent fromBytes(std::vector<std::uint8_t> bytes, std::uint64_t timeStamp, bool isLast);
    // Copies a message out of a packet; allocates only beyond three bytes.
    static MIDIEvent fromBytes(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp, bool isLast);
    // A message of one to three bytes, built field by field.
    static MIDIEvent shortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::int64_t size,
                                  std::uint64_t timeStamp = 0, bool isLast = false) {
        MIDIEvent e;
        e.bytes = {status, size > 1 ? data1 : std::uint8_t{0}, size > 2 ? data2 : std::uint8_t{0}};
        e.size = size < 0 ? 0 : (size > 3 ? 3 : size);
        e.timeStamp = timeStamp;
        e.isLast = isLast;
        return e;
    }
    // The event a tool emits in place of one it drops.
    static MIDIEvent placeholder(std::uint64_t timeStamp, bool isLast) {
        MIDIEvent e;
        e.timeStamp = timeStamp;
        e.isLast = isLast;
        return e;
    }

    // The whole message as one array: empty for a placeholder.
    std::vector<std::uint8_t> allBytes() const;
    bool isPlaceholder() const { return size <= 0; }

    bool operator==(const MIDIEvent&) const = default;
};

}  // namespace qv
