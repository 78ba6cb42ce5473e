// The NRPN and RPN assemblers: each turns a parameter-number / data-entry
// controller run into one assembled parameter event ([marker, channel,
// parameter MSB, parameter LSB, value MSB, value LSB], marker 0xF4 for NRPN
// and 0xF5 for RPN). Such events are engine-internal: they are not valid MIDI
// and must pass a disassembler before leaving a studio.
#pragma once

#include <memory>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/messages/PNAssemblerCore.h"

namespace qv {

struct NRPNAssemblerProcessorConfig {
    bool passOriginal = false;  // also send the four controllers after an assembled event
    bool operator==(const NRPNAssemblerProcessorConfig&) const = default;
};

class PNAssemblerProcessor : public ConfiguredProcessor<NRPNAssemblerProcessorConfig> {
public:
    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Drops every held run silently.
    void reset() override { core_->clearAll(); }

    const PNAssemblerCore& core() const { return *core_; }

protected:
    PNAssemblerProcessor(ToolType type, PNAssemblerCore::Constants constants, ToolTimers* timers);

    Result<ConfigData> encodeConfig(const NRPNAssemblerProcessorConfig& config) const override;
    Result<NRPNAssemblerProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    std::shared_ptr<PNAssemblerCore> core_;
};

// `timers` null: the process's timer thread.
class NRPNAssemblerProcessor final : public PNAssemblerProcessor {
public:
    explicit NRPNAssemblerProcessor(ToolTimers* timers = nullptr)
        : PNAssemblerProcessor(ToolType::nrpnAssembler, PNAssemblerCore::kNRPN, timers) {}
};

class RPNAssemblerProcessor final : public PNAssemblerProcessor {
public:
    explicit RPNAssemblerProcessor(ToolTimers* timers = nullptr)
        : PNAssemblerProcessor(ToolType::rpnAssembler, PNAssemblerCore::kRPN, timers) {}
};

}  // namespace qv
