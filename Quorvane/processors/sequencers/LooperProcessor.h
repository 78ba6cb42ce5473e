// LooperProcessor: records what is played into it while an external MIDI clock
// runs, repeats it in step with that clock, overdubs onto it, undoes and
// redoes one step, doubles or halves it, and carries the loop inside its saved
// configuration as a Standard MIDI File. It has no clock of its own: without
// incoming clock messages nothing records, plays or counts in.
//
// Threading: the engine thread runs everything that changes state. The main
// thread reads the transport, the texts, the live values and the
// configuration, each under its own lock. The playback lock may be held while
// the loop, undo or live-value locks are taken, never the reverse. Output is
// gathered while locks are held and emitted after they are released, so a
// downstream node can never run inside one of them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/SequencerToolOperations.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/LockedValue.h"
#include "Quorvane/processors/sequencers/LooperMetronome.h"
#include "Quorvane/processors/sequencers/LooperMidiFile.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

// The loop: recorded notes, recorded other messages and the length in ticks
// (24 a beat, 96 a bar; 0 while it has none).
struct ProcessorLoopBuffer {
    std::vector<ProcessorNoteEvent> events;
    std::vector<ProcessorRawEvent> rawEvents;
    std::uint32_t lengthInTicks = 0;
    bool hasContent() const { return lengthInTicks != 0 || !events.empty() || !rawEvents.empty(); }
    bool operator==(const ProcessorLoopBuffer&) const = default;
};

struct LooperProcessorConfig {
    std::int64_t quantizeGrid = 0;                  // playback grid in ticks; 0 or less off
    std::int64_t swing = 50;                        // percent of a grid step; 50 straight
    std::int64_t probability = 100;                 // percent chance that an event sounds
    std::int64_t transpose = 0;                     // semitones added to played notes
    std::int64_t feedback = 100;                    // percent of older material an overdub keeps
    bool reverse = false;                           // play backwards
    std::int64_t speed = 1;                         // 0 half, 2 double, else normal
    std::int64_t launchQuantize = 0;                // 1 beat, 2 bar, 3 two bars, 4 four bars; else at once
    std::int64_t recordLengthBars = 0;              // 0 or less: free length
    std::int64_t postRecordAction = 0;              // 1 overdub, else play
    std::int64_t inputMonitor = 0;                  // 1 never, 2 while recording, 3 unless playing; else always
    bool forwardClock = true;                       // pass clock messages on
    bool forwardIn = true;                          // pass messages other than notes and transport on
    std::int64_t preCountBars = 0;                  // count-in bars before a recording
    bool metronome = false;                         // click every beat while running
    float metronomeVolume = 0.8f;                   // 0 to 1
    std::optional<std::string> metronomeDeviceUID;  // none: the default output
    std::optional<std::vector<std::uint8_t>> storedMIDIData;  // the loop as a MIDI file; export only
    bool operator==(const LooperProcessorConfig&) const = default;
};

enum class LooperTransport : std::uint8_t { empty, recording, playing, overdubbing, stopped, counting };
// The integer a transition request carries is the position.
enum class LooperAction : std::uint8_t { record, play, overdub, stop, clear, finishRecording };

