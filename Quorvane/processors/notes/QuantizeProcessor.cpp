/*
 * Delays note-ons until a grid line, which it finds by counting the timing clocks that pass
 * through. A note-on goes into one of two buckets: the current one leaves at the coming line, the
 * next one a full step later. Each line empties the current bucket and swaps the two. A note-off
 * joins its waiting note-on, so the pair leaves together, and a placeholder takes the place of
 * each message held back. Start, continue and stop send out whatever waits before they pass on
 * themselves.
 */
#include "Quorvane/processors/notes/QuantizeProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const ValuePort kQuantizePorts[] = {{"strength", "Strength", {0.0, 127.0}}};
// Indexed by grid row; at 24 clocks a quarter note, the 12 ticks of row 1 are an eighth.
constexpr std::int64_t kGridTicks[] = {24, 12, 6, 3, 8, 18};
constexpr std::size_t kQuantizeReserved = 256;

}  // namespace

// Both buckets get their room up front, so holding a note allocates only once a bucket outgrows
// it.
QuantizeProcessor::QuantizeProcessor() : ConfiguredProcessor(ToolType::quantize) {
    currentBucket_.reserve(kQuantizeReserved);
    nextBucket_.reserve(kQuantizeReserved);
}

std::int64_t QuantizeProcessor::gridTicks(std::int64_t gridIndex) {
    // A negative row has no grid step; the first row is the safe reading.
    if (gridIndex < 0) gridIndex = 0;
    if (gridIndex > 5) gridIndex = 5;
    return kGridTicks[gridIndex];
}

std::span<const ValuePort> QuantizeProcessor::valuePorts() const {
    return kQuantizePorts;
}

void QuantizeProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "strength") storeLiveValue(liveValues_, value, portID);
}

void QuantizeProcessor::release(std::vector<PendingNote>& bucket, ProcessorChain& chain) {
    for (const auto& n : bucket) {
        // Sent with the last flag off, because the event that triggered the release is emitted
        // afterwards and closes the batch.
        chain.emit(threeByteEvent(n.status, n.note, n.velocity, n.timeStamp, false));
        if (n.noteOff) chain.emit(*n.noteOff);
    }
    bucket.clear();
}

void QuantizeProcessor::flush(ProcessorChain& chain) {
    release(currentBucket_, chain);
    release(nextBucket_, chain);
}

// Clocks are not counted here and no bucket is released, so notes held earlier keep waiting. Their
// note-offs must still be caught, or they would leave ahead of the note-ons.
void QuantizeProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    if (isNoteOffEvent(event) && holdNoteOff(event)) return chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
    chain.emit(event);
}

void QuantizeProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const std::uint8_t status = event.bytes[0];
    if (status == 0xFA || status == 0xFB) {
        // The next clock counts as tick 1, so the first line falls a full step after the start.
        clockCount_ = 0;
        flush(chain);
        chain.emit(event);
        return;
    }
    if (status == 0xFC) {
        flush(chain);
        chain.emit(event);
        return;
    }
    if (status == 0xF8) {
        const auto step = gridTicks(configSnapshot()->gridIndex);
        // With a step of 12, the twelfth clock releases. The step is read afresh at each clock, so
        // >= also catches a count already past a shortened step: going from 12 to 3 at count 8
        // releases on the next clock.
        if (++clockCount_ >= step) {
            clockCount_ = 0;
            release(currentBucket_, chain);
            // The released bucket is empty by now, so the swap promotes the waiting notes and
            // leaves an empty next bucket; both keep their storage.
            currentBucket_.swap(nextBucket_);
        }
        chain.emit(event);
        return;
    }
    if (isNoteOnEvent(event)) {
        holdNoteOn(event, *configSnapshot(), chain);
        return;
    }
    if (isNoteOffEvent(event) && holdNoteOff(event)) {
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        return;
    }
    chain.emit(event);
}

void QuantizeProcessor::holdNoteOn(const MIDIEvent& event, const QuantizeProcessorConfig& config,
                                   ProcessorChain& chain) {
    std::int64_t strength = config.strength;
    // The live 0..127 value replaces the configured strength, scaled to 0..100 with the fraction
    // cut off: 2 gives 1, but 1 gives 0 and lets notes through.
    if (auto live = timeToolRounded(finiteLiveValue(*liveValues_.snapshot(), "strength")))
        strength = safe::multiply(*live, 100) / 127;
    if (strength == 0) {
        // A press of the key still waiting from before goes first, so the
        // presses of one key keep their order.
        const auto sameKey = [&](const PendingNote& n) {
            return (n.status & 0x0F) * 128 + (n.note & 0x7F) == static_cast<int>(noteKey(event));
        };
        if (std::any_of(currentBucket_.begin(), currentBucket_.end(), sameKey) ||
            std::any_of(nextBucket_.begin(), nextBucket_.end(), sameKey))
            flush(chain);
        chain.emit(event);
        return;
    }
    const auto step = gridTicks(config.gridIndex);
    const auto lookaheadTicks = safe::multiply(step, config.lookahead) / 100;
    // With step 12 and lookahead 50 the threshold is 6: a note at count 5 leaves at the coming
    // line, one at count 6 or later a step after it. Lookahead 0 gives 12, so the current bucket
    // is chosen; 100 or more gives 0 or less, so the next one is. Saturating arithmetic keeps huge
    // lookaheads from wrapping round.
    const auto threshold = safe::add(step, -lookaheadTicks);
    auto& bucket = clockCount_ < threshold ? currentBucket_ : nextBucket_;
    bucket.push_back({event.bytes[0], event.bytes[1], event.bytes[2], event.timeStamp, std::nullopt});
    chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
}

// The newest waiting note-on of the key that has no note-off yet takes it.
bool QuantizeProcessor::holdNoteOff(const MIDIEvent& event) {
    // The oldest held note-on of the key still without a note-off takes it:
    // a key pressed twice before the line ends both notes, in order.
    const int key = noteKey(event);
    // The current bucket is searched first because it leaves first. Entries that already have a
    // note-off are skipped, so press, press, off, off pairs up in order.
    for (auto* bucket : {&currentBucket_, &nextBucket_}) {
        for (auto& pending : *bucket) {
            if ((pending.status & 0x0F) * 128 + (pending.note & 0x7F) != key || pending.noteOff) continue;
            pending.noteOff = threeByteEvent(event.bytes[0], event.bytes[1], event.bytes[2], event.timeStamp, false);
            return true;
        }
    }
    return false;
}

// Nothing is emitted for the dropped notes, and a live strength override stays in force.
void QuantizeProcessor::reset() {
    clockCount_ = 0;
    currentBucket_.clear();
    nextBucket_.clear();
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<QuantizeProcessorConfig>& quantizeCodec() {
    // Built on first use and shared by encoding and decoding, so both work from the same keys.
    static const ConfigCodec<QuantizeProcessorConfig> codec{
        configField<&QuantizeProcessorConfig::gridIndex>("gridIndex").required(),
        configField<&QuantizeProcessorConfig::strength>("strength").required(),
        configField<&QuantizeProcessorConfig::lookahead>("lookahead").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> QuantizeProcessor::encodeConfig(const QuantizeProcessorConfig& config) const {
    return quantizeCodec().encode(config);
}

Result<QuantizeProcessorConfig> QuantizeProcessor::decodeConfig(const ConfigData& data) const {
    return quantizeCodec().decode(data);
}

}  // namespace qv
