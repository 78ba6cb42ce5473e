// CCSequencerProcessor: a row of up to sixteen controller values played on
// the incoming MIDI clock, one control change per step. Start, continue and
// stop drive the transport; steps fire only while armed and running. Engine
// commands and trigger ports step, resend, reset and randomise the row.
//
// Threading: clocks and commands arrive on the engine thread; the step bars
// read the current step from the main thread. The configuration, the live
// values and the playing state sit behind separate locks that are never held
// together, and nothing is emitted while one is.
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
#include "Quorvane/engine/SequencerToolOperations.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"
#include "Quorvane/processors/sequencers/StepClock.h"

namespace qv {

struct CCSequencerProcessorConfig {
    std::vector<std::uint8_t> steps = std::vector<std::uint8_t>(16, 64);  // exactly 16 once normalized
    std::uint8_t ccNumber = 1;
    std::uint8_t channel = 0;        // 0-based output channel
    std::int64_t division = 2;       // 0..3: 24, 12, 6 or 3 clock ticks a step
    std::int64_t length = 16;        // steps played from the first, 1..16
    bool isArmed = false;            // steps fire only while armed
    bool resetOnStart = true;        // a start returns to the first step
    bool forwardClock = true;        // clock and transport messages pass on
    bool forwardInput = true;        // every other message passes on
    bool sendChangesOnEdit = false;  // read by the step bars: editing the current step sends it

    // Sixteen steps of 0..127 (extra ones dropped, missing ones 64) and every
    // number in its range. Idempotent.
    static CCSequencerProcessorConfig normalized(const CCSequencerProcessorConfig& config);

    bool operator==(const CCSequencerProcessorConfig&) const = default;
};

class CCSequencerProcessor final : public ConfiguredProcessor<CCSequencerProcessorConfig, GeneratorProcessor>,
                                   public CCSequencerOperations {
public:
    static constexpr std::int64_t kSteps = 16;

    explicit CCSequencerProcessor(RandomSource random = RandomSource());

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

    // Engine commands. Those that send do nothing at all without an output chain.
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    // One control change with the value (at most 127).
    void sendValue(std::uint8_t value) override;
    // Shows and sends the step after the current one; a running sequencer
    // plays it again on the next clock.
    void advanceStep() override;
    // Sixteen new values, never the row already stored.
    void randomizeSteps() override;
    // Back to the first step, without sending.
    void resetPlayback() override;
    // Sends the current step's value again.
    void sendCurrentStep() override;

    // Main thread: the step played last, within the loop.
    std::int64_t currentStepIndex() const;

    // The stored configuration with the live values applied, normalized.
    CCSequencerProcessorConfig effectiveConfig() const;

    // Clock ticks a step lasts for a division (limited to 0..3): 24, 12, 6 or 3.
    static std::int64_t ticksPerStep(std::int64_t division);

protected:
    Result<ConfigData> encodeConfig(const CCSequencerProcessorConfig& config) const override;
    Result<CCSequencerProcessorConfig> decodeConfig(const ConfigData& data) const override;
    void didImportConfig() override;

private:
    using Config = CCSequencerProcessorConfig;

    // stepIndex, tickCount and isRunning, counted on the incoming clock.
    struct RuntimeState : steptools::StepClock {
        std::int64_t activeStep = 0;  // the step played last, shown as current
    };
    // Scalars read per event: the stored ones with the live values applied.
    struct Settings {
        std::uint8_t ccNumber = 1;
        std::uint8_t channel = 0;
    };

    Settings settings(const Config& stored) const;
    void handleClock(const MIDIEvent& event, const Config& config, ProcessorChain& chain);
    void handleTransport(const MIDIEvent& event, steptools::Transport transport, const Config& config,
                         ProcessorChain& chain);
    // Sends step `offset` steps after the current one and makes it current.
    void moveAndSend(std::int64_t offset);

    AtomicReference<LiveValueMap> liveValues_;
    mutable std::mutex runtimeLock_;
    SoundingNotes forwarded_;  // engine thread only
    RuntimeState runtime_;
    std::mutex randomLock_;
    RandomSource random_;
};

}  // namespace qv
