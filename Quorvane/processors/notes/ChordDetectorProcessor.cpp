/*
 * Tracks held notes in a 128-bit set and, on each note message, works out a chord name from the
 * whole set again. The result is built in working_ without a lock, then copied to uiState_ under
 * uiStateLock_, and only then is a refresh published, so a view that reacts to it finds the new
 * state. A recognised chord waits in lastMatchedChord_ and enters the history when the last key
 * goes up. Matching works on 12-bit pitch-class masks compared with a table that is built once.
 */
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"

#include <array>
#include <bit>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"
#include "QuorvaneCore/ChordData.h"

namespace qv {
namespace {

constexpr std::size_t kNameCapacity = 64;  // longest fallback name: 12 names and spaces
constexpr std::size_t kHistoryReserve = 64;

// One chord shape reduced to pitch classes. The suffix is a pointer into the chord table, not a
// copy, so that table's strings must stay in place as long as this one.
struct Template {
    std::uint16_t mask = 0;
    int size = 0;
    int priority = 0;
    const std::string* suffix = nullptr;
};

// The chord table as 12-bit interval masks, built once.
const std::vector<Template>& templates() {
    static const std::vector<Template> table = [] {
        std::vector<Template> out;
        for (const auto& t : ChordData::chordTemplates()) {
            Template c;
            // Folding by 12 puts a ninth written as 14 on bit 2. Intervals that fold to the same
            // class count once in size.
            for (int i : t.intervals) c.mask = static_cast<std::uint16_t>(c.mask | (1u << (i % 12)));
            c.size = std::popcount(c.mask);
            c.priority = t.priority;
            c.suffix = &t.suffix;
            out.push_back(c);
        }
        return out;
    }();
    return table;
}

// The pitch-class set seen from root r: bit i set when (p - r) mod 12 is i.
std::uint16_t rotated(std::uint16_t pitchClasses, int r) {
    // Needs r in 0..11 and nothing above bit 11. C E G is bits 0, 4 and 7; from r = 4 the right
    // shift gives bits 0 and 3, the left shift brings C round to bit 8, and the mask cuts off what
    // spilled above bit 11.
    const unsigned m = pitchClasses;
    return static_cast<std::uint16_t>(((m >> r) | (m << (12 - r))) & 0xFFF);
}

// Replaces the contents of out with the set bits in ascending order; clear() keeps the reserved
// capacity.
void appendMask(std::vector<int>& out, std::uint16_t mask) {
    out.clear();
    for (int i = 0; i < 12; ++i)
        if (mask & (1u << i)) out.push_back(i);
}

}  // namespace

// Building the table here keeps that work and its allocations out of the first note message.
ChordDetectorProcessor::ChordDetectorProcessor() : ConfiguredProcessor(ToolType::chordDetector) {
    (void)templates();
    for (auto* state : {&working_, &uiState_}) {
        state->activeNotes.reserve(128);
        state->activePitchClasses.reserve(12);
        state->detectedIntervals.reserve(12);
        state->detectedChord.reserve(kNameCapacity);
        state->chordHistory.reserve(kHistoryReserve);
    }
    detection_.name.reserve(kNameCapacity);
    lastMatchedChord_.reserve(kNameCapacity);
}

// Tries exact shapes first, together with shapes that lack only the fifth, then shapes contained
// in the held notes, and finally falls back to listing note names. Every path sets all four fields
// of out, so a reused Detection carries nothing over.
void ChordDetectorProcessor::detect(const std::bitset<128>& held, Detection& out) {
    const auto& names = ChordData::noteNames();
    std::uint16_t pitchClasses = 0;
    int lowest = -1;
    for (int n = 0; n < 128; ++n) {
        if (!held.test(static_cast<std::size_t>(n))) continue;
        // The loop runs upwards, so the first held note found is the bass.
        if (lowest < 0) lowest = n;
        pitchClasses = static_cast<std::uint16_t>(pitchClasses | (1u << (n % 12)));
    }
    out.name.clear();
    out.matched = false;
    if (lowest < 0) {
        out.root = 0;
        out.intervalMask = 0;
        return;
    }
    const int bass = lowest % 12;
    // One pitch class, in however many octaves, is named as a note and left unmatched, so it never
    // reaches the history.
    if (std::popcount(pitchClasses) == 1) {
        out.root = bass;
        out.intervalMask = 1;
        out.name = names[static_cast<std::size_t>(bass)];
        return;
    }

    const auto& table = templates();
    int bestScore = 0;
    const Template* best = nullptr;
    int bestRoot = 0;
    std::uint16_t bestMask = 0;
    auto consider = [&](int score, const Template& t, int root, std::uint16_t mask) {
        // A tie keeps the earlier candidate. Roots are tried from C upwards, so the lower pitch
        // class wins, and within a root the earlier table entry.
        if (best && score <= bestScore) return;
        bestScore = score;
        best = &t;
        bestRoot = root;
        bestMask = mask;
    };
    constexpr unsigned kThird = (1u << 3) | (1u << 4), kSeventh = (1u << 10) | (1u << 11), kFifth = 1u << 7;
    for (int r = 0; r < 12; ++r) {
        if (!(pitchClasses & (1u << r))) continue;
        const std::uint16_t intervals = rotated(pitchClasses, r);
        // A single point: it decides between readings of equal size and priority in favour of the
        // one rooted on the bass note.
        const int bassBonus = r == bass ? 1 : 0;
        for (const auto& t : table)
            if (t.mask == intervals) consider(t.size * 100 + t.priority + bassBonus, t, r, intervals);
        // A seventh chord played without its fifth still names the chord.
        if (!(intervals & kFifth) && (intervals & kThird) && (intervals & kSeventh)) {
            // C E Bb from C is {0, 4, 10}; with 7 added it equals {0, 4, 7, 10} and scores 400
            // plus priority minus 2. The deduction outweighs the bass point, so an exact shape of
            // the same size and priority still wins. The reported intervals include the fifth that
            // was not played.
            const auto withFifth = static_cast<std::uint16_t>(intervals | kFifth);
            for (const auto& t : table)
                if (t.mask == withFifth) consider(t.size * 100 + t.priority + bassBonus - 2, t, r, withFifth);
        }
    }
    if (!best) {
        // Reached only when nothing matched above, so these smaller scores never compete with the
        // exact ones. A shape qualifies when all its notes are held: C C# E G contains {0, 4, 7}
        // and scores 35 plus priority plus the bass point. The mask passed on is the held one, so
        // the extra C# stays in the intervals as 1.
        const int heldCount = std::popcount(pitchClasses);
        for (int r = 0; r < 12; ++r) {
            if (!(pitchClasses & (1u << r))) continue;
            const std::uint16_t intervals = rotated(pitchClasses, r);
            const int bassBonus = r == bass ? 1 : 0;
            for (const auto& t : table)
                if (t.size >= 3 && t.size <= heldCount && (t.mask & ~intervals) == 0)
                    consider(t.size * 10 + 5 + t.priority + bassBonus, t, r, intervals);
        }
    }
    if (best) {
        out.name = names[static_cast<std::size_t>(bestRoot)];
        out.name += *best->suffix;
        out.root = bestRoot;
        out.intervalMask = bestMask;
        out.matched = true;
        return;
    }
    // The fallback root is the lowest pitch class, not the bass: D with a C above it still reads
    // "C D" with root 0.
    int lowestClass = -1;
    for (int p = 0; p < 12; ++p) {
        if (!(pitchClasses & (1u << p))) continue;
        if (lowestClass < 0)
            lowestClass = p;
        else
            out.name += ' ';
        out.name += names[static_cast<std::size_t>(p)];
    }
    out.root = lowestClass;
    out.intervalMask = rotated(pitchClasses, lowestClass);
}

void ChordDetectorProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // The size test comes first so that the two data bytes are read only when present.
    const bool isNote = event.size >= 3 && ((event.bytes[0] & 0xF0) == 0x90 || (event.bytes[0] & 0xF0) == 0x80);
    if (isNote) {
        // A note-on with velocity 0 counts as a release. Masking the note to 7 bits keeps the
        // index inside the bitset.
        const bool on = (event.bytes[0] & 0xF0) == 0x90 && event.bytes[2] > 0;
        const std::size_t note = event.bytes[1] & 0x7F;
        std::bitset<128> held;
        {
            std::lock_guard lock(notesLock_);
            rawActiveNotes_.set(note, on);
            // Working on a copy lets the lock go before the much longer detection.
            held = rawActiveNotes_;
        }
        updateState(held);
        chain.publish(DisplayEvent::RuntimeRefresh{chain.nodeID()});
    }
    chain.emit(event);
}

