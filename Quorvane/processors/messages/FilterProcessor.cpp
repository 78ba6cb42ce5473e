#include "Quorvane/processors/messages/FilterProcessor.h"

#include "Quorvane/processors/messages/FilterConfigJson.h"
#include "Quorvane/processors/messages/MessageFilterRules.h"

namespace qv {

void FilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const std::uint8_t s = event.bytes[0];
    bool passes;
    if (s < 0x80)
        passes = filter_rules::channelPasses(config->channelFilter, s);
    else if (s < 0xF0)
        passes = filter_rules::channelPasses(config->channelFilter, s) &&
                 filter_rules::voicePasses(config->voiceMessageMask, s);
    else if (s == 0xF0)
        passes = config->allowSysEx;
    else
        passes = filter_rules::systemCommonPasses(config->systemCommonMask, s) &&
                 filter_rules::realTimePasses(config->realTimeMask, s);
    filter_rules::emitJudged(event, passes, chain);
}

Result<ConfigData> FilterProcessor::encodeConfig(const FilterProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["channelFilter"] = c.channelFilter;
    j["voiceMessageMask"] = c.voiceMessageMask;
    j["systemCommonMask"] = c.systemCommonMask;
    j["allowSysEx"] = c.allowSysEx;
    j["realTimeMask"] = c.realTimeMask;
    return encodeConfigJson(j);
}

Result<FilterProcessorConfig> FilterProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    using filter_json::currentOrLegacy;
    auto channel = currentOrLegacy<std::int64_t>(*j, "channelFilter", "valChannel", 0);
    auto voice = currentOrLegacy<std::uint8_t>(*j, "voiceMessageMask", "valVoiceMessages", 0x3F);
    auto common = currentOrLegacy<std::uint8_t>(*j, "systemCommonMask", "valSystemCommon", 0x0F);
    auto sysEx = filter_json::currentOrLegacyFlag(*j, "allowSysEx", "valSystemExclusive", true);
    auto realTime = currentOrLegacy<std::uint8_t>(*j, "realTimeMask", "valRealTime", 0x3F);
    if (!channel) return channel.error();
    if (!voice) return voice.error();
    if (!common) return common.error();
    if (!sysEx) return sysEx.error();
    if (!realTime) return realTime.error();
    return FilterProcessorConfig{*channel, *voice, *common, *sysEx, *realTime};
}

}  // namespace qv
