// MonophonicProcessor: one sounding voice out of polyphonic input, chosen by
// note priority (last, lowest or highest held note).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/SoundingNotes.h"

namespace qv {

struct MonophonicProcessorConfig {
    std::int64_t mode = 0;  // 0 last note, 1 lowest, 2 highest; anything else acts as 0
    bool operator==(const MonophonicProcessorConfig&) const = default;
};

class MonophonicProcessor final : public ConfiguredProcessor<MonophonicProcessorConfig> {
public:
    MonophonicProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Notes pass unchanged; their note-offs pass too once the node is enabled again.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const MonophonicProcessorConfig& config) const override;
    Result<MonophonicProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // A held key: channel and note, as it came in.
    struct HeldNote {
        std::uint8_t channel = 0;
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        bool operator==(const HeldNote& o) const { return channel == o.channel && note == o.note; }
    };
    HeldNote select(std::int64_t mode) const;
    void removeNote(const HeldNote& key);

    // Held notes, oldest press first. A repeated press of a held key moves it
    // to the end: selection and release only ever see a key's latest press,
    // so the list holds each channel's notes once. The sounding voice keeps
    // its own channel, whatever channel the message that ends it came on.
    std::array<HeldNote, kNoteKeyCount> activeNotes_{};
    std::size_t activeCount_ = 0;
    std::optional<HeldNote> current_;
    // Note-ons that passed the disabled node and have not ended.
    SoundingNotes passed_;
};

}  // namespace qv
