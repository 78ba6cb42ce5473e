// NotesProcessor: a text note on the canvas. It passes every event through
// and only carries its text in the saved configuration.
#pragma once

#include <string>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

struct NotesProcessorConfig {
    std::string text;
    bool operator==(const NotesProcessorConfig&) const = default;
};

class NotesProcessor final : public ConfiguredProcessor<NotesProcessorConfig> {
public:
    NotesProcessor() : ConfiguredProcessor(ToolType::notes) {}

protected:
    Result<ConfigData> encodeConfig(const NotesProcessorConfig& config) const override;
    Result<NotesProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
