#include "Quorvane/processors/messages/SysCommonFilterProcessor.h"

#include "Quorvane/processors/messages/FilterConfigJson.h"
#include "Quorvane/processors/messages/MessageFilterRules.h"

namespace qv {

void SysCommonFilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    filter_rules::emitJudged(event, filter_rules::systemCommonPasses(config->systemCommonMask, event.bytes[0]), chain);
}

Result<ConfigData> SysCommonFilterProcessor::encodeConfig(const SysCommonFilterProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["systemCommonMask"] = c.systemCommonMask;
    return encodeConfigJson(j);
}

Result<SysCommonFilterProcessorConfig> SysCommonFilterProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto mask = filter_json::currentOrLegacy<std::uint8_t>(*j, "systemCommonMask", "valSystemCommon", 0x0F);
    if (!mask) return mask.error();
    return SysCommonFilterProcessorConfig{*mask};
}

}  // namespace qv
