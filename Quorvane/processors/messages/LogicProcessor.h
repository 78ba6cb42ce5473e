// LogicProcessor: compares its inputs, or input A against a threshold, and
// produces one of two configured numbers.
#pragma once

#include <string_view>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ValueProducerProcessor.h"
#include "Quorvane/processors/ValueInputs.h"

namespace qv {

enum class LogicOperation {
    greaterThanThreshold,
    lessThanThreshold,
    equalsThreshold,
    aGreaterThanB,
    aLessThanB,
    aEqualsB,
    aNotEqualsB,
    inRange,
    outOfRange,
};

// The stored text of an operation.
std::string_view rawValue(LogicOperation operation);

struct LogicProcessorConfig {
    LogicOperation operation = LogicOperation::greaterThanThreshold;
    double threshold = 64;
    double trueValue = 127;
    double falseValue = 0;
    bool operator==(const LogicProcessorConfig&) const = default;
};

class LogicProcessor final : public ConfiguredProcessor<LogicProcessorConfig, ValueProducerProcessor> {
public:
    LogicProcessor() : ConfiguredProcessor(ToolType::logic) {}

    double currentValue() const override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override { return ValueInputs::ports(); }
    bool acceptsMultipleValueInputs() const override { return true; }

    // Whether the operation's test holds for inputs A, B, C and threshold t.
    static bool evaluateCondition(LogicOperation operation, double a, double b, double c, double t);

protected:
    Result<ConfigData> encodeConfig(const LogicProcessorConfig& config) const override;
    Result<LogicProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    ValueInputs inputs_;
};

}  // namespace qv
