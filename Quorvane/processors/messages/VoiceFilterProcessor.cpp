/*
 * Judges an event by its first byte and sends it on or drops it. The verdict from the current
 * settings goes through passed_, which remembers notes let through so that their note-offs can
 * follow them. The codec below carries the same settings to and from saved records.
 */
#include "Quorvane/processors/messages/VoiceFilterProcessor.h"

#include "Quorvane/processors/messages/FilterConfigJson.h"
#include "Quorvane/processors/messages/MessageFilterRules.h"

namespace qv {

void VoiceFilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    // One snapshot serves the whole call, so a settings change midway cannot mix two
    // configurations in one verdict.
    const auto config = configSnapshot();
    const std::uint8_t s = event.bytes[0];
    bool passes = true;
    // A first byte below 0x80 carries no voice kind, so only the channel check applies. System
    // messages above 0xF0, such as 0xF8, reach no branch and keep passes true.
    if (s < 0x80)
        passes = filter_rules::channelPasses(config->channel, s);
    else if (s < 0xF0)
        passes =
            filter_rules::channelPasses(config->channel, s) && filter_rules::voicePasses(config->voiceMessageMask, s);
    else if (s == 0xF0)
        passes = config->allowSysEx;
    filter_rules::emitJudged(event, passed_.passes(event, passes), chain);
}

namespace {

// The braced list is evaluated in full before firstFailure runs, so all three fields are tried
// even when the first fails.
std::optional<Error> voiceFilterOlderKeys(const json::Json& o, VoiceFilterProcessorConfig& c) {
    return filter_json::firstFailure({
        filter_json::fromOlderKey(o, {"channel", "valChannel"}, c.channel),
        filter_json::fromOlderKey(o, {"voiceMessageMask", "valVoiceMessages"}, c.voiceMessageMask),
        filter_json::fromOlderKey(o, {"allowSysEx", "valSystemExclusive"}, c.allowSysEx),
    });
}

const ConfigCodec<VoiceFilterProcessorConfig>& voiceFilterCodec() {
    using C = VoiceFilterProcessorConfig;
    static const ConfigCodec<C> codec{{
                                          configField<&C::channel>("channel"),
                                          configField<&C::voiceMessageMask>("voiceMessageMask"),
                                          configField<&C::allowSysEx>("allowSysEx"),
                                      },
                                      &voiceFilterOlderKeys};
    return codec;
}

}  // namespace

Result<ConfigData> VoiceFilterProcessor::encodeConfig(const VoiceFilterProcessorConfig& c) const {
    return voiceFilterCodec().encode(c);
}

Result<VoiceFilterProcessorConfig> VoiceFilterProcessor::decodeConfig(const ConfigData& data) const {
    return voiceFilterCodec().decode(data);
}

}  // namespace qv
