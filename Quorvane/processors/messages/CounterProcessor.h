// CounterProcessor: counts messages of a chosen kind between a minimum and a
// maximum, wrapping or clamping at the ends, and produces the count for
// value wires. Every event passes on unchanged.
#pragma once

#include <cstdint>
#include <mutex>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ValueProducerProcessor.h"

namespace qv {

struct CounterProcessorConfig {
    double minValue = 0;  // the start and reset value
    double maxValue = 127;
    double step = 1;  // may be negative
    bool wrapMode = true;         // wrap past the ends; false: clamp
    std::int64_t triggerType = 1;  // 0 any, 1 note on, 2 note off, 3 controller
    std::uint8_t triggerCC = 1;
    std::uint8_t triggerThreshold = 64;
    bool resetEnabled = false;
    std::uint8_t resetNote = 0;  // its note-on resets the count
    bool operator==(const CounterProcessorConfig&) const = default;
};

class CounterProcessor final : public ConfiguredProcessor<CounterProcessorConfig, ValueProducerProcessor> {
public:
    CounterProcessor() : ConfiguredProcessor(ToolType::counter), count_(CounterProcessorConfig{}.minValue) {}

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    double currentValue() const override;
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const CounterProcessorConfig& config) const override;
    Result<CounterProcessorConfig> decodeConfig(const ConfigData& data) const override;
    // A new range that excludes the count moves it to the new minimum.
    void didImportConfig() override;

private:
    // The panel imports on the main thread too: the count changes as one
    // step under this lock, and listeners are told after it is released.
    mutable std::mutex countLock_;
    double count_;
};

}  // namespace qv
