#include "Quorvane/processors/notes/DelayProcessor.h"

#include "Quorvane/engine/EngineTimerHop.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {
namespace {

const ValuePort kDelayPorts[] = {{"delayMs", "Delay ms", {0.0, 5000.0}}};
constexpr std::size_t kDelayReserved = 512;

}  // namespace

DelayProcessor::DelayProcessor(ToolTimers* timers)
    : ConfiguredProcessor(ToolType::delay), timers_(timers ? *timers : ToolTimers::shared()) {
    pending_.reserve(kDelayReserved);
    due_.reserve(kDelayReserved);
    out_.reserve(2 * kDelayReserved);
}

std::span<const ValuePort> DelayProcessor::valuePorts() const {
    return kDelayPorts;
}

void DelayProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "delayMs") liveDelayMs_.set(value);
}

std::size_t DelayProcessor::pendingCount() const {
    std::lock_guard lock(pendingLock_);
    return pending_.size();
}

void DelayProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    lastChain_ = chain.weak_from_this();
    // The release of a press that a cut ended goes no further: sent on later,
    // it would end the key's next press.
    if (releasesCutPress(event)) return chain.emit(notetools::endOfBatch(event));
    const auto config = configSnapshot();
    if (std::exchange(wasClocked_, config->syncToMidiClock) && !config->syncToMidiClock) {
        // Back in time mode no clock moves what clock mode still holds: it
        // leaves now, so none of it, a note-off least of all, is stranded.
        due_.clear();
        {
            std::lock_guard lock(pendingLock_);
            due_.swap(pending_);
        }
        emitDue(false, chain);
        due_.clear();
    }
    if (config->syncToMidiClock)
        processClocked(event, *config, chain);
    else
        processTimed(event, *config, chain);
}

void DelayProcessor::processTimed(const MIDIEvent& event, const DelayProcessorConfig& config, ProcessorChain& chain) {
    const std::int64_t delay = timeToolRounded(liveDelayMs_.get()).value_or(config.delayMs);
    const bool isNote = notetools::isNoteMessage(event);
    if (delay < 1) {
        // A note-off whose note-on still waits follows that note-on.
        if (isNote && !notetools::isNoteOn(event) && waiting_.holdNoteOff(noteKey(event), event))
            return chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        chain.emit(event);
        return;
    }
    const auto generation = generation_.current();
    const auto onGeneration = onGeneration_;
    const std::uint64_t ticket = isNote && notetools::isNoteOn(event) ? waiting_.noteHeld(noteKey(event)) : 0;
    chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
    // The copy keeps every byte, system exclusive included, and the stamp.
    timers_.scheduleAfter(
        timeToolMillisToNanos(delay),
        onChainEngine(chain.weak_from_this(), [weak = weak_from_this(), generation, onGeneration, ticket, copy = event,
                                               weakChain = chain.weak_from_this()] {
            auto self = weak.lock();
            if (!self || self->generation_.current() != generation) return;
            auto target = weakChain.lock();
            if (!target) return;
            self->timedDue(copy, onGeneration, ticket, *target);
        }));
}

void DelayProcessor::timedDue(const MIDIEvent& copy, std::uint64_t onGeneration, std::uint64_t ticket,
                              ProcessorChain& chain) {
    const bool isNote = notetools::isNoteMessage(copy);
    if (isNote && !notetools::isNoteOn(copy)) {
        // Switched off since: the engine's cut ended the note, and a key
        // pressed again meanwhile must not end with this.
        if (onGeneration != onGeneration_) return;
        if (waiting_.holdNoteOff(noteKey(copy), copy)) return;
        return timeToolEmitBatch(chain, copy);
    }
    if (onGeneration != onGeneration_) return;
    std::optional<MIDIEvent> off;
    if (ticket != 0) off = waiting_.noteSent(noteKey(copy), ticket);
    if (!off) return timeToolEmitBatch(chain, copy);
    std::array<MIDIEvent, 2> batch{copy, *off};
    batch[0].isLast = false;
    timeToolEmitBatch(chain, batch, 2);
}

MIDIEvent DelayProcessor::rebuild(const PendingMessage& m, bool isLast) {
    return MIDIEvent::shortMessage(m.bytes[0], m.bytes[1], m.bytes[2], m.size, m.timeStamp, isLast);
}

