// Pieces shared by the tools that hold notes back in time (duration, strum,
// delay, quantize, humanize): a reset generation, live-number rounding, the
// end of a timer-sent batch, and the note-offs held behind a note-on that
// has not left yet.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/processors/LockedValue.h"

namespace qv {

// Milliseconds as timer nanoseconds; negative counts as 0, huge saturates.
inline std::uint64_t timeToolMillisToNanos(std::int64_t ms) {
    if (ms <= 0) return 0;
    constexpr std::int64_t kMaxMs = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    return static_cast<std::uint64_t>(ms > kMaxMs ? kMaxMs : ms) * 1'000'000u;
}

// A live override rounded half away from zero; not finite counts as absent.
inline std::optional<std::int64_t> timeToolRounded(std::optional<double> live) {
    if (!live || !std::isfinite(*live)) return std::nullopt;
    return safe::roundToInt(*live);
}

// A counter that reset advances; timers compare the value they captured, so
// cancelling never has to find scheduled work.
class TimeToolGeneration {
public:
    std::int64_t current() const { return value_.get(); }
    void advance() {
        value_.with([](std::int64_t& v) { ++v; });
    }

private:
    LockedValue<std::int64_t> value_{0};
};

// Emits what a timer body sends, on behalf of the engine (the chain hops),
// and closes the batch: MIDI out sends a batch only once its last flag is
// set, so a body whose last event lacks it adds an empty event that has it.
template <std::size_t N>
void timeToolEmitBatch(ProcessorChain& chain, const std::array<MIDIEvent, N>& events, std::size_t count) {
    if (count == 0) return;
    for (std::size_t i = 0; i < count; ++i) chain.emit(events[i]);
    if (!events[count - 1].isLast) chain.emit(MIDIEvent::placeholder(events[count - 1].timeStamp, true));
}
inline void timeToolEmitBatch(ProcessorChain& chain, const MIDIEvent& event) {
    chain.emit(event);
    if (!event.isLast) chain.emit(MIDIEvent::placeholder(event.timeStamp, true));
}

// Note-offs that arrived while their note-on was still held back. Each held
// note-on gets a ticket; a note-off of its key attaches to the latest ticket
// and leaves right after that note-on. Fixed storage: nothing allocates per
// event. Not locked: the owner guards it.
class TimeToolHeldNoteOffs {
public:
    static constexpr std::size_t kPerKey = 4;  // held note-offs per key; more pass at once

    TimeToolHeldNoteOffs() : keys_(std::make_unique<std::array<Key, 2048>>()) {}

    // A note-on of `key` is being held back; returns its ticket (never 0).
    std::uint64_t noteHeld(int key) {
        const std::uint64_t ticket = ++lastTicket_;
        (*keys_)[static_cast<std::size_t>(key)].latest = ticket;
        return ticket;
    }
    // A note-off of `key`: true when it is held behind a waiting note-on.
    bool holdNoteOff(int key, const MIDIEvent& off) {
        auto& k = (*keys_)[static_cast<std::size_t>(key)];
        if (k.latest == 0) return false;
        for (auto& h : k.held) {
            if (h.ticket != 0) continue;
            h = {k.latest,
                 MIDIEvent::shortMessage(off.bytes[0], off.bytes[1], off.bytes[2], 3, off.timeStamp, off.isLast)};
            k.latest = 0;  // the next note-off belongs to no waiting note-on
            return true;
        }
        return false;
    }
    // The note-on with this ticket leaves now: its held note-off, if any.
    std::optional<MIDIEvent> noteSent(int key, std::uint64_t ticket) {
        auto& k = (*keys_)[static_cast<std::size_t>(key)];
        if (k.latest == ticket) k.latest = 0;
        for (auto& h : k.held) {
            if (h.ticket != ticket) continue;
            h.ticket = 0;
            return h.off;
        }
        return std::nullopt;
    }
    void clear() {
        for (auto& k : *keys_) k = Key{};
    }

private:
    struct Held {
        std::uint64_t ticket = 0;
        MIDIEvent off;
    };
    struct Key {
        std::uint64_t latest = 0;  // ticket of the newest waiting note-on without a note-off
        std::array<Held, kPerKey> held{};
    };
    std::unique_ptr<std::array<Key, 2048>> keys_;
    std::uint64_t lastTicket_ = 0;
};

}  // namespace qv
