/*
 * Judges each message by its first byte against the configured masks, then lets the memory of
 * sounding notes correct that verdict before the message is emitted or dropped. The configuration
 * travels through one shared codec, which writes current keys and also reads the older ones.
 */
#include "Quorvane/processors/messages/FilterProcessor.h"

#include "Quorvane/processors/messages/FilterConfigJson.h"
#include "Quorvane/processors/messages/MessageFilterRules.h"

namespace qv {

void FilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // With no first byte there is nothing to judge, and an empty event may still mark the end of a
    // batch.
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    // One snapshot serves the whole decision, so a change of settings cannot mix two records.
    const auto config = configSnapshot();
    const std::uint8_t s = event.bytes[0];
    bool passes;
    // A leading data byte has no voice kind, so its low nibble alone is judged: 0x30 counts as
    // channel 1.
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
    // A note-off whose note-on passed is let through even when the masks now reject it; otherwise
    // the note would hang.
    filter_rules::emitJudged(event, passed_.passes(event, passes), chain);
}

namespace {

// Listed in record order, since the first failure is the one reported.
std::optional<Error> filterOlderKeys(const json::Json& o, FilterProcessorConfig& c) {
    return filter_json::firstFailure({
        filter_json::fromOlderKey(o, {"channelFilter", "valChannel"}, c.channelFilter),
        filter_json::fromOlderKey(o, {"voiceMessageMask", "valVoiceMessages"}, c.voiceMessageMask),
        filter_json::fromOlderKey(o, {"systemCommonMask", "valSystemCommon"}, c.systemCommonMask),
        filter_json::fromOlderKey(o, {"allowSysEx", "valSystemExclusive"}, c.allowSysEx),
        filter_json::fromOlderKey(o, {"realTimeMask", "valRealTime"}, c.realTimeMask),
    });
}

const ConfigCodec<FilterProcessorConfig>& filterCodec() {
    using C = FilterProcessorConfig;
    // Built once, on first use, and shared by every instance.
    static const ConfigCodec<C> codec{{
                                          configField<&C::channelFilter>("channelFilter"),
                                          configField<&C::voiceMessageMask>("voiceMessageMask"),
                                          configField<&C::systemCommonMask>("systemCommonMask"),
                                          configField<&C::allowSysEx>("allowSysEx"),
                                          configField<&C::realTimeMask>("realTimeMask"),
                                      },
                                      &filterOlderKeys};
    return codec;
}

}  // namespace

Result<ConfigData> FilterProcessor::encodeConfig(const FilterProcessorConfig& c) const {
    return filterCodec().encode(c);
}

Result<FilterProcessorConfig> FilterProcessor::decodeConfig(const ConfigData& data) const {
    return filterCodec().decode(data);
}

}  // namespace qv
