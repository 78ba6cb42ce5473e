/*
 * Spreads notes over the member channels of an MPE zone and sends channel-wide controls to its
 * master channel. A note-on takes a free member channel, or steals the one of the oldest voice,
 * and is recorded under its input note key; the note-off looks that record up to end on the same
 * channel. A stolen voice leaves a count behind, so its later note-off is swallowed. The active
 * and the bypassed path both release through this shared state.
 */
#include "Quorvane/processors/notes/MPEDistributorProcessor.h"

#include <algorithm>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/notes/MPEToolSupport.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

MPEDistributorProcessor::MPEDistributorProcessor() : ConfiguredProcessor(ToolType::mpeDistributor) {}

// Sends no note-offs. The slots need no clearing, since only the first voiceCount_ are read;
// clearing configSent_ lets the zone configuration go out again before the next note-on.
void MPEDistributorProcessor::reset() {
    voiceCount_ = 0;
    stolen_.fill(0);
    configSent_ = false;
    lruTick_ = 0;
}

// Ticks are compared because removeVoice() moves slots about, so the first match need not be the
// oldest.
int MPEDistributorProcessor::findVoice(int key) const {
    int found = -1;
    for (std::size_t i = 0; i < voiceCount_; ++i)
        if (voices_[i].key == key &&
            (found < 0 || voices_[i].voice.tick < voices_[static_cast<std::size_t>(found)].voice.tick))
            found = static_cast<int>(i);
    return found;
}

// If a key is pressed twice and its first voice is stolen, the first note-off becomes a
// placeholder and the second ends the voice still sounding. On false nothing was emitted, and the
// caller passes the event on.
bool MPEDistributorProcessor::release(const MIDIEvent& event, ProcessorChain& chain) {
    const int key = noteKey(event);
    // Stolen voices are older than any voice of their key still sounding.
    if (auto& stolen = stolen_[static_cast<std::size_t>(key)]; stolen > 0) {
        --stolen;
        chain.emit(MIDIEvent::placeholder(event.timeStamp, event.isLast));
        return true;
    }
    const int found = findVoice(key);
    if (found < 0) return false;
    const std::uint8_t kind = event.bytes[0] & 0xF0;
    // Read before removeVoice() overwrites the slot. The kind is kept too, so a note-on with
    // velocity 0 still leaves as one.
    const std::uint8_t channel = voices_[static_cast<std::size_t>(found)].voice.channel;
    removeVoice(static_cast<std::size_t>(found));
    chain.emit(MIDIEvent::shortMessage(static_cast<std::uint8_t>(kind | channel), event.bytes[1], event.bytes[2],
                                       event.size, event.timeStamp, event.isLast));
    return true;
}

void MPEDistributorProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    if (isNoteOffEvent(event) && release(event, chain)) return;
    chain.emit(event);
}

void MPEDistributorProcessor::removeVoice(std::size_t index) {
    // The last voice fills the gap, so the index must be below voiceCount_ and slot order means
    // nothing.
    voices_[index] = voices_[--voiceCount_];
}

void MPEDistributorProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size < 2) return chain.emit(event);
    const auto config = configSnapshot();
    const auto layout = MPEZoneLayout::of(config->zoneType, config->memberCount);
    const std::uint8_t kind = event.bytes[0] & 0xF0;
    const auto ts = event.timeStamp;

    if (isNoteOnEvent(event)) {
        if (config->autoSendConfig && !configSent_) {
            emitMPEConfiguration(chain, layout, config->bendRange, MPEConfigurationForm::distributor, ts);
            configSent_ = true;
        }
        ++lruTick_;
        const int key = noteKey(event);
        // A key pressed again while held gets a voice of its own; the earlier
        // one sounds on until its own note-off.
        int channel = -1;
        // Takes the lowest member channel no voice holds: with members 1 to 3 and voices on 1 and
        // 3, the result is 2.
        for (int c = layout.firstMember; c <= layout.lastMember() && channel < 0; ++c) {
            bool used = false;
            for (std::size_t i = 0; i < voiceCount_ && !used; ++i) used = voices_[i].voice.channel == c;
            if (!used) channel = c;
        }
        if (channel < 0) {
            if (voiceCount_ == 0) return chain.emit(event);  // no member channel and nothing to steal
            std::size_t oldest = 0;
            for (std::size_t i = 1; i < voiceCount_; ++i)
                if (voices_[i].voice.tick < voices_[oldest].voice.tick) oldest = i;
            // Copied because removeVoice() overwrites the slot. With two members held by notes A
            // and then B, a note C ends A and takes its channel; A's note-off must leave before
            // C's note-on.
            const Slot stolen = voices_[oldest];
            removeVoice(oldest);
            channel = stolen.voice.channel;
            auto& count = stolen_[static_cast<std::size_t>(stolen.key)];
            // Stops at 255, as wrapping to 0 would forget all the pending note-offs.
            count = static_cast<std::uint8_t>(std::min(count + 1, 255));
            chain.emit(threeByteEvent(safe::channelStatus(0x80, channel), static_cast<std::uint8_t>(stolen.key % 128),
                                      0, ts, false));
        }
        voices_[voiceCount_++] = {key, {static_cast<std::uint8_t>(channel), lruTick_}};
        chain.emit(
            threeByteEvent(safe::channelStatus(0x90, channel), event.bytes[1], event.bytes[2], ts, event.isLast));
        return;
    }
    if (kind == 0x80 || (kind == 0x90 && event.size == 3)) {
        if (!release(event, chain)) chain.emit(event);
        return;
    }
    // The size is kept, so a two-byte channel pressure stays two bytes on the master channel.
    if (kind == 0xB0 || kind == 0xD0 || kind == 0xE0) {
        chain.emit(MIDIEvent::shortMessage(safe::channelStatus(kind, layout.master), event.bytes[1], event.bytes[2],
                                           event.size, ts, event.isLast));
        return;
    }
    chain.emit(event);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<MPEDistributorProcessorConfig>& mPEDistributorCodec() {
    // Built once on first use and shared by encoding and decoding. A record lacking one of these
    // keys is refused.
    static const ConfigCodec<MPEDistributorProcessorConfig> codec{
        configField<&MPEDistributorProcessorConfig::zoneType>("zoneType").required(),
        configField<&MPEDistributorProcessorConfig::memberCount>("memberCount").required(),
        configField<&MPEDistributorProcessorConfig::bendRange>("bendRange").required(),
        configField<&MPEDistributorProcessorConfig::autoSendConfig>("autoSendConfig").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> MPEDistributorProcessor::encodeConfig(const MPEDistributorProcessorConfig& config) const {
    return mPEDistributorCodec().encode(config);
}

Result<MPEDistributorProcessorConfig> MPEDistributorProcessor::decodeConfig(const ConfigData& data) const {
    return mPEDistributorCodec().decode(data);
}

}  // namespace qv
