/*
 * Hands three-byte control changes to an assembler core and emits other events unchanged; its one
 * setting, passOriginal, is written to and read from JSON.
 */
#include "Quorvane/processors/PNAssemblerProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"

namespace qv {

// A null timers is allowed and selects ToolTimers::shared() for the core.
PNAssemblerProcessor::PNAssemblerProcessor(ToolType type, PNAssemblerCore::Constants constants, ToolTimers* timers)
    : ConfiguredProcessor(type),
      core_(std::make_shared<PNAssemblerCore>(constants, timers ? *timers : ToolTimers::shared())) {}

void PNAssemblerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    // The mask drops the channel, so B0 to BF all match: B3 & F0 is B0, while 93 & F0 is 90 and
    // goes straight on.
    if (event.size != 3 || (event.bytes[0] & 0xF0) != 0xB0) {
        chain.emit(event);
        return;
    }
    core_->handleControlChange(event, chain, configSnapshot()->passOriginal);
}

Result<ConfigData> PNAssemblerProcessor::encodeConfig(const NRPNAssemblerProcessorConfig& config) const {
    json::Json o = json::Json::object();
    o["passOriginal"] = config.passOriginal;
    return encodeConfigJson(o);
}

Result<NRPNAssemblerProcessorConfig> PNAssemblerProcessor::decodeConfig(const ConfigData& data) const {
    auto o = decodeConfigJson(data);
    if (!o) return o.error();
    auto pass = json::require<bool>(*o, "passOriginal");
    if (!pass) return pass.error();
    return NRPNAssemblerProcessorConfig{*pass};
}

}  // namespace qv
