// DuplicateProcessor: passes every three-byte message on and sends a copy of
// it, optionally on another channel, transposed, with scaled velocity and
// after a delay. Delayed copies wait on the tool timer thread and are handed
// to the engine thread through the chain.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/LockedValue.h"
#include "Quorvane/processors/notes/NoteToolSupport.h"
#include "Quorvane/processors/notes/TimeToolSupport.h"

namespace qv {

struct DuplicateProcessorConfig {
    std::int64_t outputChannel = 0;    // 0 keeps the channel; 1..16 sends the copy there
    std::int64_t transposeSteps = 0;   // semitones added to note copies
    std::int64_t velocityScale = 100;  // percent applied to note-on copies
    std::int64_t delayMs = 0;          // delay of the copy; 0 or less sends it at once
    bool operator==(const DuplicateProcessorConfig&) const = default;
};

class DuplicateProcessor final : public ConfiguredProcessor<DuplicateProcessorConfig>,
                                 public std::enable_shared_from_this<DuplicateProcessor> {
public:
    // `timers` null: the process's timer thread.
    explicit DuplicateProcessor(ToolTimers* timers = nullptr);

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything; a note-off of a held note still ends its copy.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Drops every delayed copy not yet sent.
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const DuplicateProcessorConfig& config) const override;
    Result<DuplicateProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // The copy a held note's note-on sent: where, and after what delay.
    struct CopyPress {
        bool hasCopy = false;
        std::uint8_t channel = 0;
        std::uint8_t note = 0;
        std::int64_t delayMs = 0;
        std::uint8_t velocity = 0;
    };
    CopyPress copyFor(const MIDIEvent& event) const;
    void processNote(const MIDIEvent& event, ProcessorChain& chain);
    void sendCopyLater(const MIDIEvent& copy, std::int64_t delayMs, std::uint64_t ticket, ProcessorChain& chain);
    void delayedCopyDue(const MIDIEvent& copy, std::uint64_t generation, std::uint64_t ticket,
                        const std::weak_ptr<ProcessorChain>& chain);

    ToolTimers& timers_;
    LockedValue<std::optional<double>> liveTranspose_;
    LockedValue<std::optional<double>> liveVelocityScale_;
    LockedValue<std::optional<double>> liveDelayMs_;
    LockedValue<std::uint64_t> generation_;
    // Engine thread only: the copy each held note started, and the delayed
    // copies' note-ons not sent yet, so a copy's note-off never overtakes
    // its note-on, whatever the delay became meanwhile.
    notetools::HeldInputNotes<CopyPress> held_;
    TimeToolHeldNoteOffs waiting_;
};

}  // namespace qv
