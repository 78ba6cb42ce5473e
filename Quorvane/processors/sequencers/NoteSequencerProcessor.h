// NoteSequencerProcessor: a step sequencer of at most 16 steps on the
// incoming MIDI clock. Each step plays the notes drawn on it, on one channel,
// and ends the notes whose length in steps has run out. Start, continue and
// stop drive the transport; steps are taken only while armed and running.
//
// Threading: clocks and commands arrive on the engine thread; the editor
// stores patterns and reads the play position from the main thread. The
// configuration, the live values and the playing state sit behind separate
// locks that are never held together, and nothing is emitted while one is.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "Quorvane/engine/SequencerToolOperations.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"
#include "Quorvane/processors/sequencers/StepClock.h"

namespace qv {

struct NoteSequencerProcessorConfig {
    PlayheadsSequenceData sequence{{}, 4};  // lengthBars is 1 once normalized, and unused
    std::uint8_t channel = 0;               // 0-based output channel
    std::int64_t division = 2;              // 0..3: 24, 12, 6 or 3 clock ticks a step
    std::int64_t length = 16;               // steps in the loop, 1..16
    bool isArmed = false;                   // steps are taken only while armed
    bool resetOnStart = true;               // a start rewinds and ends the sounding notes
    bool forwardClock = true;               // clock and transport messages pass on
    bool forwardInput = true;               // every other message passes on

    // Numbers in range, notes outside the loop dropped, the rest limited and
    // sorted by step, then pitch. Idempotent.
    static NoteSequencerProcessorConfig normalized(const NoteSequencerProcessorConfig& config);

    bool operator==(const NoteSequencerProcessorConfig&) const = default;
};

class NoteSequencerProcessor final : public ConfiguredProcessor<NoteSequencerProcessorConfig, GeneratorProcessor>,
                                     public NoteSequencerOperations {
public:
    static constexpr std::int64_t kMaxSteps = 16;

    struct ActiveNote {
        std::uint8_t pitch = 0;
        std::uint8_t channel = 0;
        std::int64_t remainingSteps = 0;  // steps still to take before the note-off
        bool operator==(const ActiveNote&) const = default;
    };

    NoteSequencerProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything, remembering the notes that pass, so their note-offs
    // pass once it is enabled again, whatever forwarding says then.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override {
        forwarded_.passes(event, true);
        chain.emit(event);
    }
    void setValue(std::optional<double> value, std::string_view portID) override;
    void trigger(std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    std::span<const TriggerPort> triggerPorts() const override;
    // Stops and forgets the sounding notes without note-offs; the step stays.
    void reset() override;
    // Disabling ends the notes it sounds at once: no clock reaches it meanwhile.
    void enabledDidChange(bool enabled) override;

    // Engine commands and the editor.
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    // Stores the pattern, normalized; sounding notes end on their own count.
    void setSequence(const PlayheadsSequenceData& sequence) override;
    void previewSequence(const PlayheadsSequenceData& sequence) override { setSequence(sequence); }
    // Sounds one note and ends it at once, as one batch.
    void previewNote(const PlayheadsNoteData& note) override;
    void resetPlayback() override { resetSequencer(); }
    // Drops every note and ends the sounding ones.
    void clearSequence() override;

    // Ends the sounding notes and rewinds to step 0; running stays as it is.
    void resetSequencer();
    // Stores the armed switch; disarming stops and ends the sounding notes.
    void setArmed(bool armed);

    // Main thread: the step being played plus the fraction of it elapsed,
    // or -1 while stopped; one consistent read of the playing state.
    double currentPosition() const;

    // The stored configuration with the live channel applied, normalized.
    NoteSequencerProcessorConfig effectiveConfig() const;

    // Clock ticks a step lasts for a division: 24, 12, 6 (also any unknown value) or 3.
    static std::int64_t ticksPerStep(std::int64_t division);

protected:
    Result<ConfigData> encodeConfig(const NoteSequencerProcessorConfig& config) const override;
    Result<NoteSequencerProcessorConfig> decodeConfig(const ConfigData& data) const override;
    void didImportConfig() override;

private:
    using Config = NoteSequencerProcessorConfig;

    // stepIndex, tickCount and isRunning, counted on the incoming clock.
    struct RuntimeState : steptools::StepClock {
        std::vector<ActiveNote> activeNotes;
    };

    // Engine thread: the normalized form of the stored record, recomputed
    // only when the record was replaced, so a clock copies nothing.
    const Config& playingConfig();
    std::uint8_t liveChannel(std::uint8_t stored) const;

    // Under runtimeLock_: the note-offs then note-ons of step `s` into `out`.
    void stepEvents(std::int64_t s, const Config& config, std::uint8_t channel, std::uint64_t timeStamp,
                    std::vector<MIDIEvent>& out);
    // Under runtimeLock_: a note-off per sounding note, which are forgotten.
    void releaseActiveNotes(std::uint64_t timeStamp, std::vector<MIDIEvent>& out);

    void handleClock(const MIDIEvent& event, const Config& config, std::uint8_t channel, ProcessorChain& chain);
    void handleTransport(const MIDIEvent& event, steptools::Transport transport, const Config& config,
                         ProcessorChain& chain);
    // Under no lock: running follows the armed switch; disarmed, the sounding
    // notes end on the output chain.
    void runArmed(bool armed);
    // Stopping the tool from outside the clock (disarm, import, clear): the
    // note-offs go out on the output chain as a batch of their own.
    void emitReleased(std::vector<MIDIEvent>& offs);

    AtomicReference<LiveValueMap> liveValues_;
    mutable std::mutex runtimeLock_;
    SoundingNotes forwarded_;  // engine thread only
    RuntimeState runtime_;
    // Engine thread only.
    std::shared_ptr<const Config> playingSource_;
    Config playing_;
    std::vector<MIDIEvent> scratch_;
};

}  // namespace qv
