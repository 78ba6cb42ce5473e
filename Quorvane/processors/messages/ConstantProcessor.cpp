/*
 * Answers each request for its value with the live value if there is one, otherwise with the
 * configured constant. Nothing is cached, so a new configuration shows at the next read.
 */
#include "Quorvane/processors/messages/ConstantProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

double ConstantProcessor::currentValue() const {
    // NaN counts as no live value: the configured constant applies.
    if (auto v = live::number(*liveValues.snapshot(), "value")) return *v;
    return static_cast<double>(configSnapshot()->value);
}

void ConstantProcessor::setValue(std::optional<double> value, std::string_view portID) {
    // Other ports are ignored entirely, without a notification.
    if (portID != "value") return;
    storeLiveValue(liveValues, portID, value);
    // Reads the value back instead of passing on the argument, so clearing the live value
    // announces the configured constant.
    notifyValueChanged(currentValue());
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<ConstantProcessorConfig>& constantCodec() {
    static const ConfigCodec<ConstantProcessorConfig> codec{
        configField<&ConstantProcessorConfig::value>("value").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ConstantProcessor::encodeConfig(const ConstantProcessorConfig& config) const {
    return constantCodec().encode(config);
}

Result<ConstantProcessorConfig> ConstantProcessor::decodeConfig(const ConfigData& data) const {
    return constantCodec().decode(data);
}

}  // namespace qv
