// MicroTunerProcessor: detunes notes by pitch class, sending a pitch bend on
// the note's channel before each note-on whose pitch class has an offset.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

struct MicroTunerProcessorConfig {
    // Cent offset per pitch class, C first. A missing entry counts as 0;
    // entries past the twelfth are kept but never used.
    std::vector<std::int64_t> tuningCents = std::vector<std::int64_t>(12, 0);
    // Receiving synthesiser's bend range in semitones; below 1 counts as 1.
    std::int64_t bendRange = 2;
    bool operator==(const MicroTunerProcessorConfig&) const = default;
};

class MicroTunerProcessor final : public ConfiguredProcessor<MicroTunerProcessorConfig> {
public:
    MicroTunerProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Only "bendRange"; a value that is not finite counts as none.
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

    // The 14-bit bend for an offset in cents over a range in semitones (at least 1).
    static int bendValue(double cents, double rangeSemitones);

protected:
    Result<ConfigData> encodeConfig(const MicroTunerProcessorConfig& config) const override;
    Result<MicroTunerProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    AtomicReference<LiveValueMap> liveValues_;
};

}  // namespace qv
