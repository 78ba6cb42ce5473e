#include "Quorvane/processors/messages/LogicProcessor.h"

#include <cmath>
#include <string>

#include "Quorvane/processors/ConfigFieldReader.h"

namespace qv {

namespace {

struct OperationText {
    LogicOperation operation;
    std::string_view stored;
    std::string_view display;  // older documents stored the caption
};

constexpr OperationText kOperations[] = {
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
    for (const auto& entry : kOperations)
        if (entry.operation == operation) return entry.stored;
    return kOperations[0].stored;
}

bool LogicProcessor::evaluateCondition(LogicOperation operation, double a, double b, double c, double t) {
    switch (operation) {
        case LogicOperation::greaterThanThreshold: return a > t;
        case LogicOperation::lessThanThreshold: return a < t;
        case LogicOperation::equalsThreshold: return std::fabs(a - t) <= 0.5;
        case LogicOperation::aGreaterThanB: return a > b;
        case LogicOperation::aLessThanB: return a < b;
        case LogicOperation::aEqualsB: return std::fabs(a - b) <= 0.5;
        case LogicOperation::aNotEqualsB: return std::fabs(a - b) > 0.5;
        case LogicOperation::inRange: return b <= a && a <= c;
        case LogicOperation::outOfRange: return a < b || a > c;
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
    if (!inputs_.set(value, portID)) return;
    if (hasOnValueChanged()) notifyValueChanged(currentValue());
}

Result<ConfigData> LogicProcessor::encodeConfig(const LogicProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["operation"] = std::string(rawValue(c.operation));
    j["threshold"] = c.threshold;
    j["trueValue"] = c.trueValue;
    j["falseValue"] = c.falseValue;
    return encodeConfigJson(j);
}

Result<LogicProcessorConfig> LogicProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    LogicProcessorConfig c;
    ConfigFieldReader r(*j);
    std::string operation;
    r.optional(operation, "operation");
    for (const auto& entry : kOperations)
        if (operation == entry.stored || operation == entry.display) c.operation = entry.operation;
    r.optional(c.threshold, "threshold");
    r.optional(c.trueValue, "trueValue");
    r.optional(c.falseValue, "falseValue");
    return r.finish(c);
}

}  // namespace qv
