// QuantizeProcessor: moves note-ons onto a grid of the timing clocks that
// pass through it (24 a quarter note). Each note-on is held back and leaves
// on a grid line; a note-off whose note-on still waits follows right after
// it. Everything runs on the engine thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"
#include "Quorvane/processors/notes/TimeToolSupport.h"

namespace qv {

struct QuantizeProcessorConfig {
    std::int64_t gridIndex = 1;   // row of the grid table; above 5 uses 5, below 0 uses 0
    std::int64_t strength = 100;  // 0: note-ons pass at once; anything else quantises fully
    std::int64_t lookahead = 50;  // % of an interval before a line that snaps to that line
    bool operator==(const QuantizeProcessorConfig&) const = default;
};

class QuantizeProcessor final : public ConfiguredProcessor<QuantizeProcessorConfig> {
public:
    // One held note-on, with the note-off that arrived while it waited.
    struct PendingNote {
        std::uint8_t status = 0, note = 0, velocity = 0;
        std::uint64_t timeStamp = 0;
        std::optional<MIDIEvent> noteOff;
        bool operator==(const PendingNote&) const = default;
    };

    QuantizeProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything; a note-off still waits for its held note-on.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Drops every held note-on and its held note-off; the grid restarts.
    void reset() override;

    // Clock ticks per grid step of a table row.
    static std::int64_t gridTicks(std::int64_t gridIndex);

protected:
    Result<ConfigData> encodeConfig(const QuantizeProcessorConfig& config) const override;
    Result<QuantizeProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    void holdNoteOn(const MIDIEvent& event, const QuantizeProcessorConfig& config, ProcessorChain& chain);
    bool holdNoteOff(const MIDIEvent& event);
    static void release(std::vector<PendingNote>& bucket, ProcessorChain& chain);
    void flush(ProcessorChain& chain);

    AtomicReference<LiveValueMap> liveValues_;
    // Engine thread only.
    std::int64_t clockCount_ = 0;
    std::vector<PendingNote> currentBucket_;
    std::vector<PendingNote> nextBucket_;
};

}  // namespace qv