void ChordDetectorProcessor::updateState(const std::bitset<128>& held) {
    const std::int64_t maxHistory = configSnapshot()->maxHistory;
    // The limit is at least 1: 0, 1 and -9 all give 1. Handling low values before the cast keeps a
    // negative number from turning into a huge size.
    const std::size_t limit = maxHistory >= 2 ? static_cast<std::size_t>(maxHistory) : 1;
    auto& s = working_;
    s.activeNotes.clear();
    s.activePitchClasses.clear();
    std::uint16_t pitchClasses = 0;
    for (int n = 0; n < 128; ++n)
        if (held.test(static_cast<std::size_t>(n))) {
            s.activeNotes.push_back(static_cast<std::uint8_t>(n));
            pitchClasses = static_cast<std::uint16_t>(pitchClasses | (1u << (n % 12)));
        }
    appendMask(s.activePitchClasses, pitchClasses);

    if (held.any()) {
        detect(held, detection_);
        s.detectedChord = detection_.name;
        s.detectedRoot = detection_.root;
        appendMask(s.detectedIntervals, detection_.intervalMask);
        // Unmatched sets leave the earlier name alone, so lifting the keys of a chord one by one
        // does not lose it.
        if (detection_.matched) lastMatchedChord_ = detection_.name;
    } else {
        s.detectedChord.clear();
        s.detectedRoot.reset();
        s.detectedIntervals.clear();
        // A note-off that arrives with nothing held also comes here; the name was cleared after
        // the last push, so it adds no second entry.
        if (!lastMatchedChord_.empty()) {
            s.chordHistory.push_back(lastMatchedChord_);
            // Trimming takes place only on a push and removes the whole excess: with 8 entries and
            // the limit lowered to 1, the next push makes 9 and 8 go.
            if (s.chordHistory.size() > limit)
                s.chordHistory.erase(
                    s.chordHistory.begin(),
                    s.chordHistory.begin() + static_cast<std::ptrdiff_t>(s.chordHistory.size() - limit));
            lastMatchedChord_.clear();
        }
    }
    std::lock_guard lock(uiStateLock_);
    uiState_ = s;  // reuses the published state's storage
}

