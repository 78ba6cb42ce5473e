// PlayheadsProcessor: a piano-roll pattern of 1 to 8 bars through which up to
// four playheads move at once, each with its own direction, speed, start
// step, transposition, velocity offset, inversion and channel. The playheads
// step on an internal clock (a repeating tool timer at the set tempo, 24
// ticks a quarter note) or on the incoming MIDI timing clock.
//
// Threading: clock ticks, and with them every note a moving playhead sends,
// run on the engine thread; the internal timer only hops there. Ports,
// triggers, import and export may come from other threads. The stored
// configuration, the moving state, the chain and the timer sit behind locks
// of their own that are never held together, and nothing is emitted while
// one is held.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/PlayheadsSequenceData.h"
#include "Quorvane/engine/SequencerToolOperations.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/LockedValue.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

namespace qv {

// The settings of one playhead.
struct PlayheadConfigData {
    bool enabled = true;
    std::int64_t direction = 0;        // 0 forward, 1 reverse, 2 forward-reverse, 3 reverse-forward
    std::int64_t speedIndex = 6;       // row of the speed table; 6 is x1
    std::int64_t startStepOffset = 0;  // start step, and where forward and reverse wrap to
    bool invert = false;               // mirror pitches within the pattern's range
    std::int64_t octave = 0;
    std::int64_t pitch = 0;        // semitones
    std::int64_t velocity = 0;     // added to each note's velocity
    std::uint8_t midiChannel = 0;  // 0-based
    bool operator==(const PlayheadConfigData&) const = default;
};

struct PlayheadsProcessorConfig {
    // The four playheads of a new tool, on channels 1 to 4.
    static std::vector<PlayheadConfigData> defaultPlayheads();

