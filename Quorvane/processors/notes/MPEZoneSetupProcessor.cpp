/*
 * Turns the stored zone settings into a configuration burst on command and converts those settings
 * to and from saved data.
 */
#include "Quorvane/processors/notes/MPEZoneSetupProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/notes/MPEToolSupport.h"

namespace qv {

MPEZoneSetupProcessor::MPEZoneSetupProcessor() : ConfiguredProcessor(ToolType::mpeZoneSetup) {}

// The local chain pointer keeps the chain alive during the burst, and the single snapshot makes
// all three values come from one configuration. Raw values may be passed on: the layout clamps the
// member count and the emitter limits the bend range. Time stamp 0 is used because there is no
// triggering event.
void MPEZoneSetupProcessor::sendZoneConfiguration() {
    if (!isEnabled()) return;
    const auto chain = engineChain();
    if (!chain) return;
    const auto config = configSnapshot();
    emitMPEConfiguration(*chain, MPEZoneLayout::of(config->zoneType, config->memberCount), config->bendRange,
                         MPEConfigurationForm::zoneSetup, 0);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<MPEZoneSetupProcessorConfig>& mPEZoneSetupCodec() {
    // Built on the first call and then shared by encoding and decoding, so both use the same keys.
    static const ConfigCodec<MPEZoneSetupProcessorConfig> codec{
        configField<&MPEZoneSetupProcessorConfig::zoneType>("zoneType").required(),
        configField<&MPEZoneSetupProcessorConfig::memberCount>("memberCount").required(),
        configField<&MPEZoneSetupProcessorConfig::bendRange>("bendRange").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> MPEZoneSetupProcessor::encodeConfig(const MPEZoneSetupProcessorConfig& config) const {
    return mPEZoneSetupCodec().encode(config);
}

Result<MPEZoneSetupProcessorConfig> MPEZoneSetupProcessor::decodeConfig(const ConfigData& data) const {
    return mPEZoneSetupCodec().decode(data);
}

}  // namespace qv
