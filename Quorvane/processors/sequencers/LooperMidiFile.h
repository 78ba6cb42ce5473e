// The looper's loop as a Standard MIDI File: a format-0, one-track file at 24
// ticks per quarter note. The writer produces what the looper saves with its
// configuration; the reader takes the first track of any such file (or one
// the user imports) back into a loop. Neither keeps state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qv {

// One recorded note of a loop.
struct ProcessorNoteEvent {
    std::uint32_t tick = 0;      // start tick
    std::uint8_t note = 0;       //
    std::uint8_t velocity = 0;   //
    std::uint8_t channel = 0;    // 0 to 15
    std::uint16_t duration = 1;  // in ticks, at least 1
    bool operator==(const ProcessorNoteEvent&) const = default;
};

// One recorded message other than a note (controllers, pressure, programs, bends).
struct ProcessorRawEvent {
    std::uint32_t tick = 0;
    std::uint8_t b0 = 0;  // status byte with its channel
    std::uint8_t b1 = 0;
    std::uint8_t b2 = 0;    // 0 for a two-byte message
    std::int64_t size = 3;  // 2 or 3
    bool operator==(const ProcessorRawEvent&) const = default;
};

namespace ProcessorLooperMIDIFile {

// What `read` gives back.
struct Loop {
    std::vector<ProcessorNoteEvent> events;
    std::vector<ProcessorRawEvent> rawEvents;
    std::uint32_t lengthInTicks = 0;
    bool operator==(const Loop&) const = default;
};

// A variable-length quantity read from a byte string.
struct VarLen {
    std::uint32_t value = 0;
    std::size_t length = 0;  // bytes used, 0 to 4
    bool operator==(const VarLen&) const = default;
};

// The file bytes of a loop. Never fails. Raw events whose b0 is not a
// channel status (0x80 to 0xEF) are left out; a raw event is written with the
// length its status has.
std::vector<std::uint8_t> write(std::span<const ProcessorNoteEvent> events,
                                std::span<const ProcessorRawEvent> rawEvents, std::uint32_t lengthInTicks);
// The loop of the file's first track, or none when the bytes are not such a
// file. Never reads outside `data`; every status byte in the result is a
// channel message and every data byte is below 0x80.
std::optional<Loop> read(std::span<const std::uint8_t> data);

// 7-bit groups, most significant first, the top bit set on all but the last.
void writeVarLen(std::uint32_t value, std::vector<std::uint8_t>& out);
// At most four bytes from `position`; stops at the end of `bytes`.
VarLen readVarLen(std::span<const std::uint8_t> bytes, std::size_t position);

}  // namespace ProcessorLooperMIDIFile
}  // namespace qv
