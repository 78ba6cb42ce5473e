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

std::span<const std::uint8_t> AlsaEventCodec::decode(const snd_seq_event_t& event, std::vector<std::uint8_t>& buffer) {
    std::size_t capacity = 16;
    if (snd_seq_ev_is_variable(&event)) capacity = event.data.ext.len + 1;
    if (buffer.size() < capacity) buffer.resize(capacity);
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