// Emits clock-mode messages that are due, in order: a note-on takes along a
// note-off that waited for it, and a note-off whose note-on still waits
// (its delay was longer) follows that note-on instead of leaving now.
void DelayProcessor::emitDue(bool lastClosesBatch, ProcessorChain& chain) {
    out_.clear();
    for (const auto& m : due_) {
        const auto e = rebuild(m, false);
        if (notetools::isNoteMessage(e) && !notetools::isNoteOn(e)) {
            if (!waiting_.holdNoteOff(noteKey(e), e)) out_.push_back(e);
            continue;
        }
        out_.push_back(e);
        if (m.ticket != 0)
            if (auto off = waiting_.noteSent(noteKey(e), m.ticket)) {
                off->isLast = false;
                out_.push_back(*off);
            }
    }
    for (std::size_t i = 0; i < out_.size(); ++i) {
        auto e = out_[i];
        e.isLast = lastClosesBatch && i + 1 == out_.size();
        chain.emit(e);
    }
}

void DelayProcessor::processClocked(const MIDIEvent& event, const DelayProcessorConfig& config, ProcessorChain& chain) {
    const std::uint8_t status = event.bytes[0];
    if (status == 0xF8) {
        due_.clear();
        {
            std::lock_guard lock(pendingLock_);
            std::size_t kept = 0;
            for (auto& m : pending_) {
                if (m.remainingTicks <= 1) {
                    due_.push_back(m);
                } else {
                    --m.remainingTicks;
                    pending_[kept++] = m;
                }
            }
            pending_.resize(kept);
        }
        emitDue(!config.forwardClock, chain);
        if (config.forwardClock)
            chain.emit(event);
        else if (out_.empty())
            chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        return;
    }
    if (status == 0xFC) {
        due_.clear();
        {
            std::lock_guard lock(pendingLock_);
            due_.swap(pending_);
        }
        emitDue(true, chain);
        due_.clear();
        chain.emit(event);
        return;
    }
    if (status > 0xEF) {
        chain.emit(event);
        return;
    }
    PendingMessage m;
    m.size = static_cast<std::uint8_t>(event.size >= 3 ? 3 : event.size);
    for (std::size_t i = 0; i < m.size; ++i) m.bytes[i] = event.bytes[i];
    m.timeStamp = event.timeStamp;
    m.remainingTicks = config.clockInterval;
    if (notetools::isNoteMessage(event) && notetools::isNoteOn(event)) m.ticket = waiting_.noteHeld(noteKey(event));
    {
        std::lock_guard lock(pendingLock_);
        pending_.push_back(m);
    }
    chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
}

bool DelayProcessor::releasesCutPress(const MIDIEvent& event) {
    if (!notetools::isNoteMessage(event)) return false;
    const auto key = noteKey(event);
    if (notetools::isNoteOn(event)) {
        open_.started(key);
        return false;
    }
    (void)open_.ended(key);
    return cut_.ended(key);
}

void DelayProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    if (releasesCutPress(event)) return chain.emit(notetools::endOfBatch(event));
    chain.emit(event);
}

void DelayProcessor::dropEverything() {
    cutOpenPresses();
    generation_.advance();
    ++onGeneration_;
    waiting_.clear();
    std::lock_guard lock(pendingLock_);
    pending_.clear();
}

void DelayProcessor::reset() {
    dropEverything();
}

void DelayProcessor::enabledDidChange(bool enabled) {
    // The engine's cut ends every note that left here, either way.
    if (wasEnabled_ != enabled) cutOpenPresses();
    if (wasEnabled_ && !enabled) dropHeldBack();
    wasEnabled_ = enabled;
}

// Disabling drops what waits, except the clocked note-offs of notes that
// already sound, which leave now, ahead of the cut, as no clock reaches a
// disabled node. Timed ones go nowhere: the cut ends their notes.
void DelayProcessor::dropHeldBack() {
    ++onGeneration_;
    waiting_.clear();
    due_.clear();
    {
        std::lock_guard lock(pendingLock_);
        for (const auto& m : pending_)
            if (notetools::isNoteMessage(rebuild(m, false)) && !notetools::isNoteOn(rebuild(m, false)))
                due_.push_back(m);
        pending_.clear();
    }
    if (due_.empty()) return;
    if (auto chain = lastChain_.lock()) emitDue(true, *chain);
    due_.clear();
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<DelayProcessorConfig>& delayCodec() {
    static const ConfigCodec<DelayProcessorConfig> codec{
        configField<&DelayProcessorConfig::delayMs>("delayMs").required(),
        configField<&DelayProcessorConfig::syncToMidiClock>("syncToMidiClock").required(),
        configField<&DelayProcessorConfig::clockInterval>("clockInterval").required(),
        configField<&DelayProcessorConfig::forwardClock>("forwardClock").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> DelayProcessor::encodeConfig(const DelayProcessorConfig& config) const {
    return delayCodec().encode(config);
}

Result<DelayProcessorConfig> DelayProcessor::decodeConfig(const ConfigData& data) const {
    return delayCodec().decode(data);
}

}  // namespace qv
