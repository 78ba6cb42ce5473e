/*
 * Gathers note-ons that arrive close together, sorts them by pitch and sends them spread out in
 * time. process stores each note-on and starts a collection timer; the timer of the latest one
 * runs collectionEnded, which sends the first note at once and hands delayed ones to sendLater.
 * Note-offs get the delay their note received, or wait with a note still being collected.
 * stateLock_ guards the pending notes, tickets and delays shared by these paths, and reset
 * advances two counters that make outstanding timers do nothing.
 */
#include "Quorvane/processors/notes/StrumProcessor.h"

#include "Quorvane/engine/EngineTimerHop.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {
namespace {

const ValuePort kStrumPorts[] = {{"spreadMs", "Spread ms", {1.0, 500.0}}};
// Up to this many notes fit without the vectors growing.
constexpr std::size_t kStrumReserved = 256;

}  // namespace

// A null pointer selects the shared timers.
StrumProcessor::StrumProcessor(ToolTimers* timers)
    : ConfiguredProcessor(ToolType::strum), timers_(timers ? *timers : ToolTimers::shared()) {
    pendingNotes_.reserve(kStrumReserved);
    flushing_.reserve(kStrumReserved);
    outgoing_.reserve(kStrumReserved);
}

std::span<const ValuePort> StrumProcessor::valuePorts() const {
    return kStrumPorts;
}

void StrumProcessor::setValue(std::optional<double> value, std::string_view portID) {
    if (portID == "spreadMs") liveSpreadMs_.set(value);
}

std::int64_t StrumProcessor::effectiveSpread(const StrumProcessorConfig& config) const {
    // An override is raised to at least 1 ms, whereas the record may hold 0, which sends the whole
    // burst at once.
    if (auto live = timeToolRounded(liveSpreadMs_.get())) return *live < 1 ? 1 : *live;
    return config.spreadMs < 0 ? 0 : config.spreadMs;
}

void StrumProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    // Note-offs still take the normal path, since a note pressed before the bypass may be waiting
    // or delayed; passed straight on, its note-off could overtake it.
    if (isNoteOffEvent(event)) return process(event, chain);
    chain.emit(event);
}

void StrumProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (isNoteOnEvent(event)) {
        {
            // The note and its ticket are stored under one lock, so a flush can't take the note
            // before it has its ticket.
            std::lock_guard lock(stateLock_);
            const PendingNote note{event.bytes[0], event.bytes[1], event.bytes[2], event.timeStamp, 0};
            pendingNotes_.push_back(note);
            pendingNotes_.back().ticket = heldOffs_.noteHeld(note.key());
        }
        // Each note-on makes earlier timers stale and so restarts the wait. Of three quick notes,
        // the first two timers return at once and the third flushes all three.
        collection_.advance();
        const auto c = collection_.current();
        timers_.scheduleAfter(
            kCollectNanos,
            onChainEngine(chain.weak_from_this(), [weak = weak_from_this(), c, weakChain = chain.weak_from_this()] {
                if (auto self = weak.lock()) self->collectionEnded(c, weakChain);
            }));
        // The note is withheld, but the batch still needs an event that ends it.
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        return;
    }
    if (!isNoteOffEvent(event)) {
        chain.emit(event);
        return;
    }
    const auto key = noteKey(event);
    std::optional<std::int64_t> delay;
    bool heldBehindNoteOn = false;
    {
        std::lock_guard lock(stateLock_);
        // The stored delay is read only while the key counts as strummed, so a leftover value from
        // an earlier strum is not used.
        if (strummed_.ended(key)) delay = noteDelays_[key];
        // Its note-on is still being collected: it follows that note-on.
        if (!delay) heldBehindNoteOn = heldOffs_.holdNoteOff(key, event);
    }
    if (heldBehindNoteOn) {
        chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
        return;
    }
    if (!delay || *delay < 1) {
        chain.emit(event);
        return;
    }
    // A reset before the note-off is due changes this number and cancels it.
    const auto g = generation_.current();
    chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
    sendLater(*delay, g, threeByteEvent(event.bytes[0], event.bytes[1], event.bytes[2], event.timeStamp, event.isLast),
              std::nullopt, chain.weak_from_this());
}

