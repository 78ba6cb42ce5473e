// LFOProcessor: a low-frequency oscillator stepped by incoming MIDI clock.
// On every timing clock, while synced, it sends one control change whose
// value follows the waveform at the current phase; every other message
// passes. Value ports override the depth range and the controller.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/processors/LockedValue.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

struct LFOProcessorConfig {
    std::int64_t waveform = 0;  // 0 sine, 1 triangle, 2 square, 3 ramp up, 4 ramp down, 5 random; else level 0
    double rateHz = 1.0;        // kept for documents and templates; the clock sets the pace
    bool syncToMidiClock = false;
    std::int64_t clockDivision = 1;  // quarter notes per cycle
    std::int64_t depthMin = 0;       // value at level 0
    std::int64_t depthMax = 127;     // value at level 1
    std::uint8_t targetCC = 1;
    double phaseOffset = 0.0;  // in cycles
    bool triggeredMode = false;  // a note-on restarts the cycle
    bool forwardClock = false;   // pass each clock on after its control change
    bool operator==(const LFOProcessorConfig&) const = default;
};

class LFOProcessor final : public ConfiguredProcessor<LFOProcessorConfig, GeneratorProcessor> {
public:
    // `randomSeed`: a fixed seed for the random waveform (tests); none draws one.
    explicit LFOProcessor(std::optional<std::uint64_t> randomSeed = std::nullopt);

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Disabled: a synced clock it would consume is still withheld.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Clears the phase, tick count and random level; the channel stays.
    void reset() override;
    void enabledDidChange(bool enabled) override {
        if (!enabled) reset();
    }

    // The waveform's level (0..1 for the defined shapes) at `phase`.
    static double level(std::int64_t waveform, double p, double randomValue);

protected:
    Result<ConfigData> encodeConfig(const LFOProcessorConfig& config) const override;
    Result<LFOProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    struct RuntimeState {
        double phase = 0;
        std::int64_t clockTickCount = 0;
        double randomValue = 0;
        std::uint8_t lastChannel = 0;
        std::uint64_t lastTimeStamp = 0;
        double lastEmitTime = 0;
    };

    void emitControlChange(const LFOProcessorConfig& config, const MIDIEvent& clock, ProcessorChain& chain);
    double drawUnit();  // under stateLock_

    std::mutex stateLock_;
    RuntimeState state_;
    RandomSource random_;  // drawn under stateLock_
    LockedValue<std::optional<double>> liveRateHz_;
    LockedValue<std::optional<double>> liveDepthMin_;
    LockedValue<std::optional<double>> liveDepthMax_;
    LockedValue<std::optional<double>> liveTargetCC_;
};

}  // namespace qv