class LooperProcessor final : public ConfiguredProcessor<LooperProcessorConfig, GeneratorProcessor>,
                              public LooperOperations,
                              public std::enable_shared_from_this<LooperProcessor> {
public:
    // The settings of one step of work: the configuration with the four live
    // overrides applied.
    struct RuntimeSnapshot {
        std::shared_ptr<const LooperProcessorConfig> config;
        std::int64_t transpose = 0;
        std::int64_t probability = 100;
        std::int64_t feedback = 100;
        std::int64_t swing = 50;
    };

    // `timers` null: the process's timer thread. `metronome` null: the click
    // player on the main thread. `randomSeed` fixes probability and feedback
    // draws (tests).
    explicit LooperProcessor(ToolTimers* timers = nullptr, std::shared_ptr<LooperMetronome> metronome = nullptr,
                             std::optional<std::uint64_t> randomSeed = std::nullopt);

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    void trigger(std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    std::span<const TriggerPort> triggerPorts() const override;
    using ConfiguredProcessor::exportConfig;
    // The configuration with the loop as `storedMIDIData` when it has content.
    std::optional<ConfigData> exportConfig() const override;
    void importConfig(const ConfigData& data) override;
    void reset() override;
    void enabledDidChange(bool enabled) override;

    // The engine's looper commands.
    void requestTransition(std::int64_t action) override;
    void undo() override;
    void redo() override;
    void doubleLoopLength() override;
    void halveLoopLength() override;
    bool importMIDIFile(std::span<const std::uint8_t> data) override;

    // The clock step, run for every clock message (0xF8) that `process` sees.
    void handleClock(ProcessorChain& chain, std::uint64_t timeStamp, bool isLast);

    // Readers for the looper control; any thread.
    LooperTransport transport() const;
    std::uint32_t currentTick() const;
    ProcessorLoopBuffer loop() const;
    std::string statusText() const;
    std::string positionText() const;
    std::optional<double> liveValue(std::string_view portID) const;
    RuntimeSnapshot snapshot() const;
    // Whether an undo (a redo) step is held, read under the undo lock.
    bool hasUndoSnapshot() const;
    bool hasRedoSnapshot() const;

protected:
    Result<ConfigData> encodeConfig(const LooperProcessorConfig& config) const override;
    Result<LooperProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    static constexpr std::size_t kKeys = 16 * 128;

    struct PendingRecordNote {
        std::uint32_t tick = 0;
        std::uint8_t note = 0;
        std::uint8_t velocity = 0;
        std::uint8_t channel = 0;
    };
    // Under playbackLock_.
    struct PlaybackState {
        LooperTransport transport = LooperTransport::empty;
        std::uint32_t currentTick = 0;
        bool tickAccumulator = false;
        std::array<std::uint32_t, kKeys> activePlaybackNotes{};  // note-ons played, not yet released
        std::array<std::optional<PendingRecordNote>, kKeys> pendingRecordNotes{};
        std::size_t overdubStartEventCount = 0;
        std::size_t overdubStartRawEventCount = 0;
        std::optional<LooperAction> pendingAction;
        std::uint32_t preCountTicksRemaining = 0;
        std::uint64_t lastTickTime = 0;
        std::uint64_t tickIntervalNs = 0;
        // Whether the last advance wrapped from the loop end to its start: the
        // moment a queued action runs on a loop no longer than its quantum.
        bool wrappedOnLastStep = false;
    };
    // The loop with shared lists: a clock step copies two pointers, and a
    // list is copied only when written while someone still reads it.
    struct LoopStorage {
        std::shared_ptr<std::vector<ProcessorNoteEvent>> events = std::make_shared<std::vector<ProcessorNoteEvent>>();
        std::shared_ptr<std::vector<ProcessorRawEvent>> rawEvents = std::make_shared<std::vector<ProcessorRawEvent>>();
        std::uint32_t lengthInTicks = 0;
        bool hasContent() const { return lengthInTicks != 0 || !events->empty() || !rawEvents->empty(); }
        std::vector<ProcessorNoteEvent>& mutableEvents();
        std::vector<ProcessorRawEvent>& mutableRawEvents();
        static LoopStorage from(ProcessorLoopBuffer buffer);
    };
    struct UndoSlots {
        std::optional<LoopStorage> undo;
        std::optional<LoopStorage> redo;
    };
    struct LiveOverrides {
        std::optional<double> transpose, probability, feedback, swing;
    };
    struct Report {
        LooperTransport transport = LooperTransport::empty;
        std::uint32_t tick = 0;
        std::uint32_t length = 0;
        bool advanced = false;  // the tick moved on this clock
    };

    // What one clock step leaves for playback: the transport after it and a
    // count-in click to request.
    struct ClockStep {
        Report report;
        std::optional<std::pair<std::uint32_t, LooperTransport>> countInClick;
    };

    // The clock step's parts, under playbackLock_ (but playClockStep).
    void measureTickInterval();
    void runDuePendingAction(ProcessorChain& chain, std::uint64_t timeStamp, const RuntimeSnapshot& s);
    ClockStep advanceTransport(const RuntimeSnapshot& s);
    std::pair<std::uint32_t, LooperTransport> countInTick();
    Report advanceRunning(const RuntimeSnapshot& s);
    // Engine thread, no lock held.
    void playClockStep(ProcessorChain& chain, const ClockStep& step, const RuntimeSnapshot& s, std::uint64_t timeStamp,
                       bool isLast);
    // The loop's length, read under bufferLock_.
    std::uint32_t loopLength() const;

    // Under playbackLock_. A null chain means the stored one.
    void performAction(LooperAction action, ProcessorChain* chain, std::uint64_t timeStamp, const RuntimeSnapshot& s);
    void commitRecording(std::uint32_t length);
    std::uint32_t committedLength(const RuntimeSnapshot& s) const;
    void beginOverdub();
    void applyFeedback(const RuntimeSnapshot& s);
    void clearLoop(bool keepLength);
    void releaseNotes(ProcessorChain* chain, std::uint64_t timeStamp);
    void resetPlaybackLocked(LooperTransport transport);

    // Engine thread, no lock held.
    void playTick(std::uint32_t tick, std::uint32_t length, const RuntimeSnapshot& s, std::uint64_t timeStamp);
    void scheduleNoteOff(std::size_t key, std::uint8_t channel, std::uint8_t note, std::uint64_t delayNanos);
    void noteOffTimerFired(std::size_t key, std::uint8_t channel, std::uint8_t note);
    void requestClick(std::uint32_t tick, LooperTransport transport, const RuntimeSnapshot& s);
    void allNotesOff();
    void publishRefresh(ProcessorChain* chain = nullptr) const;
    void record(const MIDIEvent& event, const ProcessorChain& chain);
    // Emits the gathered output through the chain (the stored one when null), in order.
    void flush(ProcessorChain* chain);
    static bool shouldPass(const MIDIEvent& event, const LooperProcessorConfig& config, LooperTransport before);

    ToolTimers& timers_;
    std::shared_ptr<LooperMetronome> metronome_;
    std::mutex randomLock_;
    RandomSource random_;

    mutable std::mutex playbackLock_;
    PlaybackState playback_;
    mutable std::mutex bufferLock_;
    LoopStorage buffer_;
    mutable std::mutex undoLock_;
    UndoSlots undoSlots_;
    // Moves the loop held in `from` into the buffer and the buffer into `to`.
    // The new loop's content flag; nothing when `from` was empty.
    std::optional<bool> exchangeLoop(std::optional<LoopStorage> UndoSlots::*from,
                                     std::optional<LoopStorage> UndoSlots::*to);
    LockedValue<LiveOverrides> liveValues_;

    // Engine thread only: output waiting to be emitted, reused.
    std::vector<MIDIEvent> out_;
    // Engine thread only: whether the tool was enabled before the last change.
    bool wasEnabled_ = true;
};

// The texts the looper control shows.
std::string_view looperStatusText(LooperTransport transport, bool loopHasContent);
std::string looperPositionText(LooperTransport transport, std::uint32_t tick, std::uint32_t lengthInTicks);

}  // namespace qv
