// AUv3HostProcessor: the engine side of the audio unit host node. It only
// keeps the node's configuration (which kind and component the node's view
// loads, and how it shows it); MIDI passes through unchanged and no audio is
// made here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

enum class AUv3ComponentKind : std::int64_t { instrument = 0, midiEffect = 1, audioEffect = 2 };

// The identity of an audio unit component: the five description codes and
// both names; equal only when all seven are.
struct AUv3ComponentDescriptor {
    std::uint32_t componentType = 0;
    std::uint32_t componentSubType = 0;
    std::uint32_t componentManufacturer = 0;
    std::uint32_t componentFlags = 0;
    std::uint32_t componentFlagsMask = 0;
    std::string name;
    std::string manufacturerName;
    bool operator==(const AUv3ComponentDescriptor&) const = default;
};

struct AUv3HostProcessorConfig {
    AUv3ComponentKind componentKind = AUv3ComponentKind::instrument;
    std::optional<AUv3ComponentDescriptor> selectedComponent;  // the component to load
    bool isLoaded = false;                                     // the unit is to be loaded
    bool showEmbeddedView = true;                              // its interface is shown in the node
    bool operator==(const AUv3HostProcessorConfig&) const = default;
};

class AUv3HostProcessor final : public ConfiguredProcessor<AUv3HostProcessorConfig> {
public:
    AUv3HostProcessor() : ConfiguredProcessor(ToolType::auv3Host) {}

protected:
    Result<ConfigData> encodeConfig(const AUv3HostProcessorConfig& config) const override;
    Result<AUv3HostProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
