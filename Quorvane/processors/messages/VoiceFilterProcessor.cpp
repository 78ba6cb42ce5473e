#include "Quorvane/processors/messages/VoiceFilterProcessor.h"

#include "Quorvane/processors/messages/FilterConfigJson.h"
#include "Quorvane/processors/messages/MessageFilterRules.h"

namespace qv {

void VoiceFilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const std::uint8_t s = event.bytes[0];
    bool passes = true;
    if (s < 0x80)
        passes = filter_rules::channelPasses(config->channel, s);
    else if (s < 0xF0)
        passes = filter_rules::channelPasses(config->channel, s) &&
                 filter_rules::voicePasses(config->voiceMessageMask, s);
    else if (s == 0xF0)
        passes = config->allowSysEx;
    filter_rules::emitJudged(event, passes, chain);
}

Result<ConfigData> VoiceFilterProcessor::encodeConfig(const VoiceFilterProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["channel"] = c.channel;
    j["voiceMessageMask"] = c.voiceMessageMask;
    j["allowSysEx"] = c.allowSysEx;
    return encodeConfigJson(j);
}

Result<VoiceFilterProcessorConfig> VoiceFilterProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto channel = filter_json::currentOrLegacy<std::int64_t>(*j, "channel", "valChannel", 0);
    auto voice = filter_json::currentOrLegacy<std::uint8_t>(*j, "voiceMessageMask", "valVoiceMessages", 0x3F);
    auto sysEx = filter_json::currentOrLegacyFlag(*j, "allowSysEx", "valSystemExclusive", true);
    if (!channel) return channel.error();
    if (!voice) return voice.error();
    if (!sysEx) return sysEx.error();
    return VoiceFilterProcessorConfig{*channel, *voice, *sysEx};
}

}  // namespace qv
