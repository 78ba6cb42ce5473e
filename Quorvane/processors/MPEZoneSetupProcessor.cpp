/*
 * Sends an MPE zone's configuration into the engine's chain when sendZoneConfiguration is called,
 * and converts the zone settings to and from JSON.
 */
#include "Quorvane/processors/MPEZoneSetupProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/MPEToolSupport.h"

namespace qv {

MPEZoneSetupProcessor::MPEZoneSetupProcessor() : ConfiguredProcessor(ToolType::mpeZoneSetup) {}

void MPEZoneSetupProcessor::sendZoneConfiguration() {
    // A request made while the tool is disabled is dropped, not kept for later.
    if (!isEnabled()) return;
    const auto chain = engineChain();
    if (!chain) return;
    const auto config = configSnapshot();
    // Zone and bend range come from the same snapshot, so the range of one configuration is not
    // sent with the zone of another.
    emitMPEConfiguration(*chain, MPEZoneLayout::of(config->zoneType, config->memberCount), config->bendRange,
                         MPEConfigurationForm::zoneSetup, 0);
}

Result<ConfigData> MPEZoneSetupProcessor::encodeConfig(const MPEZoneSetupProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["zoneType"] = c.zoneType;
    j["memberCount"] = c.memberCount;
    j["bendRange"] = c.bendRange;
    return encodeConfigJson(j);
}

Result<MPEZoneSetupProcessorConfig> MPEZoneSetupProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto zoneType = json::require<std::int64_t>(*j, "zoneType");
    auto memberCount = json::require<std::int64_t>(*j, "memberCount");
    auto bendRange = json::require<std::int64_t>(*j, "bendRange");
    if (!zoneType) return zoneType.error();
    if (!memberCount) return memberCount.error();
    if (!bendRange) return bendRange.error();
    // All three values are 64-bit integers filled by position, so a changed order would compile
    // and mix them up.
    return MPEZoneSetupProcessorConfig{*zoneType, *memberCount, *bendRange};
}

}  // namespace qv
