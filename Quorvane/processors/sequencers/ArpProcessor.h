// ArpProcessor: turns the held notes into a repeating pattern of single
// notes stepped by incoming MIDI clock. Note-ons and note-offs fill and empty
// the held list and are not passed on; every `ticksPerStep` clocks the
// previous step's note ends and the next one starts; a gate timer ends each
// note after `gatePercent` of the step, measured from the clock's spacing.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/LockedValue.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

struct ArpProcessorConfig {
    std::int64_t pattern = 0;        // 0 up, 1 down, 2 up-down, 3 down-up, 4 random, 5 as played; else as built
    std::int64_t ticksPerStep = 12;  // clock ticks per step (24 a quarter note)
    std::int64_t gatePercent = 80;   // note length in percent of the step
    std::int64_t octaveRange = 1;    // octaves the step list spans
    bool latch = false;              // releasing a key keeps its note
    bool operator==(const ArpProcessorConfig&) const = default;
};

class ArpProcessor final : public ConfiguredProcessor<ArpProcessorConfig, GeneratorProcessor>,
                           public std::enable_shared_from_this<ArpProcessor> {
public:
    struct HeldNote {
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        std::uint8_t channel = 0;
        std::int64_t order = 0;  // press number
        bool operator==(const HeldNote&) const = default;
    };
    struct StepNote {
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        std::uint8_t channel = 0;
        bool operator==(const StepNote&) const = default;
    };
    struct PlayingNote {
        std::uint8_t note = 0;
        std::uint8_t channel = 0;
        bool operator==(const PlayingNote&) const = default;
    };

    // `timers` null: the process's timer thread. `randomSeed`: a fixed seed
    // for the random pattern (tests); none draws one.
    explicit ArpProcessor(ToolTimers* timers = nullptr, std::optional<std::uint64_t> randomSeed = std::nullopt);
    ~ArpProcessor() override;

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything; a note that passed ends as it passed.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    // Disabling ends the sounding step note at once.
    void enabledDidChange(bool enabled) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Forgets held notes, the step list and the sounding note, without note-offs.
    void reset() override;

    // The current step list (copied under its lock).
    std::vector<StepNote> stepNotes() const;

protected:
    Result<ConfigData> encodeConfig(const ArpProcessorConfig& config) const override;
    Result<ArpProcessorConfig> decodeConfig(const ConfigData& data) const override;
    void didImportConfig() override;

private:
    struct SortEntry {
        StepNote step;
        std::int64_t key = 0;
    };
    struct SeqState {
        std::vector<HeldNote> heldNotes;
        std::vector<StepNote> stepNotes;
        std::int64_t stepIndex = 0;
        std::int64_t clockTick = 0;
        std::int64_t noteOrder = 0;
        std::uint64_t lastTickTime = 0;
        // Working space of the rebuild, kept so that a note-on rarely allocates.
        std::vector<SortEntry> work;
        std::vector<SortEntry> scratch;
        std::array<std::int64_t, 16 * 128> orderOfKey{};  // press number by note key; 0 when not held
    };

    // Under seqLock_.
    void addHeldNote(const MIDIEvent& noteOn, const ArpProcessorConfig& config);
    bool removeHeldNote(const MIDIEvent& noteOff, const ArpProcessorConfig& config);
    void rebuildStepNotes(std::int64_t pattern, std::int64_t octaveRange);
    std::optional<StepNote> nextStepNote(std::int64_t pattern);

    void advanceStep(const ArpProcessorConfig& config, ProcessorChain& chain, std::uint64_t timeStamp,
                     std::uint64_t interval);
    void gateExpired(std::int64_t generation, PlayingNote note, std::uint64_t timeStamp,
                     const std::weak_ptr<ProcessorChain>& chain);
    void stopPlayback(ProcessorChain& chain, std::uint64_t timeStamp);
    void cancelGate();

    ToolTimers& timers_;
    LockedValue<std::optional<double>> liveGatePercent_;
    mutable std::mutex seqLock_;
    SeqState seq_;
    RandomSource random_;  // drawn under seqLock_
    LockedValue<std::optional<PlayingNote>> playing_;
    LockedValue<std::optional<PlayingNote>> lastPlayed_;
    LockedValue<std::int64_t> generation_;
    LockedValue<ToolTimers::TimerId> gateTimer_;
    SoundingNotes passed_;  // notes that passed the disabled node; engine thread only
};

}  // namespace qv
