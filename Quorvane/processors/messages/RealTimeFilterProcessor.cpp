/*
 * Judges each event by its first byte against the mask in the current configuration and leaves the
 * emitting to the shared filter rules. An event without bytes is emitted before that judgement.
 */
#include "Quorvane/processors/messages/RealTimeFilterProcessor.h"

#include "Quorvane/processors/messages/FilterConfigJson.h"
#include "Quorvane/processors/messages/MessageFilterRules.h"

namespace qv {

void RealTimeFilterProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // There is no status byte to judge here. Such events do occur: the assemblers put one out for
    // each controller they hold.
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    filter_rules::emitJudged(event, filter_rules::realTimePasses(config->realTimeMask, event.bytes[0]), chain);
}

namespace {

// Works on the parsed record and offers two names for the mask, realTimeMask and valRealTime; a
// failure is returned as the error.
std::optional<Error> realTimeFilterOlderKeys(const json::Json& o, RealTimeFilterProcessorConfig& c) {
    return filter_json::firstFailure({
        filter_json::fromOlderKey(o, {"realTimeMask", "valRealTime"}, c.realTimeMask),
    });
}

const ConfigCodec<RealTimeFilterProcessorConfig>& realTimeFilterCodec() {
    using C = RealTimeFilterProcessorConfig;
    // The key is not marked required, unlike those of the panic codec.
    static const ConfigCodec<C> codec{{
                                          configField<&C::realTimeMask>("realTimeMask"),
                                      },
                                      &realTimeFilterOlderKeys};
    return codec;
}

}  // namespace

Result<ConfigData> RealTimeFilterProcessor::encodeConfig(const RealTimeFilterProcessorConfig& c) const {
    return realTimeFilterCodec().encode(c);
}

Result<RealTimeFilterProcessorConfig> RealTimeFilterProcessor::decodeConfig(const ConfigData& data) const {
    return realTimeFilterCodec().decode(data);
}

}  // namespace qv
