/*
 * Reads the channel from an event's status byte, tests it against the configured mask and gives
 * the verdict to the note tracker, whose answer decides the event's fate. Encoding and decoding
 * share one codec.
 */
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/messages/MessageFilterRules.h"

namespace qv {

void ChannelFilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // The size test comes first because an empty event has no status byte to judge.
    if (event.size <= 0 || event.bytes[0] >= 0xF0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    // With mask 0x0005, status 0x92 shifts by 2 and finds bit 1, a pass; status 0x91 finds 0.
    filter_rules::emitJudged(event, passed_.passes(event, (config->channelMask >> (event.bytes[0] & 0x0F)) & 1), chain);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<ChannelFilterProcessorConfig>& channelFilterCodec() {
    static const ConfigCodec<ChannelFilterProcessorConfig> codec{
        configField<&ChannelFilterProcessorConfig::channelMask>("channelMask").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ChannelFilterProcessor::encodeConfig(const ChannelFilterProcessorConfig& config) const {
    return channelFilterCodec().encode(config);
}

Result<ChannelFilterProcessorConfig> ChannelFilterProcessor::decodeConfig(const ConfigData& data) const {
    return channelFilterCodec().decode(data);
}

}  // namespace qv
