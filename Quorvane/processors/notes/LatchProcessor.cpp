#include "Quorvane/processors/notes/LatchProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {
constexpr std::uint8_t kAllNotesOff = 123;
}

LatchProcessor::LatchProcessor() : ConfiguredProcessor(ToolType::latch) {
    heldKeys_.reserve(notetools::kNoteKeyCount);
}

void LatchProcessor::reset() {
    for (auto key : heldKeys_) held_[key] = Held{};
    heldKeys_.clear();
}

void LatchProcessor::enabledDidChange(bool enabled) {
    if (enabled == wasEnabled_) return;
    wasEnabled_ = enabled;
    reset();
}

void LatchProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    (void)passedWhileOff_.pass(event);
    chain.emit(event);
}

void LatchProcessor::latch(std::size_t key, const MIDIEvent& noteOn) {
    Held& h = held_[key];
    if (h.position < 0) {
        h.position = static_cast<std::int16_t>(heldKeys_.size());
        heldKeys_.push_back(static_cast<std::uint16_t>(key));
    }
    h.status = noteOn.bytes[0];
    h.note = noteOn.bytes[1];
    h.velocity = noteOn.bytes[2];  // kept as latched; releases always use velocity 0
}

void LatchProcessor::unlatch(std::size_t key) {
    Held& h = held_[key];
    const auto position = static_cast<std::size_t>(h.position);
    const auto moved = heldKeys_.back();
    heldKeys_[position] = moved;
    held_[moved].position = static_cast<std::int16_t>(position);
    heldKeys_.pop_back();
    h = Held{};
}

MIDIEvent LatchProcessor::noteOffFor(const Held& held, std::uint64_t timeStamp, bool isLast) {
    return MIDIEvent::shortMessage(safe::channelStatus(0x80, held.status), held.note, 0, 3, timeStamp, isLast);
}

void LatchProcessor::releaseAll(std::uint64_t timeStamp, bool isLast, ProcessorChain& chain) {
    if (heldKeys_.empty()) {
        chain.emit(MIDIEvent::placeholder(timeStamp, true));
        return;
    }
    // Each latch is forgotten before its note-off leaves, so whatever the emit
    // causes downstream (even a path back into this node) sees no stale entry.
    while (!heldKeys_.empty()) {
        const std::uint16_t key = heldKeys_.back();
        heldKeys_.pop_back();
        const Held h = held_[key];
        held_[key] = Held{};
        chain.emit(noteOffFor(h, timeStamp, heldKeys_.empty() ? isLast : false));
    }
}

void LatchProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size != 3) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const std::uint8_t high = event.bytes[0] & 0xF0;
    const bool noteMessage = high == 0x80 || high == 0x90;
    if (noteMessage && !notetools::isNoteOn(event)) {
        // A note that passed the switched-off node was never latched: it ends.
        if (passedWhileOff_.ended(notetools::noteKey(event))) return chain.emit(event);
        chain.emit(notetools::endOfBatch(event));  // the note stays latched
        return;
    }
    if (noteMessage) {
        const std::size_t key = notetools::noteKey(event.bytes[0], event.bytes[1]);
        if (config->toggleMode && held_[key].position >= 0) {
            const Held h = held_[key];
            unlatch(key);
            chain.emit(noteOffFor(h, event.timeStamp, event.isLast));
            return;
        }
        if (config->exclusiveMode) releaseAll(event.timeStamp, false, chain);
        // Struck again without toggling: the latched note ends before it
        // sounds anew, or one latch would hold two note-ons and end one.
        if (held_[key].position >= 0) {
            const Held h = held_[key];
            unlatch(key);
            chain.emit(noteOffFor(h, event.timeStamp, false));
        }
        latch(key, event);
        chain.emit(event);
        return;
    }
    if (high == 0xB0 && event.bytes[1] == kAllNotesOff) {
        releaseAll(event.timeStamp, event.isLast, chain);
        return;
    }
    chain.emit(event);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<LatchProcessorConfig>& latchCodec() {
    static const ConfigCodec<LatchProcessorConfig> codec{
        configField<&LatchProcessorConfig::toggleMode>("toggleMode").required(),
        configField<&LatchProcessorConfig::exclusiveMode>("exclusiveMode").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> LatchProcessor::encodeConfig(const LatchProcessorConfig& config) const {
    return latchCodec().encode(config);
}

Result<LatchProcessorConfig> LatchProcessor::decodeConfig(const ConfigData& data) const {
    return latchCodec().decode(data);
}

}  // namespace qv
