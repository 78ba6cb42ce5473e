// MidiOutProcessor: where MIDI leaves a studio. It collects the messages of
// a delivery batch and sends them together as one packet list, early only at
// note releases; it can send note-offs as note-ons of velocity 0, and pass
// everything on to the nodes wired after it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/MIDIPacketList.h"
#include "Quorvane/engine/MidiEndpointNode.h"
#include "Quorvane/engine/SoundingNotes.h"
#include "Quorvane/processors/messages/EventLossCount.h"

namespace qv {

class DiagnosticLog;

struct MidiOutProcessorConfig {
    std::int32_t endpointUniqueID = 0;                    // the destination endpoint; 0: none chosen
    std::string endpointName;                             // the destination's name when chosen; display only
    bool noteOffVelocity = false;                         // send note-offs as such, not as note-on velocity 0
    bool passThrough = false;                             // also pass every event on downstream
    std::optional<std::int32_t> selectedVirtualOutputID;  // announce on this virtual output instead
    bool operator==(const MidiOutProcessorConfig&) const = default;
};

class MidiOutProcessor final : public ConfiguredProcessor<MidiOutProcessorConfig>, public MidiEndpointNode {
public:
    // Sends one packet list to the node's destination (or announces it on a
    // virtual source); the list is only valid during the call.
    using PacketListSender = std::function<void(const MIDIPacketList&)>;

    static constexpr std::size_t kBatchBufferSize = 4096;

    // `log` null: the shared diagnostic log.
    explicit MidiOutProcessor(DiagnosticLog* log = nullptr);

    void process(const MIDIEvent& event, ProcessorChain& chain) override;
    // Empties the pending messages without sending them, and ends the notes
    // the destination still plays.
    void reset() override;
    // Switched off, the node sends what its batch holds and then nothing
    // more: the notes it sent end.
    void enabledDidChange(bool enabled) override;

    // The target; none: collected messages are discarded at flush.
    // `destination` names where the sender sends: a new one first ends the
    // notes sent to the old, whose note-offs would otherwise go elsewhere.
    // Engine thread.
    void setSender(PacketListSender sender, std::uint64_t destination = 0);
    bool hasSender() const { return static_cast<bool>(sender_); }

    void setDiagnosticNodeIndex(std::uint8_t index) override { diagnosticNodeIndex_.store(index); }
    std::uint8_t diagnosticNodeIndex() const override { return diagnosticNodeIndex_.load(); }
    void unbindEndpoint() override;

    std::size_t pendingCount() const { return pending_.size(); }

    // Events its sends lost, as the MIDI layer counts them for its port (the
    // destination stayed full, or went). Any thread.
    std::uint64_t undeliveredEventCount() const { return undelivered_.count(); }
    // The sender's, after a send that lost events: the port's count so far.
    // The observer hears of a change on the main run loop, once per turn.
    void noteUndelivered(std::uint64_t total);
    // Main thread; the node's panel shows the count.
    void setUndeliveredObserver(std::function<void()> observer);

protected:
    Result<ConfigData> encodeConfig(const MidiOutProcessorConfig& config) const override;
    Result<MidiOutProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    // Pending messages live in one reused byte buffer, so short messages
    // cost no allocation once the buffers have grown.
    struct PendingMessage {
        std::size_t offset = 0;
        std::size_t length = 0;
        std::uint64_t timeStamp = 0;
    };
    void flush();
    // Sends a note-off for every note the destination plays.
    void endSoundingNotes();
    template <typename F>
    void forEachPendingNoteOn(F&& f) const;

    DiagnosticLog* log_;
    EventLossCount undelivered_;
    std::atomic<std::uint8_t> diagnosticNodeIndex_{0};
    std::vector<PendingMessage> pending_;
    std::vector<std::uint8_t> pendingBytes_;
    MIDIPacketList batch_{kBatchBufferSize};
    PacketListSender sender_;
    std::uint64_t destination_ = 0;
    // What went (or is pending) to the sender's destination and has not ended.
    SoundingNotes sounding_;
};

}  // namespace qv
