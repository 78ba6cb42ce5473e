/*
 * Moves each three-byte note-on to a channel picked from a pool and passes everything but note
 * messages unchanged. The pick comes either from a running index or from use stamps per pool
 * place, and both start again when the settings differ from those of the previous note message.
 * The chosen channel is filed in held_ under the incoming channel and note, where the note-off
 * finds it; that memory outlives changed settings and is emptied by reset.
 */
#include "Quorvane/processors/notes/RoundRobinProcessor.h"

#include <algorithm>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const std::array<ValuePort, 1> kRoundRobinPorts{ValuePort{"poolSize", "Pool Size", {2.0, 16.0}}};

}  // namespace

RoundRobinProcessor::RoundRobinProcessor() : ConfiguredProcessor(ToolType::roundRobin) {}

std::span<const ValuePort> RoundRobinProcessor::valuePorts() const {
    return kRoundRobinPorts;
}

void RoundRobinProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "poolSize") storeLiveValue(liveValues_, value, portID);
}

// Keeps the live pool size. lastSignature_ can stay too, as the counters it guards are already at
// their start.
void RoundRobinProcessor::reset() {
    nextIndex_ = 0;
    held_.clear();
    lruCounter_.fill(0);
    useCount_ = 0;
}

void RoundRobinProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    notetools::bypassThroughMemory(held_, event, chain);
}

void RoundRobinProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    const std::uint8_t kind = event.bytes[0] & 0xF0;
    if (event.size != 3 || (kind != 0x80 && kind != 0x90)) return chain.emit(event);
    const auto config = configSnapshot();
    const auto live = finiteLiveValue(*liveValues_.snapshot(), "poolSize");
    const auto rounded = live ? safe::roundToInt(*live) : std::nullopt;

    // Compares the settings before they are limited: going from a live 20 to a live 40 restarts
    // the rotation although both act as 16.
    const Signature signature{config->poolSize, config->startChannel, config->allocationMode, rounded.value_or(-1)};
    // Also runs for note-offs, and for the first note message, when no signature is stored yet.
    // held_ is left alone so that notes already routed can still end.
    if (signature != lastSignature_) {
        nextIndex_ = 0;
        lruCounter_.fill(0);
        useCount_ = 0;
        lastSignature_ = signature;
    }
    // Stored pools outside 1..16 have no meaning (a pool of 0 divides by
    // zero); the live value follows its port's range.
    const std::int64_t pool =
        rounded ? std::clamp<std::int64_t>(*rounded, 2, 16) : std::clamp<std::int64_t>(config->poolSize, 1, 16);
    // From 1-based to 0-based. A stored start may be the smallest 64-bit integer, where a plain
    // subtraction would overflow.
    const std::int64_t start = safe::add(config->startChannel, -1);
    const auto key = notetools::noteKey(event.bytes[0], event.bytes[1]);
    if (!isNoteOnEvent(event)) {
        // With one key pressed several times, the oldest press ends first.
        if (auto press = held_.released(key)) return notetools::emitNoteOffs(*press, event, chain);
        return chain.emit(event);
    }
    {
        std::int64_t index = 0;
        if (config->allocationMode == 0) {
            // With a pool of 4 the index runs 0, 1, 2, 3, 0. Note-offs do not advance it.
            index = static_cast<std::int64_t>(nextIndex_ % static_cast<std::uint64_t>(pool));
            ++nextIndex_;
        } else {
            // The strict comparison gives ties to the lowest index, so unused places, all stamped
            // 0, are taken in order. With a pool of 3 the first notes leave stamps 1, 2, 3 and the
            // fourth returns to index 0. Whether a place still has a sounding note plays no part.
            for (std::int64_t i = 1; i < pool; ++i)
                if (lruCounter_[static_cast<std::size_t>(i)] < lruCounter_[static_cast<std::size_t>(index)]) index = i;
            // Counted up before storing, so a used place has at least 1 and ranks behind any
            // unused one.
            lruCounter_[static_cast<std::size_t>(index)] = ++useCount_;
        }
        // Masking to four bits is the modulo 16 that also wraps channels below 1.
        const std::uint8_t channel = safe::channelNibble(safe::add(start, index));
        notetools::StartedNotes<1> press;
        press.add(channel, event.bytes[1]);
        // Runs before the note-on is sent, so note-offs for a press the memory hands back come
        // first.
        held_.pressed(key, press, [&](const auto& old) { notetools::emitNoteOffsNow(old, event.timeStamp, chain); });
        chain.emit(threeByteEvent(static_cast<std::uint8_t>(0x90 | channel), event.bytes[1], event.bytes[2],
                                  event.timeStamp, event.isLast));
        return;
    }
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<RoundRobinProcessorConfig>& roundRobinCodec() {
    // All three keys are required: a record without allocationMode is refused rather than read as
    // rotation.
    static const ConfigCodec<RoundRobinProcessorConfig> codec{
        configField<&RoundRobinProcessorConfig::poolSize>("poolSize").required(),
        configField<&RoundRobinProcessorConfig::startChannel>("startChannel").required(),
        configField<&RoundRobinProcessorConfig::allocationMode>("allocationMode").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> RoundRobinProcessor::encodeConfig(const RoundRobinProcessorConfig& config) const {
    return roundRobinCodec().encode(config);
}

Result<RoundRobinProcessorConfig> RoundRobinProcessor::decodeConfig(const ConfigData& data) const {
    return roundRobinCodec().decode(data);
}

}  // namespace qv
