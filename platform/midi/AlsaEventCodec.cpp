#include "platform/midi/AlsaEventCodec.h"

#include <string>

namespace qv::midi {

Result<AlsaEventCodec> AlsaEventCodec::create(std::size_t sysexChunk) {
    snd_midi_event_t* enc = nullptr;
    snd_midi_event_t* dec = nullptr;
    if (int err = snd_midi_event_new(sysexChunk, &enc); err < 0)
        return Error{std::string("cannot create MIDI event encoder: ") + snd_strerror(err), err};
    AlsaEventCodec codec;
    codec.encoder_.reset(enc);
    if (int err = snd_midi_event_new(sysexChunk, &dec); err < 0)
        return Error{std::string("cannot create MIDI event decoder: ") + snd_strerror(err), err};
    codec.decoder_.reset(dec);
    // Every decoded message carries its status byte: readers need not track running status.
    snd_midi_event_no_status(codec.decoder_.get(), 1);
    return codec;
}

std::vector<std::uint8_t> AlsaEventCodec::decode(const snd_seq_event_t& event) {
    std::vector<std::uint8_t> buffer;
    const auto bytes = decode(event, buffer);
    return {bytes.begin(), bytes.end()};
}

namespace {

// A channel message's bytes, as the library's decoder writes them with a
// status byte each time; 0 for any other event. The library looks the type up
// in its tables for every event: a monitor reads thousands of these a second.
std::size_t channelMessage(const snd_seq_event_t& ev, std::uint8_t* out) {
    const auto status = [&](unsigned kind) { return static_cast<std::uint8_t>(kind | (ev.data.note.channel & 0x0f)); };
    const auto low = [](long value) { return static_cast<std::uint8_t>(value & 0x7f); };
    switch (ev.type) {
        case SND_SEQ_EVENT_NOTEOFF:
        case SND_SEQ_EVENT_NOTEON:
        case SND_SEQ_EVENT_KEYPRESS:
            out[0] = status(ev.type == SND_SEQ_EVENT_NOTEOFF ? 0x80 : ev.type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0xa0);
            out[1] = low(ev.data.note.note);
            out[2] = low(ev.data.note.velocity);
            return 3;
        case SND_SEQ_EVENT_CONTROLLER:
            out[0] = status(0xb0);
            out[1] = low(ev.data.control.param);
            out[2] = low(ev.data.control.value);
            return 3;
        case SND_SEQ_EVENT_PGMCHANGE:
        case SND_SEQ_EVENT_CHANPRESS:
            out[0] = status(ev.type == SND_SEQ_EVENT_PGMCHANGE ? 0xc0 : 0xd0);
            out[1] = low(ev.data.control.value);
            return 2;
        case SND_SEQ_EVENT_PITCHBEND: {
            const long value = ev.data.control.value + 8192L;
            out[0] = status(0xe0);
            out[1] = low(value);
            out[2] = low(value >> 7);
            return 3;
        }
        default:
            return 0;
    }
}

}  // namespace

std::span<const std::uint8_t> AlsaEventCodec::decode(const snd_seq_event_t& event, std::vector<std::uint8_t>& buffer) {
    std::size_t capacity = 16;
    if (snd_seq_ev_is_variable(&event)) capacity = event.data.ext.len + 1;
    if (buffer.size() < capacity) buffer.resize(capacity);
    // The decoder keeps no state across channel messages: it writes every status byte.
    if (const std::size_t n = channelMessage(event, buffer.data())) return {buffer.data(), n};
    snd_seq_event_t copy = event;
    const long n = snd_midi_event_decode(decoder_.get(), buffer.data(), static_cast<long>(capacity), &copy);
    if (n <= 0) return {};
    return {buffer.data(), static_cast<std::size_t>(n)};
}

void AlsaEventCodec::reset() {
    snd_midi_event_reset_encode(encoder_.get());
    snd_midi_event_reset_decode(decoder_.get());
}

}  // namespace qv::midi
