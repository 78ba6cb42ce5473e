// ManipulatorProcessor: applies one of fifteen arithmetic operations to its
// inputs and configured constants and produces the result.
#pragma once

#include <string_view>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ValueProducerProcessor.h"
#include "Quorvane/processors/ValueInputs.h"

namespace qv {

enum class ManipulatorOperation {
    passthrough,
    scale,
    offset,
    invert,
    clampFixed,
    add,
    subtract,
    multiply,
    minimum,
    maximum,
    average,
    clampDynamic,
    weightedMix,
    scaleClamp,
    lerp,
};

// The stored text of an operation.
std::string_view rawValue(ManipulatorOperation operation);

struct ManipulatorProcessorConfig {
    ManipulatorOperation operation = ManipulatorOperation::passthrough;
    double scaleFactor = 1;
    double offsetValue = 0;
    double clampMin = 0;
    double clampMax = 127;
    bool operator==(const ManipulatorProcessorConfig&) const = default;
};

class ManipulatorProcessor final : public ConfiguredProcessor<ManipulatorProcessorConfig, ValueProducerProcessor> {
public:
    ManipulatorProcessor() : ConfiguredProcessor(ToolType::manipulator) {}

    double currentValue() const override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override { return ValueInputs::ports(); }
    bool acceptsMultipleValueInputs() const override { return true; }

    // The formula of a configuration applied to inputs A to D.
    static double compute(const ManipulatorProcessorConfig& config, const ValueInputs::Values& in);

protected:
    Result<ConfigData> encodeConfig(const ManipulatorProcessorConfig& config) const override;
    Result<ManipulatorProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    ValueInputs inputs_;
};

}  // namespace qv
