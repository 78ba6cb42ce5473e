// MPEZoneSetupProcessor: passes all traffic through and, on command, sends
// the MPE configuration of its zone through the chain the engine gave it.
#pragma once

#include <cstdint>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/NoteToolOperations.h"

namespace qv {

struct MPEZoneSetupProcessorConfig {
    std::int64_t zoneType = 0;     // 0 lower zone, anything else upper
    std::int64_t memberCount = 8;  // member channels announced; used within 0..15
    std::int64_t bendRange = 48;   // semitones sent to every member; limited to 0..127 when sent
    bool operator==(const MPEZoneSetupProcessorConfig&) const = default;
};

class MPEZoneSetupProcessor final : public ConfiguredProcessor<MPEZoneSetupProcessorConfig, GeneratorProcessor>,
                                    public MPEZoneSetupOperations {
public:
    MPEZoneSetupProcessor();

    // The executor's view of the tool.
    std::shared_ptr<ProcessorChain> outputChain() const override { return engineChain(); }
    void sendZoneConfig() override { sendZoneConfiguration(); }

    // The command's work: nothing while disabled or without a chain.
    // Engine thread.
    void sendZoneConfiguration();

protected:
    Result<ConfigData> encodeConfig(const MPEZoneSetupProcessorConfig& config) const override;
    Result<MPEZoneSetupProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
