/*
 * Supplies a number: the live value last stored for the "value" port or, when there is none, the
 * configured constant. The configuration travels as a JSON object whose one key must be there as
 * an integer when it is read back.
 */
#include "Quorvane/processors/ConstantProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"

namespace qv {

double ConstantProcessor::currentValue() const {
    // NaN counts as no live value: the configured constant applies.
    if (auto v = live::number(*liveValues.snapshot(), "value")) return *v;
    return static_cast<double>(configSnapshot()->value);
}

void ConstantProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID != "value") return;
    storeLiveValue(liveValues, portID, value);
    // Runs after the store, because currentValue() reads the live values back.
    notifyValueChanged(currentValue());
}

Result<ConfigData> ConstantProcessor::encodeConfig(const ConstantProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["value"] = c.value;
    return encodeConfigJson(j);
}

Result<ConstantProcessorConfig> ConstantProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto value = json::require<std::int64_t>(*j, "value");
    if (!value) return value.error();
    return ConstantProcessorConfig{*value};
}

}  // namespace qv
