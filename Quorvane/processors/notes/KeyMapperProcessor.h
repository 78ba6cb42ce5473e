// KeyMapperProcessor: remaps note numbers through note routes (one note may
// fan out to several) and then shifts every note by whole octaves. It keeps
// no memory: each message is mapped by the routes in force when it arrives.
#pragma once

#include <bitset>
#include <cstdint>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"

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
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void reset() override { held_.clear(); }

protected:
    Result<ConfigData> encodeConfig(const KeyMapperProcessorConfig& config) const override;
    // Reads `routes`, or else the legacy note table `mapTable`; both optional.
    Result<KeyMapperProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // The notes one note-on started: one channel, any of the 128 notes.
    struct Started {
        std::bitset<128> notes;
        std::uint8_t channel = 0;
    };
    void emitForHeld(const Started& started, const MIDIEvent& event, ProcessorChain& chain) const;
    void endNow(const Started& started, std::uint64_t timeStamp, ProcessorChain& chain) const;

    notetools::HeldInputNotes<Started> held_;  // engine thread only
};

}  // namespace qv
