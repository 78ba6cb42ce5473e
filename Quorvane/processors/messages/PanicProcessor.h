// PanicProcessor: silences everything downstream with All Notes Off and a
// sustain-pedal release on all sixteen channels. A chosen controller
// reaching a threshold, the "panic" trigger port or the panel's button sends
// the burst.
#pragma once

#include <cstdint>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/processors/LockedValue.h"

namespace qv {

struct PanicProcessorConfig {
    std::int64_t triggerCC = -1;    // controller that triggers; negative: none
    std::int64_t triggerValue = 64;  // least value that triggers
    bool operator==(const PanicProcessorConfig&) const = default;
};

class PanicProcessor final : public ConfiguredProcessor<PanicProcessorConfig, GeneratorProcessor> {
public:
    static constexpr std::size_t kBurstSize = 32;

    PanicProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    void trigger(std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    std::span<const TriggerPort> triggerPorts() const override;

    // The 32 events, in order, through `chain`; any thread (they hop).
    static void sendPanic(std::uint64_t timeStamp, ProcessorChain& chain);

protected:
    Result<ConfigData> encodeConfig(const PanicProcessorConfig& config) const override;
    Result<PanicProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    LockedValue<std::optional<double>> liveTriggerCC_;
    LockedValue<std::optional<double>> liveTriggerValue_;
};

}  // namespace qv
