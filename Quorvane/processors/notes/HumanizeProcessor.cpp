/*
 * Shifts note-on velocities at random and sends note-ons late by a random delay, without letting a
 * note-off overtake its note-on. A delayed note-on is entered in the held-note record and given to
 * a timer, whose body comes back through the chain's engine and sends it with any note-off that
 * waited meanwhile. The record is guarded by a lock, and a generation number lets a reset make
 * timers already scheduled do nothing.
 */
#include "Quorvane/processors/notes/HumanizeProcessor.h"

#include "Quorvane/engine/EngineTimerHop.h"

#include <array>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

// The port names must match the strings that process looks up among the live values.
const ValuePort kHumanizePorts[] = {
    {"velocitySpread", "Velocity ±", {0.0, 127.0}},
    {"timingSpread", "Timing ±ms", {0.0, 500.0}},
};

// A random integer below 2s + 1, for 0 < s; spreads beyond what a draw can
// hold are capped (they far exceed any velocity or delay that matters).
std::int64_t drawUpToTwice(RandomSource& random, std::int64_t s) {
    constexpr std::int64_t kMaxSpread = 0x7FFFFFFE / 2;
    // Capping before doubling keeps 2s + 1 from overflowing: at the cap it is 0x7FFFFFFF, which
    // fits the 32-bit argument.
    if (s > kMaxSpread) s = kMaxSpread;
    return random.below(static_cast<std::uint32_t>(2 * s + 1));
}

}  // namespace

// The timers are kept by reference, so a set passed in must outlive the processor.
HumanizeProcessor::HumanizeProcessor(ToolTimers* timers, RandomSource random)
    : ConfiguredProcessor(ToolType::humanize),
      timers_(timers ? *timers : ToolTimers::shared()),
      random_(std::move(random)) {}

std::span<const ValuePort> HumanizeProcessor::valuePorts() const {
    return kHumanizePorts;
}

void HumanizeProcessor::setValue(std::optional<double> value, std::string_view portID) {
    storeLiveValue(liveValues_, value, portID);
}

// Note-ons sent before the bypass may still be waiting on a timer, so note-offs keep using the
// held-note record; passed straight on, one could arrive before its note-on and leave the note
// sounding.
void HumanizeProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    if (isNoteOffEvent(event)) return process(event, chain);
    chain.emit(event);
}

void HumanizeProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (isNoteOffEvent(event)) {
        bool heldBack;
        {
            // The lock covers just the record and is released before emitting, so the rest of the
            // chain does not run under it.
            std::lock_guard lock(heldLock_);
            heldBack = held_.holdNoteOff(noteKey(event), event);
        }
        chain.emit(heldBack ? MIDIEvent::placeholder(event.timeStamp, true) : event);
        return;
    }
    if (!isNoteOnEvent(event)) {
        chain.emit(event);
        return;
    }
    const auto config = configSnapshot();
    const auto live = liveValues_.snapshot();
    // A finite live value wins over the stored spread after rounding, so an override of 0.4 means
    // 0 and turns the effect off.
    const std::int64_t v = timeToolRounded(finiteLiveValue(*live, "velocitySpread")).value_or(config->velocitySpread);
    const std::int64_t t = timeToolRounded(finiteLiveValue(*live, "timingSpread")).value_or(config->timingSpread);

    std::int64_t velocity = event.bytes[2];
    // With a spread of 10 the draw is 0 to 20, and subtracting 10 gives -10 to +10. The subtracted
    // spread needs the same cap as the draw, or a huge one would push the result far off centre.
    if (v > 0) velocity = velocity + drawUpToTwice(random_, v) - std::min<std::int64_t>(v, 0x7FFFFFFE / 2);
    // The floor is 1 because a note-on with velocity 0 counts as a note-off.
    velocity = velocity >= 127 ? 127 : (velocity <= 0 ? 1 : velocity);
    const auto noteOn = threeByteEvent(event.bytes[0], event.bytes[1], static_cast<std::uint8_t>(velocity),
                                       event.timeStamp, event.isLast);
    // A spread of 20 gives 0 to 40 ms.
    const std::int64_t delay = t > 0 ? drawUpToTwice(random_, t) : 0;
    if (delay == 0) {
        chain.emit(noteOn);
        return;
    }
    // Taken when the note is scheduled, so that the timer body can tell whether a reset came in
    // between.
    const auto generation = generation_.current();
    std::uint64_t ticket;
    {
        std::lock_guard lock(heldLock_);
        // Recorded before the timer is set, so a note-off arriving next already finds its note-on
        // waiting.
        ticket = held_.noteHeld(noteKey(event));
    }
    // A key with as many note-ons waiting as can be tracked sends this one now.
    if (ticket == 0) return chain.emit(noteOn);
    chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
    // The callback holds weak pointers, so a waiting timer keeps neither the processor nor the
    // chain alive.
    timers_.scheduleAfter(timeToolMillisToNanos(delay),
                          onChainEngine(chain.weak_from_this(), [weak = weak_from_this(), generation, ticket, noteOn,
                                                                 weakChain = chain.weak_from_this()] {
                              if (auto self = weak.lock())
                                  self->delayedNoteOnDue(generation, ticket, noteOn, weakChain);
                          }));
}

void HumanizeProcessor::delayedNoteOnDue(std::int64_t generation, std::uint64_t ticket, const MIDIEvent& noteOn,
                                         const std::weak_ptr<ProcessorChain>& weakChain) {
    if (generation_.current() != generation) return;
    std::optional<MIDIEvent> off;
    {
        std::lock_guard lock(heldLock_);
        // Takes the entry out by its ticket, since the same key may have several note-ons waiting,
        // and returns the note-off to send behind this one, if there is one.
        off = held_.noteSent(noteKey(noteOn), ticket);
    }
    auto chain = weakChain.lock();
    if (!chain) return;
    std::array<MIDIEvent, 2> batch{noteOn};
    std::size_t count = 1;
    if (off) batch[count++] = *off;
    timeToolEmitBatch(*chain, batch, count);
}

void HumanizeProcessor::reset() {
    // Timers are not cancelled; their bodies find a newer generation and return. Clearing the
    // record lets later note-offs pass at once.
    generation_.advance();
    std::lock_guard lock(heldLock_);
    held_.clear();
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<HumanizeProcessorConfig>& humanizeCodec() {
    static const ConfigCodec<HumanizeProcessorConfig> codec{
        configField<&HumanizeProcessorConfig::velocitySpread>("velocitySpread").required(),
        configField<&HumanizeProcessorConfig::timingSpread>("timingSpread").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> HumanizeProcessor::encodeConfig(const HumanizeProcessorConfig& config) const {
    return humanizeCodec().encode(config);
}

Result<HumanizeProcessorConfig> HumanizeProcessor::decodeConfig(const ConfigData& data) const {
    return humanizeCodec().decode(data);
}

}  // namespace qv
