// The clock and transport skeleton the clock-stepped tools (note sequencer,
// CC sequencer, bounce arp) share: which incoming message drives what, the
// sounding notes that end on a count, the engine thread's reusable event
// buffer, and how a tick's or a transport message's events go out around the
// message itself. Include only from .cpp files: the chain's `emit` must not
// meet Qt's macro of that name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"
#include "Quorvane/processors/sequencers/StepClock.h"
#include "Quorvane/processors/sequencers/StepToolSupport.h"

namespace qv::steptools {

template <typename Config>
const Config& recordOf(const Config& config) {
    return config;
}
template <typename Config>
const Config& recordOf(const std::shared_ptr<const Config>& config) {
    return *config;
}

// One incoming event: an empty one passes as it is; a clock tick goes to
// `onClock(config)`, start, continue and stop to `onTransport(config, which)`;
// any other message passes on or ends its batch, as `forwardInput` says (a
// note-off of a note that passed passes too, `forwarded` remembering those).
// The configuration is read once, and only for a message.
template <typename ReadConfig, typename OnClock, typename OnTransport>
void route(const MIDIEvent& event, ProcessorChain& chain, SoundingNotes& forwarded, ReadConfig&& readConfig,
           OnClock&& onClock, OnTransport&& onTransport) {
    if (event.size <= 0) {
        chain.emit(event);
        return;
    }
    const auto& held = readConfig();
    const auto& config = recordOf(held);
    switch (event.bytes[0]) {
        case 0xF8:
            onClock(config);
            return;
        case 0xFA:
            onTransport(config, Transport::start);
            return;
        case 0xFB:
            onTransport(config, Transport::resume);
            return;
        case 0xFC:
            onTransport(config, Transport::stop);
            return;
        default:
            break;
    }
    forwardOrEnd(event, forwarded.passes(event, config.forwardInput), chain);
}

// Sounding notes counted down by the tool's own unit (`Remaining` is their
// count). Latest first, so a later-started note's note-off leads.
template <auto Remaining, typename Note>
void countDown(std::vector<Note>& notes, std::uint64_t timeStamp, std::vector<MIDIEvent>& out) {
    for (std::size_t i = notes.size(); i-- > 0;) {
        Note& note = notes[i];
        note.*Remaining -= 1;
        if (note.*Remaining <= 0) {
            out.push_back(noteOff(note.channel, note.pitch, timeStamp));
            notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}

// A note-off per sounding note, in their order; the notes are forgotten.
template <typename Note>
void releaseAll(std::vector<Note>& notes, std::uint64_t timeStamp, std::vector<MIDIEvent>& out) {
    for (const auto& note : notes) out.push_back(noteOff(note.channel, note.pitch, timeStamp));
    notes.clear();
}

// Borrows the engine thread's reusable event buffer for one message and
// puts it back after, so a tick rarely allocates. A re-entrant delivery
// finds the buffer lent and simply fills a fresh one of its own.
class BorrowedEvents {
public:
    explicit BorrowedEvents(std::vector<MIDIEvent>& kept) : kept_(kept), events_(std::move(kept)) { events_.clear(); }
    ~BorrowedEvents() {
        events_.clear();
        if (kept_.capacity() < events_.capacity()) kept_ = std::move(events_);
    }
    BorrowedEvents(const BorrowedEvents&) = delete;
    BorrowedEvents& operator=(const BorrowedEvents&) = delete;

    std::vector<MIDIEvent>& events() { return events_; }

private:
    std::vector<MIDIEvent>& kept_;
    std::vector<MIDIEvent> events_;
};

// A clock tick's events, then the tick itself where clocks pass on; where
// they do not and the tick made nothing, an empty event ends its batch.
inline void emitForClock(std::span<MIDIEvent> events, const MIDIEvent& clock, bool forwardClock,
                         ProcessorChain& chain) {
    emitAfter(events, clock, forwardClock, chain);
    if (forwardClock)
        chain.emit(clock);
    else if (clock.isLast && events.empty())
        chain.emit(MIDIEvent::placeholder(clock.timeStamp, true));
}

// A transport message's events, then the message passes on or ends its batch.
inline void emitForTransport(std::span<MIDIEvent> events, const MIDIEvent& message, bool forwardClock,
                             ProcessorChain& chain) {
    emitAfter(events, message, forwardClock, chain);
    forwardOrEnd(message, forwardClock, chain);
}

// Events the tool makes on its own (an edit, a disarm), not in answer to an
// incoming one: a batch of their own, which the last ends so the output
// sends it at once.
inline void emitOwnBatch(std::span<MIDIEvent> events, ProcessorChain& chain) {
    for (std::size_t i = 0; i < events.size(); ++i) {
        events[i].isLast = i + 1 == events.size();
        chain.emitAlways(events[i]);
    }
}

// A preview: the note and its note-off at once, as one batch.
inline void sendPreview(ProcessorChain& chain, std::uint8_t channel, std::uint8_t pitch, std::uint8_t velocity) {
    chain.emitAlways(noteOn(channel, pitch, velocity, 0));
    MIDIEvent off = noteOff(channel, pitch, 0);
    off.isLast = true;
    chain.emitAlways(off);
}

// Stores the armed switch in a tool's record, normalized. `next` gives the
// switch from the stored one; returns what was stored.
template <typename Ref, typename Next>
bool storeArmed(Ref& configRef, Next&& next) {
    bool armed = false;
    configRef.modify([&](auto& c) {
        c = std::remove_reference_t<decltype(c)>::normalized(c);
        c.isArmed = next(c.isArmed);
        armed = c.isArmed;
    });
    return armed;
}

}  // namespace qv::steptools
