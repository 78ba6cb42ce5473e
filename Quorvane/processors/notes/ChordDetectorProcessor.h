// ChordDetectorProcessor: names the chord that the notes passing through it
// form and keeps a short history of recognised chords. MIDI passes unchanged.
//
// The engine thread owns the detection; views read a copy of the published
// state under its lock. Storage is reserved up front so that a note message
// does not allocate.
#pragma once

#include <bitset>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/NoteToolOperations.h"

namespace qv {

struct ChordDetectorProcessorConfig {
    std::int64_t maxHistory = 8;  // chord names kept; below 1 acts as 1
    bool operator==(const ChordDetectorProcessorConfig&) const = default;
};

struct ChordDetectorUIState {
    std::vector<std::uint8_t> activeNotes;  // held notes, ascending, each once
    std::vector<int> activePitchClasses;    // their pitch classes, ascending, each once
    std::string detectedChord;              // chord or fallback name; empty when nothing is held
    std::optional<int> detectedRoot;        // root pitch class 0..11; none when nothing is held
    std::vector<int> detectedIntervals;     // semitones above the root, ascending
    std::vector<std::string> chordHistory;  // recently played chords, oldest first
    bool operator==(const ChordDetectorUIState&) const = default;
};

class ChordDetectorProcessor final : public ConfiguredProcessor<ChordDetectorProcessorConfig>,
                                     public ChordDetectorOperations {
public:
    ChordDetectorProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void reset() override { clear(); }

    // Forgets held notes and the history and publishes the cleared state.
    // Engine thread; publishes no display event itself.
    void clear() override;
    // A copy of the published state; any thread.
    ChordDetectorUIState uiState() const;

    // The detection on its own: name, root and intervals for a set of held
    // notes (given as a 128-bit set), and whether a template matched.
    struct Detection {
        std::string name;
        int root = 0;
        std::uint16_t intervalMask = 0;  // bit i: i semitones above the root
        bool matched = false;
    };
    static void detect(const std::bitset<128>& held, Detection& out);

protected:
    Result<ConfigData> encodeConfig(const ChordDetectorProcessorConfig& config) const override;
    Result<ChordDetectorProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    void updateState(const std::bitset<128>& held);

    std::mutex notesLock_;
    std::bitset<128> rawActiveNotes_;
    // Engine thread only.
    std::string lastMatchedChord_;
    Detection detection_;
    ChordDetectorUIState working_;

    mutable std::mutex uiStateLock_;
    ChordDetectorUIState uiState_;
};

}  // namespace qv
