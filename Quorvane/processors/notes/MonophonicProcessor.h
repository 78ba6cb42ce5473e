// MonophonicProcessor: one sounding voice out of polyphonic input, chosen by
// note priority (last, lowest or highest held note).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

struct MonophonicProcessorConfig {
    std::int64_t mode = 0;  // 0 last note, 1 lowest, 2 highest; anything else acts as 0
    bool operator==(const MonophonicProcessorConfig&) const = default;
};

class MonophonicProcessor final : public ConfiguredProcessor<MonophonicProcessorConfig> {
public:
    MonophonicProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const MonophonicProcessorConfig& config) const override;
    Result<MonophonicProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    struct HeldNote {
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
    };
    std::uint8_t select(std::int64_t mode) const;
    std::optional<std::uint8_t> velocityOf(std::uint8_t note) const;
    void removeNote(std::uint8_t note);

    // Held notes, oldest press first. A repeated press of a held key moves it
    // to the end: selection, velocity lookup and release only ever see a
    // key's latest press, so the list stays within 128 entries.
    std::array<HeldNote, 128> activeNotes_{};
    std::size_t activeCount_ = 0;
    std::optional<std::uint8_t> currentNote_;
};

}  // namespace qv
