// AlsaEventCodec: converts between MIDI bytes and ALSA sequencer events with
// snd_midi_event. Needs no sequencer device, so it is tested everywhere.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/Result.h"

namespace qv::midi {

class AlsaEventCodec {
public:
    // `sysexChunk`: the longest system-exclusive piece one event carries.
    static Result<AlsaEventCodec> create(std::size_t sysexChunk = 4096);

    // Feeds bytes; each complete event is handed to `emit` at once (a sysex
    // event points into the codec's buffer, valid only during the call).
    // A template, so a send hands its closure over without allocating.
    template <typename Emit>
    void encode(std::span<const std::uint8_t> bytes, Emit&& emit) {
        for (std::uint8_t byte : bytes) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            if (snd_midi_event_encode_byte(encoder_.get(), byte, &ev) == 1 && ev.type != SND_SEQ_EVENT_NONE) emit(ev);
        }
    }
    // The bytes of one event, every message with its status byte; empty for
    // events that carry no MIDI (e.g. port announcements).
    std::vector<std::uint8_t> decode(const snd_seq_event_t& event);
    // As decode, into `buffer`, whose room is kept from call to call: no
    // allocation once it has grown to the events' size. Valid until the
    // buffer changes.
    std::span<const std::uint8_t> decode(const snd_seq_event_t& event, std::vector<std::uint8_t>& buffer);
    // Forgets a half-encoded message.
    void reset();

private:
    struct Deleter {
        void operator()(snd_midi_event_t* p) const { snd_midi_event_free(p); }
    };
    std::unique_ptr<snd_midi_event_t, Deleter> encoder_;
    std::unique_ptr<snd_midi_event_t, Deleter> decoder_;
};

}  // namespace qv::midi
