// Standard MIDI files: the looper's reader, then its writer and reader once
// more (a loop read back from what was written holds the same notes when no
// two notes of one key overlap), and the MIDI generator's two file parsers,
// whose lists stay under their event cap.
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Quorvane/processors/sequencers/LooperMidiFile.h"
#include "Quorvane/processors/sequencers/MidiGeneratorFileReaders.h"
#include "fuzz/FuzzInput.h"

using namespace qv;

namespace {

auto key(const ProcessorNoteEvent& n) {
    return std::tuple(n.tick, n.note, n.velocity, n.channel, n.duration);
}
auto key(const ProcessorRawEvent& r) {
    return std::tuple(r.tick, r.b0, r.b1, r.b2, r.size);
}
template <typename T>
std::vector<T> sorted(std::vector<T> v) {
    std::sort(v.begin(), v.end(), [](const T& a, const T& b) { return key(a) < key(b); });
    return v;
}

// A note-on of a key while the same key sounds cannot be told apart in the
// file from its retrigger, so only loops without such overlaps must return whole.
bool overlapFree(const std::vector<ProcessorNoteEvent>& notes) {
    std::map<int, std::uint64_t> soundingUntil;
    for (const auto& n : sorted(notes)) {
        const int k = n.channel * 128 + n.note;
        auto it = soundingUntil.find(k);
        if (it != soundingUntil.end() && it->second > n.tick) return false;
        soundingUntil[k] = std::uint64_t{n.tick} + n.duration;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    if (const auto loop = ProcessorLooperMIDIFile::read(bytes)) {
        for (const auto& n : loop->events)
            fuzz::check(n.note < 0x80 && n.velocity < 0x80 && n.channel < 16 && n.duration >= 1, "a note is invalid");
        const auto file = ProcessorLooperMIDIFile::write(loop->events, loop->rawEvents, loop->lengthInTicks);
        const auto back = ProcessorLooperMIDIFile::read(file);
        fuzz::check(back.has_value(), "a written loop does not read back");
        if (overlapFree(loop->events)) {
            fuzz::check(sorted(back->events) == sorted(loop->events), "a written loop reads back other notes");
            fuzz::check(sorted(back->rawEvents) == sorted(loop->rawEvents),
                        "a written loop reads back other raw events");
        }
    }
    std::string error;
    const auto smf = parseStandardMIDIFile(bytes, &error);
    fuzz::check(smf.size() <= kGeneratorFileMaxEvents, "a MIDI file gives more events than the cap");
    for (const auto& e : smf) {
        fuzz::check(!e.bytes.empty() && e.bytes[0] >= 0x80 && e.delayMs >= 0, "a MIDI file event is invalid");
        fuzz::check(
            std::all_of(e.bytes.begin() + 1, e.bytes.end(), [](std::uint8_t b) { return b < 0x80 || b == 0xF7; }),
            "a MIDI file event holds a high data byte");
    }
    const auto sysex = parseSysExFile(bytes, &error);
    fuzz::check(sysex.size() <= kGeneratorFileMaxEvents, "a system-exclusive file gives more events than the cap");
    return 0;
}
