// RoundRobinProcessor: spreads notes over a pool of consecutive channels, in
// strict rotation or to the least recently used one, and sends each note-off
// where its note-on went.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"

namespace qv {

struct RoundRobinProcessorConfig {
    std::int64_t poolSize = 4;        // channels in the pool; used within 1..16
    std::int64_t startChannel = 1;    // first pool channel, 1-based; the pool wraps past 16
    std::int64_t allocationMode = 0;  // 0 rotation; anything else least recently used
    bool operator==(const RoundRobinProcessorConfig&) const = default;
};

class RoundRobinProcessor final : public ConfiguredProcessor<RoundRobinProcessorConfig> {
public:
    RoundRobinProcessor();

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Only "poolSize"; a value that is not finite counts as none.
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    void reset() override;
    // While disabled, notes pass unchanged; a routed note still ends on its channel.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;

protected:
    Result<ConfigData> encodeConfig(const RoundRobinProcessorConfig& config) const override;
    Result<RoundRobinProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // The settings the rotation was built for; a change starts the rotation
    // again, and routed notes still end on their channels. No live value
    // reads as -1, as a live -1 does.
    struct Signature {
        std::int64_t poolSize = 0, startChannel = 0, mode = 0, live = -1;
        bool operator==(const Signature&) const = default;
    };

    AtomicReference<LiveValueMap> liveValues_;
    // Engine thread only.
    std::uint64_t nextIndex_ = 0;
    notetools::HeldInputNotes<notetools::StartedNotes<1>> held_;  // where each held note went
    std::array<std::int64_t, 16> lruCounter_{};                   // use stamp per pool index; 0 never used
    std::int64_t useCount_ = 0;
    std::optional<Signature> lastSignature_;
};

}  // namespace qv
