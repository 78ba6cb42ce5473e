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
    bool pass(std::span<const std::uint8_t> bytes) {
        if (bytes.size() < 3) return true;
        const std::uint8_t status = bytes[0];
        const std::uint8_t kind = status & 0xF0;
        const unsigned channel = status & 0x0F;
        const unsigned key = bytes[1] & 0x7F;
        if (kind == 0x90 && bytes[2] != 0) {
            auto& count = counts_[channel][key];
            if (count < 255) ++count;
            channels_ = static_cast<std::uint16_t>(channels_ | (1u << channel));
            return true;
        }
        if (kind == 0x80 || kind == 0x90) {
            auto& count = counts_[channel][key];
            if (count == 0) return false;
            --count;
            return true;
        }
        if (kind == 0xB0 && (bytes[1] == 120 || bytes[1] >= 123)) forgetChannel(channel);
        return true;
    }
    bool pass(const MIDIEvent& event) {
        if (event.size != 3) return true;
        return pass(std::span<const std::uint8_t>(event.bytes.data(), 3));
    }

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

    std::array<std::array<std::uint8_t, 128>, 16> counts_{};
    // Channels that may hold a sounding note: the cut looks only at these.
    std::uint16_t channels_ = 0;
};

}  // namespace qv
