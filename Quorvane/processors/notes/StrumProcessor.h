// StrumProcessor: turns a block chord into a strum. Note-ons that arrive
// within 20 ms of each other are collected, sorted by pitch and sent one
// after another over the spread; each note-off is delayed as its note-on
// was, so every note keeps its length.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/ToolTimers.h"
#include "Quorvane/processors/notes/NoteToolsBSupport.h"
#include "Quorvane/processors/notes/TimeToolSupport.h"

namespace qv {

struct StrumProcessorConfig {
    std::int64_t direction = 0;  // 0: lowest note first; anything else: highest first
    std::int64_t spreadMs = 50;  // first to last note of a strum; negative counts as 0
    bool operator==(const StrumProcessorConfig&) const = default;
};

class StrumProcessor final : public ConfiguredProcessor<StrumProcessorConfig>,
                             public std::enable_shared_from_this<StrumProcessor> {
public:
    static constexpr std::uint64_t kCollectNanos = 20'000'000;

    // `timers` null: the process's timer thread.
    explicit StrumProcessor(ToolTimers* timers = nullptr);

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Passes everything; a note-off still follows its strummed note-on.
    void processBypassed(const MIDIEvent& event, ProcessorChain& chain) override;
    void setValue(std::optional<double> value, std::string_view portID) override;
    std::span<const ValuePort> valuePorts() const override;
    // Drops the collected notes, the strum notes not yet sent and the delayed
    // note-offs; sounding notes keep sounding. Emits nothing.
    void reset() override;

protected:
    Result<ConfigData> encodeConfig(const StrumProcessorConfig& config) const override;
    Result<StrumProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    struct PendingNote {
        std::uint8_t status = 0, note = 0, velocity = 0;
        std::uint64_t timeStamp = 0;
        std::uint64_t ticket = 0;  // for a note-off held behind it
        std::size_t key() const { return noteKey(status, note); }
    };
    // A strum note about to leave, with the note-off that came while it was
    // being collected.
    struct Outgoing {
        MIDIEvent noteOn;
        std::optional<MIDIEvent> noteOff;
        std::int64_t delayMs = 0;
    };

    void collectionEnded(std::int64_t collection, const std::weak_ptr<ProcessorChain>& chain);
    void sendLater(std::int64_t delayMs, std::int64_t generation, MIDIEvent first, std::optional<MIDIEvent> second,
                   const std::weak_ptr<ProcessorChain>& chain);
    std::int64_t effectiveSpread(const StrumProcessorConfig& config) const;

    ToolTimers& timers_;
    LockedValue<std::optional<double>> liveSpreadMs_;
    std::mutex stateLock_;
    std::vector<PendingNote> pendingNotes_;
    // Per key, the strummed note-ons still sounding and the latest delay
    // among them: their note-offs wait that long, so none overtakes a note-on
    // of its key, also when a key was struck twice in one strum.
    SoundingNotes strummed_;                                // under stateLock_
    std::array<std::int64_t, kNoteKeyCount> noteDelays_{};  // read only while the key sounds
    TimeToolHeldNoteOffs heldOffs_;                         // under stateLock_
    std::vector<PendingNote> flushing_;                     // timer thread only
    std::vector<Outgoing> outgoing_;                        // timer thread only
    TimeToolGeneration generation_;
    TimeToolGeneration collection_;
};

}  // namespace qv
