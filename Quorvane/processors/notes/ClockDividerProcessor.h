// ClockDividerProcessor: passes one timing clock (0xF8) in every N, so that
// downstream tools run at 1/N of the tempo. It can hold back the transport
// messages and restart its count on start and continue. No timers.
#pragma once

#include <cstdint>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/LockedValue.h"

namespace qv {

struct ClockDividerProcessorConfig {
    std::int64_t division = 2;     // one clock in this many passes; used within 1..32
    std::int64_t phaseOffset = 0;  // which clock of each group passes; used within 0..division-1
    bool forwardTransport = true;  // start, continue and stop pass on
    bool resetOnStart = true;      // start and continue restart the count
    bool operator==(const ClockDividerProcessorConfig&) const = default;
};

class ClockDividerProcessor final : public ConfiguredProcessor<ClockDividerProcessorConfig> {
public:
    ClockDividerProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;

    // The division and phase in force, after the live override and limits.
    std::int64_t effectiveDivision(const ClockDividerProcessorConfig& config) const;
    static std::int64_t effectivePhase(const ClockDividerProcessorConfig& config, std::int64_t division);

protected:
    Result<ConfigData> encodeConfig(const ClockDividerProcessorConfig& config) const override;
    Result<ClockDividerProcessorConfig> decodeConfig(const ConfigData& data) const override;
    // A new configuration starts counting afresh.
    void didImportConfig() override { counter_.set(0); }

private:
    LockedValue<std::int64_t> counter_;
    LockedValue<std::optional<double>> liveDivision_;
};

}  // namespace qv
