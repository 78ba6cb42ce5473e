/*
 * Names chords by comparing held pitch classes with a template table, trying each held class as
 * the root. The templates are compiled once into bit masks; detection rotates the held mask to
 * each root, scores the matches and keeps the best. Exact and fifth-completed matches compete in
 * the first pass, and subset matches are tried only if that finds nothing. Table order and
 * ascending root order settle ties.
 */
#include "QuorvaneCore/ChordData.h"

#include <algorithm>
#include <cstdint>

namespace qv::ChordData {
namespace {

int pitchClass(int value) {
    const int r = value % 12;
    return r < 0 ? r + 12 : r;
}

// Interval sets as 12-bit masks: equality and subset tests become integer ops.
struct CompiledTemplate {
    // Bit i stands for interval i: {0, 4, 7} becomes 1 + 16 + 128 = 145.
    std::uint16_t mask = 0;
    int size = 0;
    int priority = 0;
    // Points into the static table of chordTemplates(), which lives until program exit and must
    // not be rebuilt or resized.
    const std::string* suffix = nullptr;
};

const std::vector<CompiledTemplate>& compiled() {
    static const std::vector<CompiledTemplate> table = [] {
        std::vector<CompiledTemplate> out;
        for (const auto& t : chordTemplates()) {
            CompiledTemplate c;
            for (int i : t.intervals) c.mask = static_cast<std::uint16_t>(c.mask | (1u << i));
            c.size = static_cast<int>(t.intervals.size());
            c.priority = t.priority;
            c.suffix = &t.suffix;
            out.push_back(c);
        }
        return out;
    }();
    return table;
}

}  // namespace

const std::vector<std::string>& noteNames() {
    static const std::vector<std::string> names{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    return names;
}

int noteOctave(int note) {
    // Division truncates toward zero, so subtracting 11 first makes it round down for negatives:
    // -1 gives -12 / 12 - 1 = -2.
    return (note >= 0 ? note / 12 : (note - 11) / 12) - 1;
}

std::string noteName(int note) {
    return noteNames()[static_cast<std::size_t>(((note % 12) + 12) % 12)] + std::to_string(noteOctave(note));
}

// Intervals must stay within 0..11, since each becomes a bit of a 12-bit mask.
const std::vector<ChordTemplate>& chordTemplates() {
    static const std::vector<ChordTemplate> templates{
        {"maj13", {0, 2, 4, 7, 9, 11}, 0}, {"m11", {0, 2, 3, 5, 7, 10}, 0},  {"m13", {0, 2, 3, 7, 9, 10}, 0},
        {"13", {0, 2, 4, 7, 9, 10}, 0},    {"13sus4", {0, 2, 5, 7, 9, 10}, 0}, {"7b9#9", {0, 1, 3, 4, 7, 10}, 0},
        {"7#9#11", {0, 3, 4, 6, 7, 10}, 0}, {"7b9#11", {0, 1, 4, 6, 7, 10}, 0}, {"7b9b13", {0, 1, 4, 7, 8, 10}, 0},
        {"9#11", {0, 2, 4, 6, 7, 10}, 0},  {"13#9", {0, 3, 4, 7, 9, 10}, 0},  {"13b9", {0, 1, 4, 7, 9, 10}, 0},
        {"maj9", {0, 2, 4, 7, 11}, 0},     {"9", {0, 2, 4, 7, 10}, 0},        {"m9", {0, 2, 3, 7, 10}, 0},
        {"mMaj9", {0, 2, 3, 7, 11}, 0},    {"6/9", {0, 2, 4, 7, 9}, 0},       {"m6/9", {0, 2, 3, 7, 9}, 0},
        {"7b9", {0, 1, 4, 7, 10}, 0},      {"7#9", {0, 3, 4, 7, 10}, 0},      {"9sus4", {0, 2, 5, 7, 10}, 0},
        {"maj7#11", {0, 4, 6, 7, 11}, 0},  {"7#11", {0, 4, 6, 7, 10}, 0},     {"7add13", {0, 4, 7, 9, 10}, 0},
        {"maj7", {0, 4, 7, 11}, 0},        {"7", {0, 4, 7, 10}, 0},           {"m7", {0, 3, 7, 10}, 0},
        {"mMaj7", {0, 3, 7, 11}, 0},       {"dim7", {0, 3, 6, 9}, 0},         {"m7b5", {0, 3, 6, 10}, 0},
        {"aug7", {0, 4, 8, 10}, 0},        {"augMaj7", {0, 4, 8, 11}, 0},     {"6", {0, 4, 7, 9}, 0},
        {"m6", {0, 3, 7, 9}, 0},           {"7sus4", {0, 5, 7, 10}, 0},       {"7sus2", {0, 2, 7, 10}, 0},
        {"maj7sus4", {0, 5, 7, 11}, 0},    {"7b5", {0, 4, 6, 10}, 0},         {"add9", {0, 2, 4, 7}, 0},
        {"madd9", {0, 2, 3, 7}, 0},        {"sus24", {0, 2, 5, 7}, 0},        {"madd4", {0, 3, 5, 7}, 0},
        {"", {0, 4, 7}, 10},               {"m", {0, 3, 7}, 10},              {"dim", {0, 3, 6}, 0},
        {"aug", {0, 4, 8}, 0},             {"sus2", {0, 2, 7}, 0},            {"sus4", {0, 5, 7}, 0},
        {"m#5", {0, 3, 8}, 0},             {"7no5", {0, 4, 10}, 0},           {"5", {0, 7}, 0},
    };
    return templates;
}

std::optional<std::string> detectChordName(const std::vector<int>& activePitchClasses, int lowestMIDINote) {
    std::uint16_t held = 0;
    // Setting bits merges repeats, so {0, 0} counts as one class and is too few for a chord.
    for (int p : activePitchClasses) held = static_cast<std::uint16_t>(held | (1u << pitchClass(p)));
    std::vector<int> roots;
    for (int p = 0; p < 12; ++p)
        if (held & (1u << p)) roots.push_back(p);
    if (roots.size() < 2) return std::nullopt;
    const int bass = pitchClass(lowestMIDINote);
    const int count = static_cast<int>(roots.size());

    auto intervalsFrom = [&](int root) {
        // Rotate the held set so that root becomes interval 0.
        const unsigned rotated = (static_cast<unsigned>(held) >> root) | (static_cast<unsigned>(held) << (12 - root));
        // C E G is 0x091; from root 4 it becomes 0x109, intervals 0, 3 and 8. The mask drops what
        // the left shift pushed past bit 11.
        return static_cast<std::uint16_t>(rotated & 0xFFF);
    };

    std::optional<int> bestScore;
    const std::string* bestSuffix = nullptr;
    int bestRoot = 0;
    auto consider = [&](int score, int root, const CompiledTemplate& t) {
        // Strictly greater keeps the first of equals: C E G A over E scores 400 as both C6 and
        // Am7, and root C is tried first.
        if (!bestScore || score > *bestScore) {
            bestScore = score;
            bestSuffix = t.suffix;
            bestRoot = root;
        }
    };

    for (int root : roots) {
        const std::uint16_t set = intervalsFrom(root);
        // The bass only breaks near ties: over A, Am7 gets 401 and beats C6 at 400.
        const int bonus = root == bass ? 1 : 0;
        for (const auto& t : compiled())
            if (t.mask == set) consider(100 * t.size + t.priority + bonus, root, t);
        const bool hasFifth = set & (1u << 7);
        const bool hasThird = set & ((1u << 3) | (1u << 4));
        const bool hasSeventh = set & ((1u << 10) | (1u << 11));
        // A missing fifth is supplied when a third and a seventh are held. C E A# over C scores
        // 301 as the exact 7no5 but 400 + 1 - 2 = 399 as a completed 7, so it is named C7.
        if (!hasFifth && hasThird && hasSeventh) {
            const auto completed = static_cast<std::uint16_t>(set | (1u << 7));
            for (const auto& t : compiled())
                if (t.mask == completed) consider(100 * t.size + t.priority + bonus - 2, root, t);
        }
    }
    // Here some held notes may go unexplained. Two-note templates are excluded, so a bare fifth
    // never names a larger set. The priority of 10 lifts a plain major or minor triad to 30 + 10 +
    // 5 = 45, level with a four-note template.
    if (!bestScore) {
        for (int root : roots) {
            const std::uint16_t set = intervalsFrom(root);
            const int bonus = root == bass ? 1 : 0;
            for (const auto& t : compiled())
                if (t.size >= 3 && t.size <= count && (t.mask & set) == t.mask)
                    consider(10 * t.size + t.priority + 5 + bonus, root, t);
        }
    }
    if (!bestScore) return std::nullopt;
    return noteNames()[static_cast<std::size_t>(bestRoot)] + *bestSuffix;
}

}  // namespace qv::ChordData
