// Small pieces shared by the chord detector, randomizer, monophonic, round
// robin, MPE and micro-tuner tools: note tests, the live value-port map, and
// the one source of randomness.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/MIDIEvent.h"
#include "Quorvane/engine/SoundingNotes.h"

namespace qv {

// A note-on with a velocity above 0.
inline bool isNoteOnEvent(const MIDIEvent& e) {
    return noteRole(e) == NoteRole::noteOn;
}
// A note-off, or a note-on with velocity 0.
inline bool isNoteOffEvent(const MIDIEvent& e) {
    return noteRole(e) == NoteRole::noteOff;
}

// A 3-byte message with the incoming event's time stamp.
inline MIDIEvent threeByteEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint64_t timeStamp,
                                bool isLast) {
    return MIDIEvent::shortMessage(status, data1, data2, 3, timeStamp, isLast);
}

// Live value-port overrides, keyed by port id; looked up without allocating.
using LiveValueMap = std::map<std::string, double, std::less<>>;

// Stores a number under the port id, or removes the entry for none. The
// number is kept as it arrived; readers decide what it means.
void storeLiveValue(AtomicReference<LiveValueMap>& live, std::optional<double> value, std::string_view portID);

// The live value under a port id. A number that is not finite (NaN, ±∞)
// counts as no value: the configured field stays in force.
inline std::optional<double> finiteLiveValue(const LiveValueMap& live, std::string_view portID) {
    const auto it = live.find(portID);
    if (it == live.end() || !std::isfinite(it->second)) return std::nullopt;
    return it->second;
}

// Uniform random integers for tools that randomise. Seeded from
// std::random_device unless a seed is given, so tests are reproducible.
// Not thread-safe: each tool owns one and draws on the engine thread only.
class RandomSource {
public:
    RandomSource();
    explicit RandomSource(std::uint64_t seed) : engine_(seed) {}

    // Uniform over 0 ..< bound, without modulo bias; 0 when bound is 0.
    std::uint32_t below(std::uint32_t bound);
    // Uniform over lo ... hi inclusive; lo when hi < lo.
    int between(int lo, int hi);
    // One uniformly random byte.
    std::uint8_t byte() { return static_cast<std::uint8_t>(engine_() & 0xFF); }

private:
    std::mt19937_64 engine_;
};

}  // namespace qv
