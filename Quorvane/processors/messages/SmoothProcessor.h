// SmoothProcessor: a slew limiter for control changes. A controller jump
// larger than the threshold is held back and replayed as a glide, one
// message per 16 ms tick, so a full sweep takes about the slew time. Each
// controller of each channel glides on its own; other messages pass.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/LockedValue.h"

namespace qv {

struct SmoothProcessorConfig {
    std::int64_t slewMs = 200;   // glide time of a full-range sweep; 0 switches smoothing off
    std::int64_t threshold = 0;  // largest jump that passes at once
    bool operator==(const SmoothProcessorConfig&) const = default;
};

class SmoothProcessor final : public ConfiguredProcessor<SmoothProcessorConfig>,
                              public std::enable_shared_from_this<SmoothProcessor> {
public:
    static constexpr std::uint64_t kTickNanos = 16'000'000;

    // `timers` null: the process's timer thread.
    explicit SmoothProcessor(ToolTimers* timers = nullptr);
    ~SmoothProcessor() override;

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Stops the glides and forgets every controller; live values stay.
    void reset() override;

    bool isTimerRunning() const { return timer_.get() != 0; }

protected:
    Result<ConfigData> encodeConfig(const SmoothProcessorConfig& config) const override;
    Result<SmoothProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    struct CCState {
        double current = 0;
        double target = 0;
        bool active = false;
        std::uint8_t statusByte = 0xB0;
        std::uint8_t ccNum = 0;
    };
    struct States {
        // Keyed by channel * 128 + controller; `known` lists the keys in use,
        // so a tick visits only those and nothing allocates after creation.
        std::array<std::optional<CCState>, 2048> byKey;
        std::vector<std::uint16_t> known;
    };

    double effectiveSlewMs(const SmoothProcessorConfig& config) const;
    void ensureTimer();
    void tick();

    ToolTimers& timers_;
    LockedValue<std::optional<double>> liveSlewMs_;
    LockedValue<std::optional<double>> liveThreshold_;
    std::mutex stateLock_;
    std::unique_ptr<States> states_;
    LockedValue<std::weak_ptr<ProcessorChain>> lastChain_;
    LockedValue<ToolTimers::TimerId> timer_;
};

}  // namespace qv
