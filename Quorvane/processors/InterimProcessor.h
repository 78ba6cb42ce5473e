// InterimProcessor: stands in for a tool kind whose processor is not built
// yet. It passes MIDI through unchanged and keeps the configuration bytes it
// was given exactly as they came, so a document holding such a node survives
// a load and a save byte for byte.
#pragma once

#include <optional>
#include <string>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/ToolProcessor.h"

namespace qv {

class InterimProcessor final : public ToolProcessor {
public:
    // `defaults`: what a new node of the kind exports before any import.
    explicit InterimProcessor(ToolType type, std::optional<ConfigData> defaults = std::nullopt);

    // The class the kind's own processor will have ("ChannelFilterProcessor").
    std::string intendedClassName() const;

    std::optional<ConfigData> exportConfig() const override { return *configData_.snapshot(); }
    std::optional<ConfigData> exportConfig(const LiveDisplayValues&) const override { return exportConfig(); }
    // Any bytes are kept: the tool that will read them is not here to judge.
    void importConfig(const ConfigData& data) override { configData_.replace(data); }

private:
    AtomicReference<std::optional<ConfigData>> configData_;
};

// The processor class name a kind maps to: its raw id and "Processor", with
// the two exceptions of the catalogue (velocity modifier, curve transformer).
std::string processorClassName(ToolType type);

}  // namespace qv
