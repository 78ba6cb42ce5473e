// DataReaderProcessor: reads one field (data byte 1, data byte 2 or the
// channel) of the messages of a chosen kind and produces it for value wires.
// Every event passes on unchanged.
#pragma once

#include <atomic>
#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ValueProducerProcessor.h"

namespace qv {

struct DataReaderProcessorConfig {
    std::int64_t field = 0;   // 0 data byte 1, 1 data byte 2, 2 channel
    std::int64_t filter = 0;  // 0 any, 1 note on, 2 note off, 3 controller, 4 one controller
    std::uint8_t specificCC = 1;  // the controller of filter 4
    bool operator==(const DataReaderProcessorConfig&) const = default;
};

class DataReaderProcessor final : public ConfiguredProcessor<DataReaderProcessorConfig, ValueProducerProcessor> {
public:
    DataReaderProcessor() : ConfiguredProcessor(ToolType::dataReader) {}

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    double currentValue() const override { return reading_.load(std::memory_order_acquire); }
    void reset() override { reading_.store(0.0, std::memory_order_release); }

protected:
    Result<ConfigData> encodeConfig(const DataReaderProcessorConfig& config) const override;
    Result<DataReaderProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    std::atomic<double> reading_{0.0};
};

}  // namespace qv
