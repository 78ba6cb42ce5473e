#include "Quorvane/processors/messages/RealTimeFilterProcessor.h"

#include "Quorvane/processors/messages/FilterConfigJson.h"
#include "Quorvane/processors/messages/MessageFilterRules.h"

namespace qv {

void RealTimeFilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    filter_rules::emitJudged(event, filter_rules::realTimePasses(config->realTimeMask, event.bytes[0]), chain);
}

Result<ConfigData> RealTimeFilterProcessor::encodeConfig(const RealTimeFilterProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["realTimeMask"] = c.realTimeMask;
    return encodeConfigJson(j);
}

Result<RealTimeFilterProcessorConfig> RealTimeFilterProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto mask = filter_json::currentOrLegacy<std::uint8_t>(*j, "realTimeMask", "valRealTime", 0x3F);
    if (!mask) return mask.error();
    return RealTimeFilterProcessorConfig{*mask};
}

}  // namespace qv
