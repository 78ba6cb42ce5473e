/*
 * Moves messages from the member channels of an MPE zone to one target channel, while the master
 * and channels outside the zone pass unchanged. A note-on first records in held_ where it will go,
 * then takes the same path as other messages. A note-off looks there first and falls back to the
 * current settings only when nothing is recorded, so a settings edit between press and release
 * does not part the two.
 */
#include "Quorvane/processors/notes/MPEMergeProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/notes/MPEToolSupport.h"

namespace qv {

MPEMergeProcessor::MPEMergeProcessor() : ConfiguredProcessor(ToolType::mpeMerge) {}

// Shares held_ with process(), so the memory of held notes carries over a switch.
void MPEMergeProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    notetools::bypassThroughMemory(held_, event, chain);
}

void MPEMergeProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size < 2) return chain.emit(event);
    if (notetools::isNoteMessage(event)) {
        const auto key = notetools::noteKey(event.bytes[0], event.bytes[1]);
        if (!notetools::isNoteOn(event)) {
            if (auto press = held_.released(key)) return notetools::emitNoteOffs(*press, event, chain);
        } else {
            const auto config = configSnapshot();
            const auto layout = MPEZoneLayout::of(config->zoneType, config->memberCount);
            const int channel = event.bytes[0] & 0x0F;
            const bool merged = channel != layout.master && layout.isMember(channel);
            notetools::StartedNotes<1> press;
            // This must be the channel the code below sends to, hence the same masking to four
            // bits: a target of 18 gives 2. The key includes the input channel, so note 60 held on
            // two members makes two entries.
            press.add(merged ? safe::channelNibble(config->targetChannel) : static_cast<std::uint8_t>(channel),
                      event.bytes[1]);
            // A press still held under this key ends now, before the new note-on leaves further
            // down, or one entry would stand for two note-ons.
            held_.pressed(key, press,
                          [&](const auto& old) { notetools::emitNoteOffsNow(old, event.timeStamp, chain); });
        }
    }
    const auto config = configSnapshot();
    const auto layout = MPEZoneLayout::of(config->zoneType, config->memberCount);
    const int channel = event.bytes[0] & 0x0F;
    // System messages have no channel in the low four bits but pass unchanged either way: 0xF2
    // reads as channel 2 and, if that is a member, reaches the default case.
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
            // A bend of another length gives way to a placeholder, just like one that is not to be
            // preserved.
            if (event.size == 3 && config->preservePitchBend) return rechannelled(3);
            return chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        default:  // program change and system messages
            return chain.emit(event);
    }
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<MPEMergeProcessorConfig>& mPEMergeCodec() {
    // All five keys are required, so a record lacking one is refused.
    static const ConfigCodec<MPEMergeProcessorConfig> codec{
        configField<&MPEMergeProcessorConfig::zoneType>("zoneType").required(),
        configField<&MPEMergeProcessorConfig::memberCount>("memberCount").required(),
        configField<&MPEMergeProcessorConfig::targetChannel>("targetChannel").required(),
        configField<&MPEMergeProcessorConfig::preservePitchBend>("preservePitchBend").required(),
        configField<&MPEMergeProcessorConfig::preservePressure>("preservePressure").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> MPEMergeProcessor::encodeConfig(const MPEMergeProcessorConfig& config) const {
    return mPEMergeCodec().encode(config);
}

Result<MPEMergeProcessorConfig> MPEMergeProcessor::decodeConfig(const ConfigData& data) const {
    return mPEMergeCodec().decode(data);
}

}  // namespace qv
