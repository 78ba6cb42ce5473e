/*
 * Folds the member channels of an MPE zone onto one target channel. Messages on the master channel
 * or outside the zone pass unchanged. Notes, key pressure and control changes from members move to
 * the target, while channel pressure and pitch bend move only if their flags allow it. The encode
 * and decode pair carries these settings as JSON.
 */
#include "Quorvane/processors/MPEMergeProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/MPEToolSupport.h"

namespace qv {

MPEMergeProcessor::MPEMergeProcessor() : ConfiguredProcessor(ToolType::mpeMerge) {}

void MPEMergeProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size < 2) return chain.emit(event);
    // One snapshot serves the whole call, so the zone test, the flags and the target channel
    // belong to the same configuration.
    const auto config = configSnapshot();
    const auto layout = MPEZoneLayout::of(config->zoneType, config->memberCount);
    // Status 0x93 gives channel 3 here and kind 0x90 below. A system message such as 0xF2 also
    // yields a number, 2, but even if that is a member it leaves unchanged through the default
    // case.
    const int channel = event.bytes[0] & 0x0F;
    if (channel == layout.master || !layout.isMember(channel)) return chain.emit(event);

    const std::uint8_t kind = event.bytes[0] & 0xF0;
    const auto rechannelled = [&](std::int64_t size) {
        chain.emit(MIDIEvent::shortMessage(safe::channelStatus(kind, config->targetChannel), event.bytes[1],
                                           event.bytes[2], size, event.timeStamp, event.isLast));
    };
    switch (kind) {
        case 0x80:
        case 0x90:
        case 0xA0:
        case 0xB0:
            // Malformed lengths are dropped without even a batch end.
            if (event.size == 3) rechannelled(3);
            return;
        case 0xD0:
            if (config->preservePressure) return rechannelled(2);
            return chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        case 0xE0:
            // A bend of any other length becomes a placeholder too, even when bends are preserved.
            if (event.size == 3 && config->preservePitchBend) return rechannelled(3);
            return chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        default:  // program change and system messages
            return chain.emit(event);
    }
}

Result<ConfigData> MPEMergeProcessor::encodeConfig(const MPEMergeProcessorConfig& c) const {
    json::Json j = json::Json::object();
    j["zoneType"] = c.zoneType;
    j["memberCount"] = c.memberCount;
    j["targetChannel"] = c.targetChannel;
    j["preservePitchBend"] = c.preservePitchBend;
    j["preservePressure"] = c.preservePressure;
    return encodeConfigJson(j);
}

Result<MPEMergeProcessorConfig> MPEMergeProcessor::decodeConfig(const ConfigData& data) const {
    auto j = decodeConfigJson(data);
    if (!j) return j.error();
    auto zoneType = json::require<std::int64_t>(*j, "zoneType");
    auto memberCount = json::require<std::int64_t>(*j, "memberCount");
    auto target = json::require<std::int64_t>(*j, "targetChannel");
    auto bend = json::require<bool>(*j, "preservePitchBend");
    auto pressure = json::require<bool>(*j, "preservePressure");
    // All five fields have been read by now; if several are bad, the first in this order is
    // reported.
    if (!zoneType) return zoneType.error();
    if (!memberCount) return memberCount.error();
    if (!target) return target.error();
    if (!bend) return bend.error();
    if (!pressure) return pressure.error();
    return MPEMergeProcessorConfig{*zoneType, *memberCount, *target, *bend, *pressure};
}

}  // namespace qv