// Timer thread. Only the timer of a burst's last note-on goes on.
void StrumProcessor::collectionEnded(std::int64_t collection, const std::weak_ptr<ProcessorChain>& weakChain) {
    if (collection_.current() != collection) return;
    auto chain = weakChain.lock();
    if (!chain) return;
    const auto config = configSnapshot();
    const std::int64_t spread = effectiveSpread(*config);
    // Any direction other than 0 strums downwards.
    const bool up = config->direction == 0;

    // Cleared before the swap, so that pendingNotes_ gets back an empty vector that keeps its
    // capacity.
    flushing_.clear();
    outgoing_.clear();
    {
        std::lock_guard lock(stateLock_);
        flushing_.swap(pendingNotes_);
    }
    if (flushing_.empty()) return;
    // Stable insertion sort by pitch: bursts are short, and it never allocates.
    for (std::size_t i = 1; i < flushing_.size(); ++i) {
        const auto note = flushing_[i];
        std::size_t j = i;
        // The strict comparison keeps equal pitches in order of arrival.
        while (j > 0 && (up ? flushing_[j - 1].note > note.note : flushing_[j - 1].note < note.note)) {
            flushing_[j] = flushing_[j - 1];
            --j;
        }
        flushing_[j] = note;
    }
    const std::size_t n = flushing_.size();
    const auto g = generation_.current();
    {
        std::lock_guard lock(stateLock_);
        // A reset after the swap dropped these notes' tickets; send nothing.
        if (generation_.current() != g) return;
        for (std::size_t i = 0; i < n; ++i) {
            const auto& p = flushing_[i];
            // Four notes over 100 ms get 0, 33, 66 and 100. A single note gets 0, which also
            // avoids dividing by n - 1 = 0.
            const std::int64_t delay =
                n == 1 ? 0 : safe::multiply(static_cast<std::int64_t>(i), spread) / static_cast<std::int64_t>(n - 1);
            Outgoing out{threeByteEvent(p.status, p.note, p.velocity, p.timeStamp, i + 1 == n),
                         heldOffs_.noteSent(p.key(), p.ticket), delay};
            // A note whose note-off already came has nothing left to delay.
            if (!out.noteOff) {
                const auto key = p.key();
                // If the key is already sounding, the longer delay is kept, so that its note-off
                // doesn't come before the later note-on.
                noteDelays_[key] = strummed_.count(key) == 0 ? delay : std::max(noteDelays_[key], delay);
                strummed_.started(key);
            }
            outgoing_.push_back(std::move(out));
        }
    }
    // Only the final note carries the batch end. Three notes over 100 ms send the first now and
    // the others at 50 and 100, so the present batch would stay open without the closing
    // placeholder.
    bool closed = true;
    std::uint64_t lastStamp = 0;
    for (auto& out : outgoing_) {
        if (out.delayMs > 0) {
            sendLater(out.delayMs, g, out.noteOn, out.noteOff, weakChain);
            continue;
        }
        chain->emit(out.noteOn);
        closed = out.noteOn.isLast;
        lastStamp = out.noteOn.timeStamp;
        // This note-off came during collection, so it follows its note-on directly.
        if (out.noteOff) {
            chain->emit(*out.noteOff);
            closed = out.noteOff->isLast;
            lastStamp = out.noteOff->timeStamp;
        }
    }
    if (!closed) chain->emit(MIDIEvent::placeholder(lastStamp, true));
}

void StrumProcessor::sendLater(std::int64_t delayMs, std::int64_t generation, MIDIEvent first,
                               std::optional<MIDIEvent> second, const std::weak_ptr<ProcessorChain>& weakChain) {
    timers_.scheduleAfter(timeToolMillisToNanos(delayMs),
                          onChainEngine(weakChain, [weak = weak_from_this(), generation, first, second, weakChain] {
                              auto self = weak.lock();
                              if (!self || self->generation_.current() != generation) return;
                              auto chain = weakChain.lock();
                              if (!chain) return;
                              std::array<MIDIEvent, 2> batch{first};
                              std::size_t count = 1;
                              // A note-on and its waiting note-off leave in one batch, in that
                              // order.
                              if (second) batch[count++] = *second;
                              timeToolEmitBatch(*chain, batch, count);
                          }));
}

void StrumProcessor::reset() {
    // Advanced before the lock is taken, so a flush that checks the generation under the lock can
    // already see the reset.
    generation_.advance();
    collection_.advance();
    std::lock_guard lock(stateLock_);
    pendingNotes_.clear();
    strummed_.clear();  // a key's delay is set afresh when it next sounds
    heldOffs_.clear();
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<StrumProcessorConfig>& strumCodec() {
    // Both keys are required, so a record lacking either one is refused.
    static const ConfigCodec<StrumProcessorConfig> codec{
        configField<&StrumProcessorConfig::direction>("direction").required(),
        configField<&StrumProcessorConfig::spreadMs>("spreadMs").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> StrumProcessor::encodeConfig(const StrumProcessorConfig& config) const {
    return strumCodec().encode(config);
}

Result<StrumProcessorConfig> StrumProcessor::decodeConfig(const ConfigData& data) const {
    return strumCodec().decode(data);
}

}  // namespace qv