    std::int64_t playheadCount = 4;  // the first this many entries play (at most four)
    std::vector<PlayheadConfigData> playheadConfigs = defaultPlayheads();
    PlayheadsSequenceData sequence{{}, 4};
    bool useInternalClock = true;  // false: incoming timing clock steps the playheads
    bool forwardClock = true;      // incoming timing clock passes on
    bool forwardIn = true;         // every other incoming message passes on
    double bpm = 120;              // tempo of the internal clock
    std::int64_t globalTranspose = 0;
    bool operator==(const PlayheadsProcessorConfig&) const = default;
};

class PlayheadsProcessor final : public ConfiguredProcessor<PlayheadsProcessorConfig, GeneratorProcessor>,
                                 public PlayheadsOperations,
                                 public std::enable_shared_from_this<PlayheadsProcessor> {
public:
    static constexpr std::size_t kPlayheads = 4;
    static constexpr double kMinBPM = 20.0;
    static constexpr double kMaxBPM = 300.0;
    // Internal-clock ticks played at once after a stall, at most (a quarter
    // note): a longer stall is not replayed as a burst of notes.
    static constexpr std::uint64_t kMaxCatchUpTicks = 24;

    struct SpeedPreset {
        std::string_view label;
        std::int64_t increment = 1;
        std::int64_t threshold = 1;
    };
    // The rows behind `speedIndex`: a playhead moves increment / threshold
    // pattern ticks per clock tick.
    static std::span<const SpeedPreset> speedPresets();

    // `timers` null: the process's timer thread.
    explicit PlayheadsProcessor(ToolTimers* timers = nullptr);
    // Cancels the internal clock; sends nothing.
    ~PlayheadsProcessor() override;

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
    // Stops the transport and ends every sounding note.
    void reset() override {
        forwarded_.clear();
        stopTransport();
    }
    // Disabling the tool stops it.
    void enabledDidChange(bool enabled) override {
        if (!enabled) stopTransport();
    }

    // The engine commands.
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    void startTransport() override;
    void clearSequence() override;
    void setSequence(const PlayheadsSequenceData& sequence) override;
    void previewSequence(const PlayheadsSequenceData& sequence) override;
    void setLengthBars(std::int64_t bars) override;
    void setBPM(double bpm) override;
    void setUseInternalClock(bool useInternalClock) override;
    void setGlobalTranspose(std::int64_t semitones) override;

    void stopTransport();
    bool isPlaying() const;

    // The stored configuration with the live port values applied.
    PlayheadsProcessorConfig effectiveConfig() const;
    // Each playhead's position in steps (a fraction between steps).
    std::array<std::optional<double>, kPlayheads> playheadPositions() const;
    // The live value of a port, if one is set.
    std::optional<double> liveValue(std::string_view portID) const;
    // A copy of the pattern the playheads play now (previews included).
    PlayheadsSequenceData liveSequence() const;

    // The internal clock's tick period for a tempo (limited to 20..300 BPM),
    // whole nanoseconds.
    static std::uint64_t periodNanos(double bpm);

protected:
    Result<ConfigData> encodeConfig(const PlayheadsProcessorConfig& config) const override;
    Result<PlayheadsProcessorConfig> decodeConfig(const ConfigData& data) const override;
    void didImportConfig() override;

private:
    using LiveValues = std::map<std::string, double, std::less<>>;

    // A note-on this playhead sent that no note-off has ended yet, with the
    // pattern note it came from (-1 once the playhead was moved away from it:
    // it then ends at the playhead's next release).
    struct SoundingNote {
        std::uint8_t channel = 0;
        std::uint8_t pitch = 0;
        std::int64_t noteIndex = -1;
    };
    struct PlayheadRuntime {
        std::int64_t positionTick = 0;
        std::int64_t fractionalAcc = 0;
        bool movingForward = true;
        std::vector<std::int64_t> activeNoteIndices;  // sorted
        std::vector<SoundingNote> activeNotes;        // in the order sent
        std::int64_t lastDirection = 0;
        std::int64_t lastStartStepOffset = 0;
    };
    struct SeqState {
        int transport = 0;  // 0 stopped, 1 playing
        std::array<PlayheadRuntime, kPlayheads> runtimes;
        // Shared, so a tick copies a pointer, not the notes.
        std::shared_ptr<const PlayheadsSequenceData> sequence;
        std::optional<double> liveGlobalTranspose;
        std::shared_ptr<const LiveValues> liveValuesByPort;
    };
    // What a tick needs of the effective configuration, without allocating.
    struct TickSettings {
        std::int64_t playheadCount = 0;
        std::size_t entryCount = 0;  // stored entries, of which the first four are here
        std::array<PlayheadConfigData, kPlayheads> entries{};
        std::int64_t globalTranspose = 0;
        bool useInternalClock = true;
        double bpm = 120;
    };

    TickSettings tickSettings() const;
    static void applyLive(PlayheadConfigData& entry, std::size_t index, const LiveValues& live,
                          std::int64_t lengthBars);

    void startInternalClock(double bpm);
    void stopInternalClock();
    // Timer thread: hops the ticks due to the engine thread while playing.
    void timerFired(std::uint64_t ticks);
    // Engine thread: one clock tick for every playhead in use.
    void clockTick(ProcessorChain& chain, std::uint64_t timeStamp);
    // Under seqLock_: moves runtime i one clock tick, into passed_.
    void advancePlayhead(PlayheadRuntime& runtime, const PlayheadConfigData& entry, std::int64_t patternTicks);
    void playPosition(std::size_t i, std::int64_t position, const PlayheadConfigData& entry,
                      const TickSettings& settings, std::int64_t low, std::int64_t high,
                      const PlayheadsSequenceData& pattern, ProcessorChain& chain, std::uint64_t timeStamp);
    void emitNote(ProcessorChain& chain, const MIDIEvent& event);

    void releaseAllNotes();
    SoundingNotes forwarded_;  // engine thread only
    void releaseNotes(std::int64_t index);
    // Note-offs of a command or trigger: one batch of their own.
    static void emitNoteOffs(ProcessorChain& chain, const std::vector<SoundingNote>& notes, std::uint64_t timeStamp);

    ToolTimers& timers_;
    mutable std::mutex seqLock_;
    SeqState seq_;
    LockedValue<ToolTimers::TimerId> timer_;

    // Engine thread only: working space of a tick, reserved so ticks rarely
    // allocate, and whether the tick's last event left its batch open.
    std::vector<std::int64_t> passed_;
    std::vector<std::int64_t> current_;
    std::vector<std::int64_t> ending_;
    std::vector<std::int64_t> starting_;
    bool batchOpen_ = false;
};

}  // namespace qv
