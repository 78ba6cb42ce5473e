/*
 * Gives notes a minimum length by holding back note-offs that come too early. A note-on is stamped
 * in noteOnTimes_ and passes at once; its note-off is measured against that stamp and either
 * passes or waits on the timers for the missing time. The delayed note-off returns through the
 * chain's engine and is sent only if no reset has advanced generation_ since.
 */
#include "Quorvane/processors/notes/DurationProcessor.h"

#include "Quorvane/engine/EngineTimerHop.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

#include <limits>
#include <utility>

namespace qv {
namespace {

const ValuePort kDurationPorts[] = {{"durationMs", "Duration ms", {1.0, 5000.0}}};

}  // namespace

// A ToolTimers passed in is kept by reference and has to outlive the processor.
DurationProcessor::DurationProcessor(ToolTimers* timers)
    : ConfiguredProcessor(ToolType::durationTool), timers_(timers ? *timers : ToolTimers::shared()) {}

std::span<const ValuePort> DurationProcessor::valuePorts() const {
    return kDurationPorts;
}

void DurationProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "durationMs") storeLiveValue(liveValues_, value, portID);
}

void DurationProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (!isNoteOnEvent(event) && !isNoteOffEvent(event)) {
        chain.emit(event);
        return;
    }
    // A reference into the table, so the assignments below change the stored entry. A repeated
    // note-on overwrites the stamp, and the length is then counted from the latest press.
    auto& start = noteOnTimes_[static_cast<std::size_t>(noteKey(event))];
    if (isNoteOnEvent(event)) {
        start = clock::hostTimeNow();
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const auto live = liveValues_.snapshot();
    // A usable live value goes before the configured one. It is read at the note-off, so a change
    // made while a note sounds already applies to that note.
    const std::int64_t d = timeToolRounded(finiteLiveValue(*live, "durationMs")).value_or(config->durationMs);
    // Taking the stamp also clears it, so a second note-off for the same key finds none and passes
    // unchanged.
    const auto began = std::exchange(start, std::nullopt);
    if (!began) {
        chain.emit(event);
        return;
    }
    // Nanoseconds to milliseconds. With durationMs 200 and a release after 49.5 ms, 150.5 remain
    // and the note-off waits 150.
    const double elapsed = static_cast<double>(clock::hostTimeNow() - *began) / 1'000'000.0;
    if (elapsed >= static_cast<double>(d)) {
        chain.emit(event);
        return;
    }
    // Truncated to whole milliseconds; a length near the int64 limit does not
    // fit a double exactly, so it saturates instead of overflowing the cast.
    const double remaining = static_cast<double>(d) - elapsed;
    constexpr double kMaxMs = 9.2233720368547748e18;  // largest double below 2^63
    const auto remainingMs =
        remaining >= kMaxMs ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(remaining);
    const auto generation = generation_.current();
    // The empty last event closes the batch now, since the note-off that arrived in it leaves
    // later.
    chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
    const auto off = threeByteEvent(event.bytes[0], event.bytes[1], event.bytes[2], event.timeStamp, event.isLast);
    // The callback owns neither processor nor chain, and does nothing if either is gone or a reset
    // came in between.
    timers_.scheduleAfter(timeToolMillisToNanos(remainingMs),
                          onChainEngine(chain.weak_from_this(),
                                        [weak = weak_from_this(), generation, off, weakChain = chain.weak_from_this()] {
                                            auto self = weak.lock();
                                            if (!self || self->generation_.current() != generation) return;
                                            if (auto target = weakChain.lock()) timeToolEmitBatch(*target, off);
                                        }));
}

// Pending timers still fire, but their generation no longer matches, so their note-offs are not
// sent. Note-offs that arrive after this find no stamp and pass at once.
void DurationProcessor::reset() {
    generation_.advance();
    noteOnTimes_.fill(std::nullopt);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<DurationProcessorConfig>& durationCodec() {
    // Created on first use; encoding and decoding share it, so the key they write and read is the
    // same.
    static const ConfigCodec<DurationProcessorConfig> codec{
        configField<&DurationProcessorConfig::durationMs>("durationMs").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> DurationProcessor::encodeConfig(const DurationProcessorConfig& config) const {
    return durationCodec().encode(config);
}

Result<DurationProcessorConfig> DurationProcessor::decodeConfig(const ConfigData& data) const {
    return durationCodec().decode(data);
}

}  // namespace qv
