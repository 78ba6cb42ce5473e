// SoundingNotes: the notes a wire or an output has let through and not yet
// ended, counted per channel and key. An edit that cuts the path (a removed
// wire or node, a disabled or reset node, a new destination) ends them at
// once; the note-off the upstream tool still sends later then finds nothing
// sounding and goes no further, so every note-on that passed meets exactly
// one note-off.
//
// Engine thread only (or the one thread that owns the output). Fixed size:
// passing an event never allocates.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "Quorvane/engine/MIDIEvent.h"

namespace qv {

class SoundingNotes {
public:
    // Records a message that is about to pass and answers whether it may: a
    // note-off (or note-on of velocity 0) for a key that is not sounding here
    // may not. All-notes-off, all-sound-off and the mode messages forget the
    // channel's notes, which the receiver ends itself.
    bool pass(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        // Every event on every wire comes here: the common cases first.
        if (status < 0x80 || status >= 0xC0) return true;
        const unsigned channel = status & 0x0F;
        if (status >= 0xB0) {
            if (data1 == 120 || data1 >= 123) forgetChannel(channel);
            return true;
        }
        if (status < 0xA0) {
            auto& count = counts_[channel][data1 & 0x7F];
            if (status >= 0x90 && data2 != 0) {
                if (count < 255) ++count;
                channels_ = static_cast<std::uint16_t>(channels_ | (1u << channel));
                return true;
            }
            if (count == 0) return false;
            --count;
        }
        return true;
    }
    bool pass(const MIDIEvent& event) {
        return event.size != 3 || pass(event.bytes[0], event.bytes[1], event.bytes[2]);
    }
    bool pass(std::span<const std::uint8_t> bytes) { return bytes.size() < 3 || pass(bytes[0], bytes[1], bytes[2]); }

    // Takes back a note-on that was counted but never went out.
    void forgetNoteOn(std::uint8_t channel, std::uint8_t key) {
        auto& count = counts_[channel & 0x0F][key & 0x7F];
        if (count > 0) --count;
    }

    bool isSounding(std::uint8_t channel, std::uint8_t key) const { return counts_[channel & 0x0F][key & 0x7F] > 0; }
    bool empty() const {
        for (unsigned c = 0; c < 16; ++c)
            if (channels_ & (1u << c))
                for (const auto count : counts_[c])
                    if (count) return false;
        return true;
    }

    // Forgets every sounding note and calls `end(channel, key)` once per
    // note-on that passed without its note-off. The count is cleared before
    // the calls, so what they deliver may pass through this record again.
    template <typename End>
    void endAll(End&& end) {
        const std::uint16_t channels = channels_;
        channels_ = 0;
        for (unsigned c = 0; c < 16; ++c) {
            if (!(channels & (1u << c))) continue;
            for (unsigned k = 0; k < 128; ++k) {
                const std::uint8_t count = counts_[c][k];
                if (count == 0) continue;
                counts_[c][k] = 0;
                for (std::uint8_t i = 0; i < count; ++i)
                    end(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(k));
            }
        }
    }

    // The note-off that ends a note cut off by an edit: a batch of its own.
    static MIDIEvent noteOff(std::uint8_t channel, std::uint8_t key) {
        return MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x80 | (channel & 0x0F)), key & 0x7F, 0, 3, 0, true);
    }

private:
    void forgetChannel(unsigned channel) {
        counts_[channel].fill(0);
        channels_ = static_cast<std::uint16_t>(channels_ & ~(1u << channel));
    }

    // Channels that may hold a sounding note: the cut looks only at these.
    std::uint16_t channels_ = 0;
    std::array<std::array<std::uint8_t, 128>, 16> counts_{};
};

}  // namespace qv
