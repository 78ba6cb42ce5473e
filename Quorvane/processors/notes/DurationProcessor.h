// DurationProcessor: gives every note a minimum length. A note-off that comes
// sooner than `durationMs` after its note-on is held back until that length
// has passed; longer notes end when their note-off arrives.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"
#include "Quorvane/processors/notes/TimeToolSupport.h"

namespace qv {

struct DurationProcessorConfig {
    std::int64_t durationMs = 100;  // minimum note length; 0 or less never delays
    bool operator==(const DurationProcessorConfig&) const = default;
};

class DurationProcessor final : public ConfiguredProcessor<DurationProcessorConfig>,
                                public std::enable_shared_from_this<DurationProcessor> {
public:
    // `timers` null: the process's timer thread.
    explicit DurationProcessor(ToolTimers* timers = nullptr);

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Cancels every pending note-off and forgets every start time.
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const DurationProcessorConfig& config) const override;
    Result<DurationProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    ToolTimers& timers_;
    AtomicReference<LiveValueMap> liveValues_;
    // Start time per note key; engine thread only.
    std::array<std::optional<clock::HostTime>, kNoteKeyCount> noteOnTimes_{};
    TimeToolGeneration generation_;
};

}  // namespace qv
