// ChordProcessor: turns each played note into a chord. A note-on adds the
// notes of a preset or custom chord built on it; its note-off releases
// exactly the notes that note-on added.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

struct ChordProcessorConfig {
    static constexpr std::int64_t kPresetCount = 45;  // 0..44; anything else is the custom chord

    std::int64_t preset = 0;
    bool suppressRoot = false;                        // pass only the added notes, not the played one
    std::vector<std::int64_t> customIntervals{4, 7};  // offsets from the played note, in emission order
    bool operator==(const ChordProcessorConfig&) const = default;
};

class ChordProcessor final : public ConfiguredProcessor<ChordProcessorConfig> {
public:
    ChordProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes notes unchanged and still ends a held chord at its note-off.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    // Forgets the held chords without sending note-offs.
    void reset() override;

    // The offsets a configuration adds: a preset's row, or the custom list.
    // A negative preset (only from a hand-edited record) is the custom chord.
    static std::span<const std::int64_t> intervals(const ChordProcessorConfig& config);

protected:
    Result<ConfigData> encodeConfig(const ChordProcessorConfig& config) const override;
    // Every key optional; one leading 0 of customIntervals is dropped.
    Result<ChordProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // Each held chord keeps the configuration it was built from: its notes
    // follow from the played note and those offsets, so storing the shared
    // snapshot records the chord without copying or allocating. Engine thread only.
    using Built = AtomicReference<ChordProcessorConfig>::Snapshot;
    void emitRelease(const Built& built, std::uint8_t status, std::uint8_t note, std::uint8_t velocity,
                     const MIDIEvent& source, ProcessorChain& chain) const;
    void remember(std::size_t key, Built built, const MIDIEvent& source, ProcessorChain& chain);

    notetools::HeldInputNotes<Built> held_;
    // What a note that passed the disabled node was built from: the note alone.
    const Built plainNote_;
};

}  // namespace qv
