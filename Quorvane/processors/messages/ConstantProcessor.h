// ConstantProcessor: produces one fixed number for value wires; a live value
// on its "value" port (MIDI learn) overrides it until cleared.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ValueProducerProcessor.h"
#include "Quorvane/processors/ToolConversions.h"

namespace qv {

struct ConstantProcessorConfig {
    std::int64_t value = 64;
    bool operator==(const ConstantProcessorConfig&) const = default;
};

class ConstantProcessor final : public ConfiguredProcessor<ConstantProcessorConfig, ValueProducerProcessor> {
public:
    ConstantProcessor() : ConfiguredProcessor(ToolType::constant) {}

    double currentValue() const override;
    void setValue(std::optional<double> value, std::string_view portID) override;

protected:
    Result<ConfigData> encodeConfig(const ConstantProcessorConfig& config) const override;
    Result<ConstantProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    AtomicReference<LiveValues> liveValues;
};

}  // namespace qv
