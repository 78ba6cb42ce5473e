// SoundingNotes: the notes that have passed some point (a wire, an output, a
// tool's pass-through) and not yet ended, counted per channel and key. It is
// the one record of "notes passed per key": every note-on that leaves a wire
// or an output is ended there exactly once, by its own note-off or by the
// cut an edit makes (`endAll`).
//
// A wire cannot know what reaches the synthesiser below it: a node further
// down may swallow an All Notes Off, and many synthesisers ignore it. So
// channel-mode messages forget nothing, and the real note-off that follows
// still passes. Events that carry several messages are counted message by
// message. Counts do not saturate, so every note-off of a key struck many
// times passes; a cut ends at most kCutNotesPerKey of them (see there).
//
// Engine thread only (or the one thread that owns the output). Fixed size:
// nothing here allocates, locks or logs.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Quorvane/engine/MIDIEvent.h"

namespace qv {

// The one key space of every per-key note table: channel × 128 + note. The
// note byte is masked, so a malformed message can never index outside.
inline constexpr std::size_t kNoteKeyCount = 16 * 128;
inline std::size_t noteKey(std::uint8_t status, std::uint8_t note) {
    return static_cast<std::size_t>(status & 0x0F) * 128 + (note & 0x7F);
}
inline std::size_t noteKey(const MIDIEvent& e) {
    return noteKey(e.bytes[0], e.bytes[1]);
}

// Calls `f(status, data1, data2)` for every channel message among the `n`
// bytes `at(0)`..`at(n - 1)`, in order: running status is followed, system
// exclusive and system messages are stepped over. A message cut short gets
// 0 for its missing bytes.
template <typename At, typename F>
void forEachChannelMessage(std::size_t n, At&& at, F&& f) {
    std::uint8_t running = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t b = at(i);
        if (b >= 0xF8) {  // real time: between any two bytes
            ++i;
            continue;
        }
        if (b == 0xF0) {
            while (i < n && at(i) != 0xF7) ++i;
            ++i;
            running = 0;
            continue;
        }
        if (b >= 0xF1) {
            i += b == 0xF2 ? 3 : (b == 0xF1 || b == 0xF3) ? 2 : 1;
            running = 0;
            continue;
        }
        std::uint8_t status = running;
        if (b >= 0x80) {
            status = running = b;
            ++i;
        } else if (running == 0) {
            ++i;  // a stray data byte
            continue;
        }
        const std::size_t length = (status & 0xE0) == 0xC0 ? 1 : 2;
        const std::uint8_t d1 = i < n && at(i) < 0x80 ? at(i) : 0;
        const std::uint8_t d2 = length == 2 && i + 1 < n && at(i + 1) < 0x80 ? at(i + 1) : 0;
        i += length;
        f(status, d1, d2);
    }
}
template <typename F>
void forEachChannelMessage(std::span<const std::uint8_t> bytes, F&& f) {
    forEachChannelMessage(
        bytes.size(), [&](std::size_t i) { return bytes[i]; }, f);
}
// The same for an event: its three inline bytes, then the rest.
template <typename F>
void forEachChannelMessage(const MIDIEvent& event, F&& f) {
    const std::size_t size = event.size <= 0 ? 0 : static_cast<std::size_t>(event.size);
    const std::size_t n = size <= 3 ? size : 3 + std::min(size - 3, event.extraBytes.size());
    forEachChannelMessage(
        n, [&](std::size_t i) { return i < 3 ? event.bytes[i] : event.extraBytes[i - 3]; }, f);
}

// The most note-offs a cut sends for one key. A synthesiser holds at most
// its polyphony on a key, whether it retriggers one voice, stacks a voice
// per note-on or steals; 128 voices is the ceiling of common sound modules
// and software instruments, so 128 note-offs silence the key on any of them.
// More only cost time: a drum pad's note-ons without note-offs would
// otherwise come back as one note-off per hit ever played.
inline constexpr std::uint32_t kCutNotesPerKey = 128;

class SoundingNotes {
public:
    // --- one note at a time, by key --------------------------------------------------

