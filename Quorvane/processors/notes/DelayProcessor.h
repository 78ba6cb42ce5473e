// DelayProcessor: holds back every message and sends it on later, either a
// fixed number of milliseconds (time mode) or a number of timing clocks
// counted from the clocks that pass through it (clock mode).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/notes/TimeToolSupport.h"

namespace qv {

struct DelayProcessorConfig {
    std::int64_t delayMs = 100;       // time mode; below 1 passes at once
    bool syncToMidiClock = false;     // true: clock mode
    std::int64_t clockInterval = 24;  // clock mode: ticks a message waits; 1 or less: the next clock
    bool forwardClock = true;         // clock mode: pass the clocks themselves on
    bool operator==(const DelayProcessorConfig&) const = default;
};

class DelayProcessor final : public ConfiguredProcessor<DelayProcessorConfig>,
                             public std::enable_shared_from_this<DelayProcessor> {
public:
    // One channel message held in clock mode.
    struct PendingMessage {
        std::array<std::uint8_t, 3> bytes{};
        std::uint8_t size = 0;  // 1 to 3
        std::uint64_t timeStamp = 0;
        std::int64_t remainingTicks = 0;
        std::uint64_t ticket = 0;  // a note-on's place among its key's waiting ones
        bool operator==(const PendingMessage&) const = default;
    };

    // `timers` null: the process's timer thread.
    explicit DelayProcessor(ToolTimers* timers = nullptr);

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Drops every held message, in either mode.
    void reset() override;
    void enabledDidChange(bool enabled) override;
    // Passes everything but the release of a press from before a switch.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;

    std::size_t pendingCount() const;

protected:
    Result<ConfigData> encodeConfig(const DelayProcessorConfig& config) const override;
    Result<DelayProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    void processTimed(const MIDIEvent& event, const DelayProcessorConfig& config, ProcessorChain& chain);
    void processClocked(const MIDIEvent& event, const DelayProcessorConfig& config, ProcessorChain& chain);
    void dropEverything();
    void dropHeldBack();
    // Whether `event` is the release of a press from before the last switch
    // or reset, whose note the engine's cut has ended; counts presses.
    bool releasesCutPress(const MIDIEvent& event);
    void cutOpenPresses() { cut_ = open_; }
    void emitDue(bool lastClosesBatch, ProcessorChain& chain);
    void timedDue(const MIDIEvent& copy, std::uint64_t onGeneration, std::uint64_t ticket, ProcessorChain& chain);
    static MIDIEvent rebuild(const PendingMessage& m, bool isLast);

    ToolTimers& timers_;
    LockedValue<std::optional<double>> liveDelayMs_;
    mutable std::mutex pendingLock_;
    std::vector<PendingMessage> pending_;
    std::vector<PendingMessage> due_;  // engine thread: reused so a clock does not allocate
    std::vector<MIDIEvent> out_;       // engine thread: reused as due_ is
    bool wasEnabled_ = true;
    // Engine thread only: note-ons not sent yet, per key, with the note-offs
    // that came due before them; the generation of note-ons that disabling
    // drops; the chain clocked note-offs leave through when disabled.
    TimeToolHeldNoteOffs waiting_;
    std::uint64_t onGeneration_ = 0;
    bool wasClocked_ = false;  // the mode of the last message
    std::weak_ptr<ProcessorChain> lastChain_;
    TimeToolGeneration generation_;
    // Engine thread only: presses whose release has not come yet, and those
    // of them that a switch or reset cut off.
    SoundingNotes open_;
    SoundingNotes cut_;
};

}  // namespace qv
