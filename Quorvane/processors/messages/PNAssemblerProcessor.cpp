/*
 * Hands three-byte control changes of any channel to the shared assembler core and emits other
 * events at once, so a note can overtake controllers still held there. The passOriginal flag comes
 * from a fresh snapshot for each control change. One static codec serves both encoding and
 * decoding, so the two agree on the record's single key.
 */
#include "Quorvane/processors/messages/PNAssemblerProcessor.h"

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/ConfigCodec.h"

namespace qv {

// The core derives from enable_shared_from_this, so it needs a shared_ptr as owner.
PNAssemblerProcessor::PNAssemblerProcessor(ToolType type, PNAssemblerCore::Constants constants, ToolTimers* timers)
    : ConfiguredProcessor(type),
      core_(std::make_shared<PNAssemblerCore>(constants, timers ? *timers : ToolTimers::shared())) {}

void PNAssemblerProcessor::process(const MIDIEvent& event, ProcessorChain& chain) {
    if (event.size != 3 || (event.bytes[0] & 0xF0) != 0xB0) {
        chain.emit(event);
        return;
    }
    core_->handleControlChange(event, chain, configSnapshot()->passOriginal);
}

namespace {

// The record's keys, in the order they are written.
const ConfigCodec<NRPNAssemblerProcessorConfig>& pNAssemblerCodec() {
    static const ConfigCodec<NRPNAssemblerProcessorConfig> codec{
        configField<&NRPNAssemblerProcessorConfig::passOriginal>("passOriginal").required(),
    };
    return codec;
}

}  // namespace

Result<ConfigData> PNAssemblerProcessor::encodeConfig(const NRPNAssemblerProcessorConfig& config) const {
    return pNAssemblerCodec().encode(config);
}

Result<NRPNAssemblerProcessorConfig> PNAssemblerProcessor::decodeConfig(const ConfigData& data) const {
    return pNAssemblerCodec().decode(data);
}

}  // namespace qv