    void started(std::size_t key) {
        ++counts_[key];
        channels_ = static_cast<std::uint16_t>(channels_ | (1u << (key / 128)));
    }
    // A note-off of `key`: ends one of its notes and answers true, or false
    // when none sounds.
    bool ended(std::size_t key) {
        auto& count = counts_[key];
        if (count == 0) return false;
        --count;
        return true;
    }
    std::uint32_t count(std::size_t key) const { return counts_[key]; }
    bool isSounding(std::uint8_t channel, std::uint8_t note) const { return counts_[noteKey(channel, note)] > 0; }
    // Looks only at the channels that held notes; not for the per-event path.
    bool empty() const {
        for (unsigned c = 0; c < 16; ++c)
            if (channels_ & (1u << c))
                for (unsigned k = 0; k < 128; ++k)
                    if (counts_[c * 128 + k]) return false;
        return true;
    }

    // --- the wire and output rule ------------------------------------------------------

    // Records a message that is about to pass and answers whether it may: a
    // note-off (or note-on of velocity 0) for a key that is not sounding here
    // may not.
    bool pass(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        // Every event on every wire comes here: the common cases first.
        if (status < 0x80 || status >= 0xA0) return true;
        const auto key = noteKey(status, data1);
        if (status >= 0x90 && data2 != 0) {
            started(key);
            return true;
        }
        return ended(key);
    }
    // An event of several messages counts each and always passes: a note-off
    // in it that ends nothing here is harmless, and the rest must go on.
    bool pass(const MIDIEvent& event) {
        if (event.size == 3) return pass(event.bytes[0], event.bytes[1], event.bytes[2]);
        if (event.size > 3) forEachChannelMessage(event, [this](auto s, auto d1, auto d2) { (void)pass(s, d1, d2); });
        return true;
    }
    bool pass(std::span<const std::uint8_t> bytes) {
        if (bytes.size() == 3) return pass(bytes[0], bytes[1], bytes[2]);
        if (bytes.size() > 3) forEachChannelMessage(bytes, [this](auto s, auto d1, auto d2) { (void)pass(s, d1, d2); });
        return true;
    }

    // --- a tool's pass-through ---------------------------------------------------------

    // Whether `event` passes a tool set to pass it (`forward`) or not: a
    // note-off of a note it passed while set to passes too, whatever the
    // setting became, so the passed note ends.
    bool passes(const MIDIEvent& event, bool forward) {
        if (event.size != 3 || (event.bytes[0] & 0xE0) != 0x80) return forward;
        const auto key = noteKey(event.bytes[0], event.bytes[1]);
        if ((event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] != 0) {
            if (forward) started(key);
            return forward;
        }
        return ended(key) || forward;
    }

    // --- ending ------------------------------------------------------------------------

    // Takes back a note-on that was counted but never went out.
    void forgetNoteOn(std::uint8_t channel, std::uint8_t note) { (void)ended(noteKey(channel, note)); }

    // Forgets every sounding note and calls `end(channel, key)` once per
    // note-on that passed without its note-off, at most kCutNotesPerKey
    // times per key. The count is cleared before the calls, so what they
    // deliver may pass through this record again. Only the channels that
    // held notes are looked at.
    template <typename End>
    void endAll(End&& end) {
        const std::uint16_t channels = channels_;
        channels_ = 0;
        for (unsigned c = 0; c < 16; ++c) {
            if (!(channels & (1u << c))) continue;
            for (unsigned k = 0; k < 128; ++k) {
                auto& slot = counts_[c * 128 + k];
                const std::uint32_t count = std::min(slot, kCutNotesPerKey);
                if (count == 0) continue;
                slot = 0;
                for (std::uint32_t i = 0; i < count; ++i)
                    end(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(k));
            }
        }
    }
    void clear() {
        endAll([](std::uint8_t, std::uint8_t) {});
    }

    // The note-off that ends a note cut off by an edit: a batch of its own.
    static MIDIEvent noteOff(std::uint8_t channel, std::uint8_t key) {
        return MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x80 | (channel & 0x0F)), key & 0x7F, 0, 3, 0, true);
    }

private:
    // Channels that may hold a sounding note: the cut looks only at these.
    std::uint16_t channels_ = 0;
    std::array<std::uint32_t, kNoteKeyCount> counts_{};
};

}  // namespace qv
