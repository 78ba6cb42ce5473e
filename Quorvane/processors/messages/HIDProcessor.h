// HIDProcessor: the engine side of a HID node. The HID monitor reads the
// chosen device, scales and dead-zones each element's value and injects it;
// this processor drops repeats per element, puts its output channel into the
// status byte and emits the control change through its chain.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/InputToolOperations.h"
#include "Quorvane/processors/messages/HIDProcessorConfig.h"
#include "Quorvane/processors/LockedValue.h"

namespace qv {

class HIDProcessor final : public ConfiguredProcessor<HIDProcessorConfig, GeneratorProcessor>,
                           public std::enable_shared_from_this<HIDProcessor>,
                           public HIDOperations {
public:
    HIDProcessor();

    // The configuration box the HID monitor binds to. It shares ownership
    // with the processor, so the monitor's weak reference expires with it.
    // The processor must be owned by a shared_ptr.
    std::weak_ptr<HIDProcessorConfigBox> configBox();

    // One element value from the monitor. Engine thread.
    void injectHIDValue(std::int64_t cookie, std::uint8_t value, std::uint8_t status, std::uint8_t dataByte) override;
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    // Forgets the last value of every element, so each is sent again.
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const HIDProcessorConfig& config) const override {
        return encodeHIDProcessorConfig(config);
    }
    Result<HIDProcessorConfig> decodeConfig(const ConfigData& data) const override {
        return decodeHIDProcessorConfig(data);
    }

private:
    LockedValue<std::map<std::int64_t, std::uint8_t>> lastSentValue_;
};

}  // namespace qv
