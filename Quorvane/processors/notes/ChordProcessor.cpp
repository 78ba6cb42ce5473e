/*
 * Turns one played note into a chord by sending further notes at fixed offsets above it. Each
 * note-on stores the configuration it was played with in held_ under its key, and the note-off
 * takes that entry back to end the same notes, even if the preset has changed since. Bypassed
 * notes are stored as well, with a configuration that adds nothing, so switching bypass while keys
 * are down still ends what was started. Offsets come from a preset table or from the custom list
 * in the configuration.
 */
#include "Quorvane/processors/notes/ChordProcessor.h"

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

namespace {
using Row = std::span<const std::int64_t>;

template <std::size_t N>
constexpr Row row(const std::int64_t (&a)[N]) {
    return Row(a, N);
}

// Offsets above the played note, by preset; the played note is never listed.
constexpr std::int64_t kMajor[] = {4, 7}, kMinor[] = {3, 7}, kDim[] = {3, 6}, kAug[] = {4, 8}, kSus2[] = {2, 7},
                       kSus4[] = {5, 7}, kMaj7[] = {4, 7, 11}, kDom7[] = {4, 7, 10}, kMin7[] = {3, 7, 10},
                       kMinMaj7[] = {3, 7, 11}, kDim7[] = {3, 6, 9}, kM7b5[] = {3, 6, 10}, kAug7[] = {4, 8, 10},
                       kAugMaj7[] = {4, 8, 11}, k7b5[] = {4, 6, 10}, k6[] = {4, 7, 9}, kM6[] = {3, 7, 9},
                       k69[] = {4, 7, 9, 14}, kM69[] = {3, 7, 9, 14}, k9[] = {4, 7, 10, 14}, kMaj9[] = {4, 7, 11, 14},
                       kM9[] = {3, 7, 10, 14}, kMMaj9[] = {3, 7, 11, 14}, kAdd9[] = {4, 7, 14}, kMadd9[] = {3, 7, 14},
                       k11[] = {4, 7, 10, 14, 17}, kM11[] = {3, 7, 10, 14, 17}, k13[] = {4, 7, 10, 14, 21},
                       kM13[] = {3, 7, 10, 14, 21}, kMaj13[] = {4, 7, 11, 14, 21}, k7b9[] = {4, 7, 10, 13},
                       k7s9[] = {4, 7, 10, 15}, k7s11[] = {4, 7, 10, 18}, k9s11[] = {4, 7, 10, 14, 18},
                       k7b9b13[] = {4, 7, 10, 13, 20}, k7sus4[] = {5, 7, 10}, k7sus2[] = {2, 7, 10},
                       kMaj7sus4[] = {5, 7, 11}, k9sus4[] = {5, 7, 10, 14}, k13sus4[] = {5, 7, 10, 14, 21},
                       kPower[] = {7}, kOctave[] = {12}, k5thOct[] = {7, 12}, kMadd4[] = {3, 5, 7},
                       kSus24[] = {2, 5, 7};

// The position in this array is the preset number that saved records hold, so reordering or
// inserting rows would change the chord of existing records. Preset 7 is {4, 7, 10}: playing 60
// adds 64, 67 and 70. The rows point at static arrays and stay valid for the whole run.
constexpr std::array<Row, ChordProcessorConfig::kPresetCount> kPresets{
    row(kMajor), row(kMinor),   row(kDim),    row(kAug),   row(kSus2),  row(kSus4),     row(kMaj7),  row(kDom7),
    row(kMin7),  row(kMinMaj7), row(kDim7),   row(kM7b5),  row(kAug7),  row(kAugMaj7),  row(k7b5),   row(k6),
    row(kM6),    row(k69),      row(kM69),    row(k9),     row(kMaj9),  row(kM9),       row(kMMaj9), row(kAdd9),
    row(kMadd9), row(k11),      row(kM11),    row(k13),    row(kM13),   row(kMaj13),    row(k7b9),   row(k7s9),
    row(k7s11),  row(k9s11),    row(k7b9b13), row(k7sus4), row(k7sus2), row(kMaj7sus4), row(k9sus4), row(k13sus4),
    row(kPower), row(kOctave),  row(k5thOct), row(kMadd4), row(kSus24),
};

// The chord note for an offset, or none outside 0..127 (huge offsets saturate).
std::optional<std::uint8_t> chordNote(std::uint8_t played, std::int64_t offset) {
    return notetools::noteInRange(safe::add(played, offset));
}

// Emits the chord notes of `played` with `status`, only the last carrying `isLast`.
void emitChord(Row offsets, std::uint8_t played, std::uint8_t status, std::uint8_t velocity, const MIDIEvent& source,
               ProcessorChain& chain) {
    // Offsets that fall outside the range at the end are cut off first, so that the last note
    // really sent is the one given isLast. For 120 with {4, 7, 10}, 130 is out of range, end drops
    // to 2, and 127 carries the flag after 124.
    std::size_t end = offsets.size();
    while (end > 0 && !chordNote(played, offsets[end - 1])) --end;
    for (std::size_t i = 0; i < end; ++i)
        if (auto n = chordNote(played, offsets[i]))
            chain.emit(notetools::noteMessage(status, *n, velocity, source, i + 1 == end ? source.isLast : false));
}
}  // namespace

// Preset -1 selects the custom list, which is empty here, so a key stored with plainNote_ ends
// only its own note.
ChordProcessor::ChordProcessor()
    : ConfiguredProcessor(ToolType::chord),
      plainNote_(std::make_shared<const ChordProcessorConfig>(ChordProcessorConfig{-1, false, {}})) {}

