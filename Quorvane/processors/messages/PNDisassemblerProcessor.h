// The NRPN and RPN disassemblers: each turns an assembled parameter event of
// its marker back into the four standard controller messages; everything
// else, the other marker included, passes unchanged. They have no
// configuration.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ToolProcessor.h"

namespace qv {

class PNDisassemblerProcessor : public ToolProcessor {
public:
    void process(const MIDIEvent& event, ProcessorChain& chain) override;

protected:
    PNDisassemblerProcessor(ToolType type, std::uint8_t status, std::uint8_t paramMSBCC, std::uint8_t paramLSBCC)
        : ToolProcessor(type), status_(status), paramMSBCC_(paramMSBCC), paramLSBCC_(paramLSBCC) {}

private:
    const std::uint8_t status_, paramMSBCC_, paramLSBCC_;
};

class NRPNDisassemblerProcessor final : public PNDisassemblerProcessor {
public:
    NRPNDisassemblerProcessor() : PNDisassemblerProcessor(ToolType::nrpnDisassembler, 0xF4, 99, 98) {}
};

class RPNDisassemblerProcessor final : public PNDisassemblerProcessor {
public:
    RPNDisassemblerProcessor() : PNDisassemblerProcessor(ToolType::rpnDisassembler, 0xF5, 101, 100) {}
};

}  // namespace qv
