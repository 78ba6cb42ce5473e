// HumanizeProcessor: moves each note-on's velocity by a random amount and
// holds it back by a random number of milliseconds. A note-off whose
// note-on is still held back waits and follows right after it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"
#include "Quorvane/processors/notes/TimeToolSupport.h"

namespace qv {

struct HumanizeProcessorConfig {
    std::int64_t velocitySpread = 10;  // largest velocity change either way; 0 or less: none
    std::int64_t timingSpread = 20;    // half the largest delay in ms; 0 or less: none
    bool operator==(const HumanizeProcessorConfig&) const = default;
};

class HumanizeProcessor final : public ConfiguredProcessor<HumanizeProcessorConfig>,
                                public std::enable_shared_from_this<HumanizeProcessor> {
public:
    // `timers` null: the process's timer thread. `random` seeded in tests.
    explicit HumanizeProcessor(ToolTimers* timers = nullptr, RandomSource random = RandomSource());

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything, but a note-off still waits for its held-back note-on.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Drops every delayed note-on and the note-offs waiting behind them.
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const HumanizeProcessorConfig& config) const override;
    Result<HumanizeProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    void delayedNoteOnDue(std::int64_t generation, std::uint64_t ticket, const MIDIEvent& noteOn,
                          const std::weak_ptr<ProcessorChain>& chain);

    ToolTimers& timers_;
    RandomSource random_;  // engine thread only
    AtomicReference<LiveValueMap> liveValues_;
    TimeToolGeneration generation_;
    std::mutex heldLock_;
    TimeToolHeldNoteOffs held_;
};

}  // namespace qv
