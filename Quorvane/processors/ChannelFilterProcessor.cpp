/*
 * Judges channel messages by a 16-bit mask read from one configuration snapshot per event, while
 * empty events and system messages pass straight on. The mask is also the only value stored in the
 * JSON configuration.
 */
#include "Quorvane/processors/ChannelFilterProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/processors/MessageFilterRules.h"

namespace qv {

void ChannelFilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0 || event.bytes[0] >= 0xF0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    // Status 0x92 has channel bits 2, so mask 0x0004 yields 1 and mask 0x0003 yields 0.
    filter_rules::emitJudged(event, (config->channelMask >> (event.bytes[0] & 0x0F)) & 1, chain);
}

Result<ConfigData> ChannelFilterProcessor::encodeConfig(const ChannelFilterProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["channelMask"] = c.channelMask;
    return encodeConfigJson(j);
}

Result<ChannelFilterProcessorConfig> ChannelFilterProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto mask = json::require<std::uint16_t>(*j, "channelMask");
    if (!mask) return mask.error();
    return ChannelFilterProcessorConfig{*mask};
}

}  // namespace qv
