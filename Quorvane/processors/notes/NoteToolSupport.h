// Helpers shared by the note tools: note tests, note keys, the empty event
// that stands in for a swallowed message, and the live-override box of the
// value ports.
//
// Everything here is cheap enough for the per-event path: no allocation, and
// the only lock is the override box's short snapshot copy.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"
#include "Quorvane/engine/SoundingNotes.h"

namespace qv::notetools {

// Note memories use the engine's one key space (channel × 128 + note).
using qv::kNoteKeyCount;
using qv::noteKey;

// A note-off (8n) or note-on (9n) message: a tool gets one message per
// event, judged by the engine's one note rule.
inline bool isNoteMessage(const MIDIEvent& e) {
    return noteRole(e) != NoteRole::other;
}
// Of a note message: 9n with a velocity above 0.
inline bool isNoteOn(const MIDIEvent& e) {
    return (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0;
}

// The empty event that takes a dropped message's place and still ends its batch.
inline MIDIEvent endOfBatch(const MIDIEvent& replaced) {
    return MIDIEvent::placeholder(replaced.timeStamp, true);
}

// A 3-byte message answering `source`: its time stamp, the given last flag.
inline MIDIEvent noteMessage(std::uint8_t status, std::uint8_t note, std::uint8_t velocity, const MIDIEvent& source,
                             bool isLast) {
    return MIDIEvent::shortMessage(status, note, velocity, 3, source.timeStamp, isLast);
}

// Saturating a − b, the companion of safe::add and safe::multiply.
inline std::int64_t subtract(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

// A value in 0..127 as a note number; anything else is none.
inline std::optional<std::uint8_t> noteInRange(std::int64_t value) {
    if (value < 0 || value > 127) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// The notes one note-on sent: channel and note of each, in sending order.
template <std::size_t Width>
struct StartedNotes {
    struct Note {
        std::uint8_t channel = 0;
        std::uint8_t note = 0;
    };
    std::array<Note, Width> notes{};
    std::uint8_t count = 0;

    void add(std::uint8_t channel, std::uint8_t note) {
        if (count < Width) notes[count++] = {static_cast<std::uint8_t>(channel & 0x0F), note};
    }
};

// What each held input note started, so its note-off ends exactly that,
// whatever was edited in between. A key pressed again while held keeps each
// press apart, and note-offs end them oldest first. Fixed storage, made
// once: nothing allocates per event, and clearing touches only the keys that
// hold a press. Engine thread only.
template <typename Press, std::size_t Depth = 4>
class HeldInputNotes {
public:
    HeldInputNotes() : keys_(std::make_unique<std::array<Key, kNoteKeyCount>>()) {}

    // A note-on of `key` started `press`. A key already holding Depth presses
    // hands its oldest to `evicted` first, which ends it.
    template <typename Evicted>
    void pressed(std::size_t key, Press press, Evicted&& evicted) {
        auto& k = (*keys_)[key];
        if (k.count == Depth) {
            evicted(k.presses[k.first]);
            k.presses[k.first] = Press{};
            k.first = static_cast<std::uint8_t>((k.first + 1) % Depth);
            --k.count;
        }
        k.presses[(k.first + k.count) % Depth] = std::move(press);
        ++k.count;
        used_[key / 64] |= std::uint64_t{1} << (key % 64);
    }
    // The note-off of `key`: the oldest press it still holds, if any.
    std::optional<Press> released(std::size_t key) {
        auto& k = (*keys_)[key];
        if (k.count == 0) return std::nullopt;
        std::optional<Press> press(std::move(k.presses[k.first]));
        k.presses[k.first] = Press{};
        k.first = static_cast<std::uint8_t>((k.first + 1) % Depth);
        if (--k.count == 0) used_[key / 64] &= ~(std::uint64_t{1} << (key % 64));
        return press;
    }
    // The note-off of `key` where its latest press ends first.
    std::optional<Press> releasedNewest(std::size_t key) {
        auto& k = (*keys_)[key];
        if (k.count == 0) return std::nullopt;
        auto& slot = k.presses[(k.first + k.count - 1) % Depth];
        std::optional<Press> press(std::move(slot));
        slot = Press{};
        if (--k.count == 0) used_[key / 64] &= ~(std::uint64_t{1} << (key % 64));
        return press;
    }
    bool isHeld(std::size_t key) const { return (*keys_)[key].count > 0; }
    // Whether any press `key` holds answers `test`.
    template <typename Test>
    bool anyHeld(std::size_t key, Test&& test) const {
        const auto& k = (*keys_)[key];
        for (std::size_t i = 0; i < k.count; ++i)
            if (test(k.presses[(k.first + i) % Depth])) return true;
        return false;
    }
    // The latest press of a held key, or null.
    const Press* newest(std::size_t key) const {
        const auto& k = (*keys_)[key];
        return k.count == 0 ? nullptr : &k.presses[(k.first + k.count - 1) % Depth];
    }
    // Hands every held press to `f` and forgets them all. Only the keys that
    // hold a press are looked at.
    template <typename F>
    void releaseAll(F&& f) {
        for (std::size_t word = 0; word < used_.size(); ++word)
            while (used_[word] != 0) {
                const std::size_t key = word * 64 + static_cast<std::size_t>(__builtin_ctzll(used_[word]));
                while (auto press = released(key)) f(*press);
            }
    }
    void clear() {
        releaseAll([](const Press&) {});
    }

private:
    struct Key {
        std::array<Press, Depth> presses{};
        std::uint8_t first = 0;
        std::uint8_t count = 0;
    };
    std::unique_ptr<std::array<Key, kNoteKeyCount>> keys_;
    // The keys that hold a press, a bit each.
    std::array<std::uint64_t, kNoteKeyCount / 64> used_{};
};

// The note-offs of the notes a press started, answering `source` (its kind,
// 8n or 9n with velocity 0, and velocity), the last one carrying its batch
// flag; a press that started nothing leaves the empty event.
template <std::size_t Width>
void emitNoteOffs(const StartedNotes<Width>& press, const MIDIEvent& source, ProcessorChain& chain) {
    if (press.count == 0) return chain.emit(endOfBatch(source));
    const auto kind = static_cast<std::uint8_t>(source.bytes[0] & 0xF0);
    for (std::size_t i = 0; i < press.count; ++i)
        chain.emit(noteMessage(static_cast<std::uint8_t>(kind | press.notes[i].channel), press.notes[i].note,
                               source.bytes[2], source, i + 1 == press.count ? source.isLast : false));
}
// The same at once, for notes ended without a note-off to answer (a key
// pressed too often, a disabled node): 8n with velocity 0.
template <std::size_t Width>
void emitNoteOffsNow(const StartedNotes<Width>& press, std::uint64_t timeStamp, ProcessorChain& chain) {
    for (std::size_t i = 0; i < press.count; ++i)
        chain.emit(MIDIEvent::shortMessage(static_cast<std::uint8_t>(0x80 | press.notes[i].channel),
                                           press.notes[i].note, 0, 3, timeStamp, false));
}

// A disabled node passes notes unchanged, and still remembers them, so a
// note-on that passed it ends alike after the node is enabled again, and a
// note it had changed before ends where it went.
template <std::size_t Width, std::size_t Depth>
void bypassThroughMemory(HeldInputNotes<StartedNotes<Width>, Depth>& held, const MIDIEvent& event,
                         ProcessorChain& chain) {
    if (!isNoteMessage(event)) return chain.emit(event);
    const auto key = noteKey(event.bytes[0], event.bytes[1]);
    if (isNoteOn(event)) {
        StartedNotes<Width> press;
        press.add(event.bytes[0] & 0x0F, event.bytes[1]);
        held.pressed(key, press, [&](const StartedNotes<Width>& old) { emitNoteOffsNow(old, event.timeStamp, chain); });
        return chain.emit(event);
    }
    if (auto press = held.released(key)) return emitNoteOffs(*press, event, chain);
    chain.emit(event);
}

using LiveValues = std::map<std::string, double, std::less<>>;

// The live numbers received on value ports, stored exactly as they arrived.
// Writers may be on any thread; the engine reads one snapshot per event.
class LiveOverrides {
public:
    using Snapshot = AtomicReference<LiveValues>::Snapshot;

    // A number sets the port's override, none removes it.
    void set(std::optional<double> value, std::string_view portID) {
        values_.modify([&](LiveValues& map) {
            if (value)
                map.insert_or_assign(std::string(portID), *value);
            else if (auto it = map.find(portID); it != map.end())
                map.erase(it);
        });
    }
    void clear() { values_.replace(LiveValues{}); }
    Snapshot snapshot() const { return values_.snapshot(); }

    // The override of a port in a snapshot, rounded half away from zero and
    // saturated to 64 bits. NaN counts as no override, so the configured value
    // applies; ±∞ saturates.
    static std::optional<std::int64_t> rounded(const LiveValues& values, std::string_view portID) {
        auto it = values.find(portID);
        if (it == values.end()) return std::nullopt;
        return safe::roundToInt(it->second);
    }
    static std::optional<double> raw(const LiveValues& values, std::string_view portID) {
        auto it = values.find(portID);
        if (it == values.end()) return std::nullopt;
        return it->second;
    }

private:
    AtomicReference<LiveValues> values_;
};

}  // namespace qv::notetools
