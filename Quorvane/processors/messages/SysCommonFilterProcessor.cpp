/*
 * Judges each message by its first byte against a mask of permitted system common kinds and leaves
 * emitting or dropping it to the shared filter rules. The mask comes from the configuration, whose
 * codec also accepts an older key name.
 */
#include "Quorvane/processors/messages/SysCommonFilterProcessor.h"

#include "Quorvane/processors/messages/FilterConfigJson.h"
#include "Quorvane/processors/messages/MessageFilterRules.h"

namespace qv {

void SysCommonFilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // An empty message has no status byte to judge, so it passes before bytes[0] is read.
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    filter_rules::emitJudged(event, filter_rules::systemCommonPasses(config->systemCommonMask, event.bytes[0]), chain);
}

namespace {

// The mask may also come under valSystemCommon; a failure in reading it is returned as the error.
std::optional<Error> sysCommonFilterOlderKeys(const json::Json& o, SysCommonFilterProcessorConfig& c) {
    return filter_json::firstFailure({
        filter_json::fromOlderKey(o, {"systemCommonMask", "valSystemCommon"}, c.systemCommonMask),
    });
}

const ConfigCodec<SysCommonFilterProcessorConfig>& sysCommonFilterCodec() {
    using C = SysCommonFilterProcessorConfig;
    static const ConfigCodec<C> codec{{
                                          configField<&C::systemCommonMask>("systemCommonMask"),
                                      },
                                      &sysCommonFilterOlderKeys};
    return codec;
}

}  // namespace

Result<ConfigData> SysCommonFilterProcessor::encodeConfig(const SysCommonFilterProcessorConfig& c) const {
    return sysCommonFilterCodec().encode(c);
}

Result<SysCommonFilterProcessorConfig> SysCommonFilterProcessor::decodeConfig(const ConfigData& data) const {
    return sysCommonFilterCodec().decode(data);
}

}  // namespace qv