// The span may point into config itself, so the caller must keep that configuration alive while
// using it. A preset number outside the table selects the custom list.
std::span<const std::int64_t> ChordProcessor::intervals(const ChordProcessorConfig& config) {
    if (config.preset >= 0 && config.preset < ChordProcessorConfig::kPresetCount)
        return kPresets[static_cast<std::size_t>(config.preset)];
    return config.customIntervals;
}

// Forgets the held chords without sending note-offs. A later note-off for such a key finds no
// entry and goes out as it came.
void ChordProcessor::reset() {
    held_.clear();
}

// The note-offs of a held chord, as it was built, whatever the preset or
// suppressRoot say now.
void ChordProcessor::emitRelease(const Built& built, std::uint8_t status, std::uint8_t note, std::uint8_t velocity,
                                 const MIDIEvent& source, ProcessorChain& chain) const {
    const Row offsets = intervals(*built);
    // Notes whether at least one chord note is in range. With the root suppressed and none in
    // range there is nothing to send, and endOfBatch goes out in place of a note.
    bool any = false;
    for (auto offset : offsets) any = any || chordNote(note, offset).has_value();
    if (!built->suppressRoot)
        chain.emit(notetools::noteMessage(status, note, velocity, source, source.isLast));
    else if (!any)
        chain.emit(notetools::endOfBatch(source));
    // The played note keeps the status and velocity it was released with, while the added notes
    // end with 0x80 and velocity 0. This also covers a release that arrives as a note-on with
    // velocity 0.
    emitChord(offsets, note, safe::channelStatus(0x80, status), 0, source, chain);
}

// A key pressed again while it still holds four chords ends the oldest at once.
void ChordProcessor::remember(std::size_t key, Built built, const MIDIEvent& source, ProcessorChain& chain) {
    const std::uint8_t status = source.bytes[0];
    const std::uint8_t note = source.bytes[1];
    held_.pressed(key, std::move(built), [&](const Built& old) {
        // This note-off is made up in the middle of handling a press, so isLast is false: the
        // messages of the press itself still follow.
        const auto off =
            MIDIEvent::shortMessage(safe::channelStatus(0x80, status), note, 0, 3, source.timeStamp, false);
        emitRelease(old, off.bytes[0], note, 0, off, chain);
    });
}

// A press is stored even though no chord is added, and a release is answered from the stored
// entry. A chord begun before bypass therefore ends in full, and a note begun during bypass ends
// alone after it.
void ChordProcessor::processBypassed(const MIDIEvent& event, ProcessorChain& chain) {
    if (!notetools::isNoteMessage(event)) return chain.emit(event);
    const auto key = notetools::noteKey(event.bytes[0], event.bytes[1]);
    if (notetools::isNoteOn(event)) {
        remember(key, plainNote_, event, chain);
        return chain.emit(event);
    }
    if (auto built = held_.released(key))
        return emitRelease(*built, event.bytes[0], event.bytes[1], event.bytes[2], event, chain);
    chain.emit(event);
}

void ChordProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (!notetools::isNoteMessage(event)) {
        chain.emit(event);
        return;
    }
    const std::uint8_t status = event.bytes[0];
    const std::uint8_t note = event.bytes[1];
    const auto key = notetools::noteKey(status, note);

    if (notetools::isNoteOn(event)) {
        // The same snapshot is stored and played, so the release rebuilds exactly the notes sent
        // here. Storing it comes before any emission because remember() may send note-offs for an
        // older chord on this key, and these would cut off the new notes if they came later.
        auto config = configSnapshot();
        // Stored first (also for an empty chord, so its note-off is answered alike).
        remember(key, config, event, chain);
        const Row offsets = intervals(*config);
        // The same check as on release: a suppressed root with no chord note in range leaves only
        // the end of the batch to send.
        bool any = false;
        for (auto offset : offsets) any = any || chordNote(note, offset).has_value();
        if (!config->suppressRoot)
            chain.emit(event);
        else if (!any)
            chain.emit(notetools::endOfBatch(event));
        emitChord(offsets, note, status, event.bytes[2], event, chain);
        return;
    }

    auto built = held_.released(key);
    // No press is on record for this key, for instance after a reset, so the note-off passes
    // through unchanged.
    if (!built) {
        chain.emit(event);
        return;
    }
    emitRelease(*built, status, note, event.bytes[2], event, chain);
}

namespace {

// Older records listed the played note as a leading 0; it is always sounded anyway.
std::optional<Error> readChordIntervals(ChordProcessorConfig& config, const json::Json& value,
                                        const ConfigField<ChordProcessorConfig>& field) {
    // On failure the error goes back before the list is adjusted.
    if (auto error = config_codec::readNumberList<&ChordProcessorConfig::customIntervals>(config, value, field))
        return error;
    auto& offsets = config.customIntervals;
    // Only a 0 in first place is removed: {0, 4, 7} becomes {4, 7}. Left in, it would send the
    // played note a second time.
    if (!offsets.empty() && offsets.front() == 0) offsets.erase(offsets.begin());
    return std::nullopt;
}

// The record's keys, in the order they are written; every one optional.
const ConfigCodec<ChordProcessorConfig>& chordCodec() {
    using C = ChordProcessorConfig;
    // Only reading the intervals needs special treatment; they are written as they stand, so a
    // record saved again no longer has the leading 0.
    static const ConfigCodec<C> codec{
        configField<&C::preset>("preset"),
        configField<&C::suppressRoot>("suppressRoot"),
        customConfigField<C>("customIntervals", &readChordIntervals, &config_codec::writeMember<&C::customIntervals>),
    };
    return codec;
}

}  // namespace

Result<ConfigData> ChordProcessor::encodeConfig(const ChordProcessorConfig& config) const {
    return chordCodec().encode(config);
}

Result<ChordProcessorConfig> ChordProcessor::decodeConfig(const ConfigData& data) const {
    return chordCodec().decode(data);
}

}  // namespace qv
