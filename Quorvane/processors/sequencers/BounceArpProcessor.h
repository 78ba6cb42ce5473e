// BounceArpProcessor: a surface of 16 columns, each holding at most one ball.
// Every ball bounces with the period of its lane, counted in incoming MIDI
// clock ticks, and plays its column's note of a small scale table whenever it
// lands. Start, continue and stop drive the transport; the balls move only
// while the tool is armed and running.
//
// Threading: everything runs on the engine thread except `snapshot`, which
// the surface view calls from the main thread. The configuration and the
// moving state sit behind separate locks that are never held together, and
// nothing is emitted while either is held.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/SequencerToolOperations.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"
#include "Quorvane/processors/sequencers/StepClock.h"

namespace qv {

struct BounceArpBallData {
    UUID id;                  // identifies the ball across edits
    std::int64_t column = 0;  // 0..15 once normalized
    std::int64_t lane = 0;    // 0..25 once normalized; picks the bounce period
    bool operator==(const BounceArpBallData&) const = default;
};

struct BounceArpProcessorConfig {
    std::vector<BounceArpBallData> balls;
    std::uint8_t channel = 0;       // output channel, 0-based
    std::uint8_t baseNote = 48;     // root of the scale
    std::int64_t scaleIndex = 0;    // row of the scale table
    std::uint8_t velocity = 96;     // velocity of every note
    std::int64_t gatePercent = 50;  // note length in percent of the ball's period
    bool isArmed = false;           // balls move only while armed
    bool resetOnStart = true;       // a start restarts every ball's counter
    bool forwardClock = true;       // clock and transport messages pass on
    bool forwardInput = true;       // every other message passes on

    // One ball per column (the latest in the list wins), columns 0..15,
    // lanes 0..25, and every number in its range.
    static BounceArpProcessorConfig normalized(const BounceArpProcessorConfig& config);

    bool operator==(const BounceArpProcessorConfig&) const = default;
};

struct BounceArpSnapshot {
    BounceArpProcessorConfig config;            // stored, normalized, without live values
    std::map<UUID, std::int64_t> tickByBallID;  // ticks since each ball last landed
    bool isRunning = false;
    std::int64_t lastHitColumn = -1;               // -1 for none
    std::int64_t clockSerial = 0;                  // grows with every change the view must redraw for
    std::uint64_t lastClockMachTime = 0;           // host time of the last tick, 0 for none
    std::uint64_t estimatedClockIntervalMach = 0;  // smoothed tick spacing, 0 for none
    bool operator==(const BounceArpSnapshot&) const = default;
};

class BounceArpProcessor final : public ConfiguredProcessor<BounceArpProcessorConfig, GeneratorProcessor>,
                                 public BounceArpOperations {
public:
    static constexpr std::int64_t kColumns = 16;
    static constexpr std::int64_t kLanes = 26;

    struct ActiveNote {
        std::uint8_t pitch = 0;
        std::uint8_t channel = 0;
        std::int64_t remainingTicks = 0;
        bool operator==(const ActiveNote&) const = default;
    };

    BounceArpProcessor();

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
    void importConfig(const ConfigData& data) override;
    // Stops the transport and forgets the sounding notes, without note-offs;
    // the balls' counters and the clock timing stay.
    void reset() override;
    // Disabling ends the notes it sounds at once: no clock reaches it meanwhile.
    void enabledDidChange(bool enabled) override;

    // The editing operations the engine's commands call.
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    void addBall(std::int64_t column, std::int64_t lane) override;
    void removeBall(const UUID& ballID) override;
    void clearColumn(std::int64_t column) override;
    void clearBalls() override;
    void resetPlayback() override { resetRuntime(); }
    void previewColumn(std::int64_t column) override;

    // Every ball counts from 0 again; notes and the transport state stay.
    void resetRuntime();
    // Stores the armed switch and starts or stops the balls at once.
    void setArmed(bool armed);

    // Main thread: the stored configuration and the moving state, each copied
    // under its own lock.
    BounceArpSnapshot snapshot() const;

    // The stored configuration with the live port values applied, normalized.
    BounceArpProcessorConfig effectiveConfig() const;

    // The bounce period of a lane (limited to 0..25), in clock ticks.
    static std::int64_t lanePeriod(std::int64_t lane);
    // The note a column plays, 0..127, for any column, root and scale index.
    static std::uint8_t pitchForColumn(std::int64_t column, std::int64_t root, std::int64_t scaleIndex);
    // Note length in ticks for a period and gate percentage: 1..period.
    static std::int64_t gateTicks(std::int64_t period, std::int64_t gatePercent);
    // The scale table's labels, in index order.
    static std::span<const std::string_view> scaleLabels();

protected:
    Result<ConfigData> encodeConfig(const BounceArpProcessorConfig& config) const override;
    Result<BounceArpProcessorConfig> decodeConfig(const ConfigData& data) const override;
    void didImportConfig() override;

private:
    // Scalar settings read per event: the stored ones with the live values applied.
    struct Settings {
        std::uint8_t channel = 0;
        std::uint8_t baseNote = 48;
        std::int64_t scaleIndex = 0;
        std::uint8_t velocity = 96;
        std::int64_t gatePercent = 50;
    };

    // Under runtimeLock_. Kept ball counters in a flat list: at most one per
    // ball, so a tick neither allocates nor hashes.
    struct RuntimeState {
        std::vector<std::pair<UUID, std::int64_t>> tickByBallID;
        std::vector<ActiveNote> activeNotes;
        bool isRunning = false;
        std::int64_t lastHitColumn = -1;
        std::int64_t clockSerial = 0;
        std::uint64_t lastClockMachTime = 0;
        std::uint64_t estimatedClockIntervalMach = 0;

        std::int64_t* counter(const UUID& id);
        void setCounter(const UUID& id, std::int64_t ticks);
        void eraseCounter(const UUID& id);
        // Drops the counters of balls not in the list.
        void keepCounters(const std::vector<BounceArpBallData>& balls);
        void clearTiming();
    };

    Settings settings(const BounceArpProcessorConfig& stored) const;
    // Under runtimeLock_: the tick's note-offs then note-ons into `out`;
    // returns the landing column, if a ball landed.
    std::optional<std::int64_t> advanceTick(std::uint64_t now, const MIDIEvent& clock,
                                            const BounceArpProcessorConfig& config, const Settings& s,
                                            std::vector<MIDIEvent>& out);
    // Under runtimeLock_: the note-offs of every sounding note, which are forgotten.
    void flushActiveNotes(std::uint64_t timeStamp, std::vector<MIDIEvent>& out);

    void handleClock(const MIDIEvent& event, const BounceArpProcessorConfig& config, const Settings& s,
                     ProcessorChain& chain);
    void handleTransport(const MIDIEvent& event, steptools::Transport transport, const BounceArpProcessorConfig& config,
                         ProcessorChain& chain);
    static void publishRunning(ProcessorChain& chain, bool running);

    AtomicReference<LiveValueMap> liveValues_;
    mutable std::mutex runtimeLock_;
    SoundingNotes forwarded_;  // engine thread only
    RuntimeState runtime_;
    // Engine thread only: the generated events of one clock tick, reused.
    std::vector<MIDIEvent> scratch_;
    // Engine thread only: the armed switch before an import.
    bool armedBeforeImport_ = false;
};

}  // namespace qv
