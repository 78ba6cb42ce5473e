/*
 * Works out a yes-or-no test on the input values and yields one of two configured numbers. A new
 * input is stored first, and a listener, if there is one, is then given the freshly computed
 * result. Nothing is cached: each reading takes the current configuration and inputs. The table of
 * operation names serves both `rawValue` and the stored configuration.
 */
#include "Quorvane/processors/messages/LogicProcessor.h"

#include <cmath>
#include <string>

#include "Quorvane/processors/ConfigFieldKinds.h"

namespace qv {

namespace {

struct LogicOperationText {
    LogicOperation value;
    std::string_view text;
    std::string_view olderText;  // older documents stored the caption
};

// Each operation needs a row here. `rawValue` falls back to the first row, so an operation without
// one would be given the text of `greaterThanThreshold`.
constexpr LogicOperationText kLogicOperations[] = {
    {LogicOperation::greaterThanThreshold, "greaterThanThreshold", "A > Threshold"},
    {LogicOperation::lessThanThreshold, "lessThanThreshold", "A < Threshold"},
    {LogicOperation::equalsThreshold, "equalsThreshold", "A = Threshold"},
    {LogicOperation::aGreaterThanB, "aGreaterThanB", "A > B"},
    {LogicOperation::aLessThanB, "aLessThanB", "A < B"},
    {LogicOperation::aEqualsB, "aEqualsB", "A = B"},
    {LogicOperation::aNotEqualsB, "aNotEqualsB", "A \u2260 B"},
    {LogicOperation::inRange, "inRange", "B \u2264 A \u2264 C"},
    {LogicOperation::outOfRange, "outOfRange", "A < B or A > C"},
};

}  // namespace

std::string_view rawValue(LogicOperation operation) {
    for (const auto& entry : kLogicOperations)
        if (entry.value == operation) return entry.text;
    return kLogicOperations[0].text;
}

bool LogicProcessor::evaluateCondition(LogicOperation operation, double a, double b, double c, double t) {
    switch (operation) {
        case LogicOperation::greaterThanThreshold:
            return a > t;
        case LogicOperation::lessThanThreshold:
            return a < t;
        case LogicOperation::equalsThreshold:
            // Equality allows half a unit either way: with a threshold of 64, 64.5 still counts
            // and 64.6 does not. `aNotEqualsB` below is the exact opposite of `aEqualsB` for
            // ordinary numbers.
            return std::fabs(a - t) <= 0.5;
        case LogicOperation::aGreaterThanB:
            return a > b;
        case LogicOperation::aLessThanB:
            return a < b;
        case LogicOperation::aEqualsB:
            return std::fabs(a - b) <= 0.5;
        case LogicOperation::aNotEqualsB:
            return std::fabs(a - b) > 0.5;
        case LogicOperation::inRange:
            // Both bounds count as inside. The bounds are not swapped when B is above C: with B =
            // 100 and C = 20 no A is in range, and any ordinary A is out of range.
            return b <= a && a <= c;
        case LogicOperation::outOfRange:
            return a < b || a > c;
    }
    return false;
}

double LogicProcessor::currentValue() const {
    const auto config = configSnapshot();
    const auto in = inputs_.values();
    return evaluateCondition(config->operation, in.a, in.b, in.c, config->threshold) ? config->trueValue
                                                                                     : config->falseValue;
}

void LogicProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // The inputs report whether the value was taken up; on false no listener is called.
    if (!inputs_.set(value, portID)) return;
    // The listener check comes first, which spares the calculation when nobody would receive it.
    if (hasOnValueChanged()) notifyValueChanged(currentValue());
}

namespace {

const ConfigCodec<LogicProcessorConfig>& logicCodec() {
    using C = LogicProcessorConfig;
    // Built once on first use; encoding and decoding share it, so a field added here takes part in
    // both.
    static const ConfigCodec<C> codec{
        textConfigField<&C::operation, kLogicOperations>("operation"),
        configField<&C::threshold>("threshold"),
        configField<&C::trueValue>("trueValue"),
        configField<&C::falseValue>("falseValue"),
    };
    return codec;
}

}  // namespace

Result<ConfigData> LogicProcessor::encodeConfig(const LogicProcessorConfig& c) const {
    return logicCodec().encode(c);
}

Result<LogicProcessorConfig> LogicProcessor::decodeConfig(const ConfigData& data) const {
    return logicCodec().decode(data);
}

}  // namespace qv
