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
#include <utility>

#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/engine/SoundingNotes.h"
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
// note-on gets a ticket; a note-off of its key attaches to the oldest of
// the key's waiting note-ons that has none yet, and leaves right after that
// note-on: a key pressed twice before either note left ends both, in order.
// Fixed storage: nothing allocates per event. Clearing touches only the keys
// that hold something, not the whole table (over a megabyte). Not locked:
// the owner guards it.
class TimeToolHeldNoteOffs {
public:
    static constexpr std::size_t kPerKey = 8;  // waiting note-ons per key; more are not held back

    TimeToolHeldNoteOffs() : keys_(std::make_unique<std::array<Key, kNoteKeyCount>>()) {}

    // A note-on of `key` is being held back; returns its ticket, or 0 when
    // the key already has kPerKey waiting (the note-on must then leave at once).
    std::uint64_t noteHeld(std::size_t key) {
        for (auto& w : (*keys_)[key].waiting) {
            if (w.ticket != 0) continue;
            w = Waiting{++lastTicket_, std::nullopt};
            used_[key / 64] |= std::uint64_t{1} << (key % 64);
            return lastTicket_;
        }
        return 0;
    }
    // A note-off of `key`: true when it is held behind a waiting note-on.
    bool holdNoteOff(std::size_t key, const MIDIEvent& off) {
        if (!isUsed(key)) return false;
        Waiting* oldest = nullptr;
        for (auto& w : (*keys_)[key].waiting)
            if (w.ticket != 0 && !w.off && (!oldest || w.ticket < oldest->ticket)) oldest = &w;
        if (!oldest) return false;
        oldest->off = MIDIEvent::shortMessage(off.bytes[0], off.bytes[1], off.bytes[2], 3, off.timeStamp, off.isLast);
        return true;
    }
    // The note-on with this ticket leaves now: its held note-off, if any.
    std::optional<MIDIEvent> noteSent(std::size_t key, std::uint64_t ticket) {
        if (ticket == 0 || !isUsed(key)) return std::nullopt;
        std::optional<MIDIEvent> off;
        bool more = false;
        for (auto& w : (*keys_)[key].waiting) {
            if (w.ticket == ticket) {
                off = w.off;
                w = Waiting{};
            } else if (w.ticket != 0) {
                more = true;
            }
        }
        if (!more) used_[key / 64] &= ~(std::uint64_t{1} << (key % 64));
        return off;
    }
    // The note-on with this ticket will never leave: forgets it and its note-off.
    void noteDropped(std::size_t key, std::uint64_t ticket) { noteSent(key, ticket); }
    void clear() {
        for (std::size_t word = 0; word < used_.size(); ++word)
            for (std::uint64_t bits = std::exchange(used_[word], 0); bits != 0; bits &= bits - 1)
                (*keys_)[word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))] = Key{};
    }

private:
    struct Waiting {
        std::uint64_t ticket = 0;  // 0: a free slot
        std::optional<MIDIEvent> off;
    };
    struct Key {
        std::array<Waiting, kPerKey> waiting{};
    };
    bool isUsed(std::size_t key) const { return (used_[key / 64] >> (key % 64)) & 1; }

    std::unique_ptr<std::array<Key, kNoteKeyCount>> keys_;
    // The keys with a waiting note-on, a bit each.
    std::array<std::uint64_t, kNoteKeyCount / 64> used_{};
    std::uint64_t lastTicket_ = 0;
};

}  // namespace qv
