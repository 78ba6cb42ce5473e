// MidiGeneratorProcessor: plays a list of messages into its output on a timer
// of its own: the steps built in the node's editor, or the events of a
// Standard MIDI File or a system-exclusive file. A run plays the list once, a
// set number of passes or endlessly; note-on steps with a duration get their
// note-off, and stopping sends the note-offs still due. Runs start and stop
// by engine command, by a trigger note or controller at the input, or again
// after a document load. Incoming events pass through unchanged.
//
// Waits run on the tool timers; every message leaves from the engine thread.
// Each wait is measured from the previous emission, so a long run drifts by
// the hops it makes. Files are read on a worker, never on the engine thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/RunningStateReporting.h"
#include "Quorvane/engine/SequencerToolOperations.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/LockedValue.h"
#include "Quorvane/processors/sequencers/MidiGeneratorFileReaders.h"
#include "platform/base/UUID.h"

namespace qv {

struct GeneratorStepConfig {
    UUID id = UUID::random();
    std::vector<std::uint8_t> bytes{0x90, 0x3C, 0x64};  // the whole message, status first
    std::optional<std::int64_t> noteDurationMs;         // absent: no automatic note-off
    std::optional<std::int64_t> delayAfterMs;           // absent: the configuration's delayMs
    bool operator==(const GeneratorStepConfig&) const = default;
};

struct MidiGeneratorProcessorConfig {
    std::int64_t sourceMode = kGeneratorSourceSteps;  // 0 steps, 1 MIDI file, 2 system-exclusive file
    std::vector<GeneratorStepConfig> steps{GeneratorStepConfig{}};
    std::string filePath;
    std::int64_t repeatMode = 0;  // 0 once, 1 repeatCount passes, other: endless
    std::int64_t repeatCount = 4;
    std::int64_t delayMs = 500;    // gap after a step without its own, and between passes
    std::int64_t triggerMode = 0;  // 0 manual, 1 note-on, 2 control change
    std::uint8_t triggerNote = 60;
    std::uint8_t triggerCC = 64;
    std::uint8_t triggerThreshold = 64;
    bool wasRunning = false;             // running when exported; a graph rebuild restarts it once
    std::optional<UUID> selectedStepID;  // the editor's selection; never read here
    bool operator==(const MidiGeneratorProcessorConfig&) const = default;
};

class MidiGeneratorProcessor final : public ConfiguredProcessor<MidiGeneratorProcessorConfig, GeneratorProcessor>,
                                     public RunningStateReporting,
                                     public MidiGeneratorOperations,
                                     public std::enable_shared_from_this<MidiGeneratorProcessor> {
public:
    // Runs a file read somewhere other than the engine thread.
    using FileWorker = std::function<void(std::function<void()>)>;

    // `timers` null: the process's timer thread. `fileWorker` empty: a
    // shared background queue.
    explicit MidiGeneratorProcessor(ToolTimers* timers = nullptr, FileWorker fileWorker = {});
    ~MidiGeneratorProcessor() override;

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    using ConfiguredProcessor::exportConfig;
    std::optional<ConfigData> exportConfig() const override;
    std::optional<ConfigData> exportConfig(const LiveDisplayValues& liveDisplayValues) const override;
    void reset() override { stop(); }

    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    bool takeWasRunning() override;
    void start() override;
    void stop() override;
    // All Notes Off on every channel, as one batch; the run goes on.
    void panic() override;
    // Sets the file path and reads the file again.
    void loadFile(const std::string& path) override;
    void reloadFile() override;

    void setOnRunningStateChanged(RunningStateChanged handler) override;

    bool isRunning() const { return running_.get(); }
    // The play list read from the configured file (empty until a read lands).
    std::vector<GeneratorFileEvent> fileEvents() const { return *fileEvents_.snapshot(); }

protected:
    Result<ConfigData> encodeConfig(const MidiGeneratorProcessorConfig& config) const override;
    Result<MidiGeneratorProcessorConfig> decodeConfig(const ConfigData& data) const override;
    void didImportConfig() override;

private:
    using PlayList = std::shared_ptr<const std::vector<GeneratorFileEvent>>;
    using Config = std::shared_ptr<const MidiGeneratorProcessorConfig>;

    std::uint64_t newGeneration();
    bool isCurrent(std::uint64_t generation) const { return generation_.get() == generation; }
    void setRunning(bool running);
    PlayList buildPlayList(const MidiGeneratorProcessorConfig& config) const;
    void beginPass(std::int64_t pass, std::uint64_t generation, bool fileJustRead);
    void scheduleEntry(PlayList list, std::size_t index, std::int64_t pass, std::uint64_t generation);
    void playEntry(const Config& config, const PlayList& list, std::size_t index, std::int64_t pass,
                   std::uint64_t generation);
    void emitEntry(ProcessorChain& chain, const Config& config, const PlayList& list, std::size_t index,
                   std::int64_t pass, std::uint64_t generation);
    void noteOffDue(std::uint16_t key, std::uint64_t generation);
    // Reads the configured file on the worker; `then` runs on the engine
    // thread once the list is stored.
    void requestFileRead(const MidiGeneratorProcessorConfig& config, std::function<void()> then);
    void fileReadDone(std::uint64_t request, std::vector<GeneratorFileEvent> events);

    ToolTimers& timers_;
    FileWorker fileWorker_;
    LockedValue<bool> running_;
    LockedValue<std::uint64_t> generation_;
    LockedValue<std::uint64_t> fileRequest_;
    AtomicReference<std::vector<GeneratorFileEvent>> fileEvents_;
    LockedValue<std::set<std::uint16_t>> pendingNoteOffs_;
    LockedValue<RunningStateChanged> onRunningStateChanged_;
};

}  // namespace qv
