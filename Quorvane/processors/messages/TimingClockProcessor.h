// TimingClockProcessor: the studio's MIDI clock source. While running it
// sends Timing Clock (0xF8) at 24 pulses per quarter note from the tool
// timer thread, handing each pulse to the engine thread through its chain;
// it can send Start (0xFA) when it starts and Stop (0xFC) when it stops.
// Incoming events pass through unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/InputToolOperations.h"
#include "Quorvane/engine/RunningStateReporting.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/LockedValue.h"

namespace qv {

struct TimingClockProcessorConfig {
    std::int64_t bpm = 120;     // tempo while no live tempo is set
    bool sendStart = true;      // send Start when the clock starts
    bool sendStop = true;       // send Stop when the clock stops
    bool roundLiveBpm = false;  // a panel setting; timing does not read it
    bool wasRunning = false;    // running when saved; consumed once by restoreRunningState
    bool operator==(const TimingClockProcessorConfig&) const = default;
};

class TimingClockProcessor final : public ConfiguredProcessor<TimingClockProcessorConfig, GeneratorProcessor>,
                                   public RunningStateReporting,
                                   public TimingClockOperations,
                                   public std::enable_shared_from_this<TimingClockProcessor> {
public:
    // The range of the value port and the panel.
    static constexpr double kMinBPM = 20.0;
    static constexpr double kMaxBPM = 300.0;
    // Above this a tempo would send more than one pulse per millisecond, the
    // engine's command period, and flood it; the clock runs at this instead.
    static constexpr double kMaxPulseBPM = 2500.0;

    // `timers` null: the process's timer thread.
    explicit TimingClockProcessor(ToolTimers* timers = nullptr);
    // Cancels the timer; sends no Stop.
    ~TimingClockProcessor() override;

    using ConfiguredProcessor::exportConfig;
    std::optional<ConfigData> exportConfig(const LiveDisplayValues& liveDisplayValues) const override;
    void importConfig(const ConfigData& data) override;

    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Stops the clock, with Stop where configured.
    void reset() override { stop(); }

    // Disabling a clock also stops it.
    void enabledDidChange(bool enabled) override {
        if (!enabled) stop();
    }

    void start() override;
    void stop() override;
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    // Reads and clears the saved running flag.
    bool takeWasRunning() override;
    void setTimingClockRunning(bool running) { running ? start() : stop(); }
    bool isRunning() const { return transport_.get().running; }

    // After a rebuild of the chains: a clock saved while running clears
    // `wasRunning` and starts. Returns whether it did.
    bool restoreRunningState();

    void setOnRunningStateChanged(RunningStateChanged handler) override;

    // The tempo in force, unchanged but for a zero, negative or vanishingly
    // small one (the lowest tempo) and one that would flood the engine
    // (kMaxPulseBPM), and
    // its pulse period.
    double effectiveBPM() const;
    static std::uint64_t periodNanos(double bpm);

protected:
    Result<ConfigData> encodeConfig(const TimingClockProcessorConfig& config) const override;
    Result<TimingClockProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    void startTimer();
    void restartTimer();
    void tick();
    void notifyRunning(bool running);

    // Whether the clock runs and the timer that pulses it, as one: a timer
    // is kept only while running, so a stop from another thread can never
    // fall between a restart's look and its store and leave a timer behind.
    struct Transport {
        bool running = false;
        ToolTimers::TimerId timer = 0;
    };

    ToolTimers& timers_;
    LockedValue<Transport> transport_;
    LockedValue<std::optional<double>> liveBPM_;
    LockedValue<RunningStateChanged> onRunningStateChanged_;
};

}  // namespace qv
