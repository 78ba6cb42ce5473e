// RandomizerProcessor: replaces chosen data bytes of passing messages with
// random values (note and velocity of note-ons, controller values, pressure)
// and sends each note-off to the random note its note-on became.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

// Ends are stored as documents hold them (0 to 255); ends above 127 count as
// 127 when a value is drawn, so every message stays valid MIDI.
struct RandomizerProcessorConfig {
    bool randomizeNote = false;
    std::uint8_t noteMin = 0;  // note ends may come in either order
    std::uint8_t noteMax = 127;
    bool randomizeVelocity = false;
    std::uint8_t velocityMin = 1;  // velocity ends may come in either order
    std::uint8_t velocityMax = 127;
    bool randomizeCCValue = false;
    std::uint8_t ccValueMin = 0;  // ordered: a maximum below the minimum gives the minimum
    std::uint8_t ccValueMax = 127;
    bool randomizePressure = false;
    std::uint8_t pressureMin = 0;  // ordered, as the controller range
    std::uint8_t pressureMax = 127;
    bool operator==(const RandomizerProcessorConfig&) const = default;
};

class RandomizerProcessor final : public ConfiguredProcessor<RandomizerProcessorConfig> {
public:
    // The source to draw from; tests pass a seeded one.
    explicit RandomizerProcessor(RandomSource random = RandomSource());

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const RandomizerProcessorConfig& config) const override;
    Result<RandomizerProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    int drawUnordered(int a, int b);
    int drawOrdered(int lo, int hi);

    AtomicReference<LiveValueMap> liveValues_;
    RandomSource random_;
    // The note each held note-on sent, random or not, whatever randomizeNote
    // says by its note-off; a note-off ends its key's latest. Engine thread only.
    notetools::HeldInputNotes<notetools::StartedNotes<1>> held_;
};

}  // namespace qv
