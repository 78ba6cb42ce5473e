// KeyMapperProcessor: remaps note numbers through note routes (one note may
// fan out to several) and then shifts every note by whole octaves. It keeps
// no memory: each message is mapped by the routes in force when it arrives.
#pragma once

#include <cstdint>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"

namespace qv {

struct NoteRoute {
    std::uint8_t from = 0;  // the incoming note
    std::uint8_t to = 0;    // the note it becomes
    bool operator==(const NoteRoute&) const = default;
};

struct KeyMapperProcessorConfig {
    std::vector<NoteRoute> routes;  // always normalised: see normalisedRoutes
    std::int64_t octaveShift = 0;   // octaves added to every outgoing note; not clamped
    bool operator==(const KeyMapperProcessorConfig&) const = default;
};

// Keeps routes with both notes in 0..127 and from ≠ to, the first of equal
// routes only, sorted by from and then by to.
std::vector<NoteRoute> normalisedRoutes(const std::vector<NoteRoute>& routes);

class KeyMapperProcessor final : public ConfiguredProcessor<KeyMapperProcessorConfig> {
public:
    KeyMapperProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;

protected:
    Result<ConfigData> encodeConfig(const KeyMapperProcessorConfig& config) const override;
    // Reads `routes`, or else the legacy note table `mapTable`; both optional.
    Result<KeyMapperProcessorConfig> decodeConfig(const ConfigData& data) const override;
};

}  // namespace qv