// The two locks are taken one after the other, never nested. detection_ can stay as it is because
// detect() rewrites it before its next use.
void ChordDetectorProcessor::clear() {
    {
        std::lock_guard lock(notesLock_);
        rawActiveNotes_.reset();
        lastMatchedChord_.clear();
    }
    working_.activeNotes.clear();
    working_.activePitchClasses.clear();
    working_.detectedChord.clear();
    working_.detectedRoot.reset();
    working_.detectedIntervals.clear();
    working_.chordHistory.clear();
    std::lock_guard lock(uiStateLock_);
    uiState_ = working_;
}

ChordDetectorUIState ChordDetectorProcessor::uiState() const {
    std::lock_guard lock(uiStateLock_);
    // The returned copy is made before the lock is released.
    return uiState_;
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<ChordDetectorProcessorConfig>& chordDetectorCodec() {
    // Encoding and decoding share this one object, so the key cannot differ between them.
    static const ConfigCodec<ChordDetectorProcessorConfig> codec{
        configField<&ChordDetectorProcessorConfig::maxHistory>("maxHistory").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ChordDetectorProcessor::encodeConfig(const ChordDetectorProcessorConfig& config) const {
    return chordDetectorCodec().encode(config);
}

Result<ChordDetectorProcessorConfig> ChordDetectorProcessor::decodeConfig(const ConfigData& data) const {
    return chordDetectorCodec().decode(data);
}

}  // namespace qv
