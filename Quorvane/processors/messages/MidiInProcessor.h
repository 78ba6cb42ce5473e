// MidiInProcessor: where MIDI enters a studio. The engine hands it every
// packet from the node's source, on the MIDI thread that delivered it; it
// reads packets into single messages (MIDIEventReader: running status and a
// system exclusive across packets, real time anywhere, a message cut short
// dropped), stamps them with the packet's time,
// marks the end of the packet list and emits them through the node's chain,
// which moves them onto the engine thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Quorvane/engine/ConfiguredProcessor.h"
#include "Quorvane/engine/MIDIEventReader.h"
#include "Quorvane/engine/MidiEndpointNode.h"
#include "Quorvane/processors/messages/EventLossCount.h"

namespace qv {

class DiagnosticLog;

struct MidiInProcessorConfig {
    std::int32_t endpointUniqueID = 0;                   // the source endpoint; 0: none chosen
    std::string endpointName;                            // the source's name when chosen; display only
    std::optional<std::int32_t> selectedVirtualInputID;  // listen to this virtual input instead
    bool operator==(const MidiInProcessorConfig&) const = default;
};

class MidiInProcessor final : public ConfiguredProcessor<MidiInProcessorConfig>, public MidiEndpointNode {
public:
    // An open system exclusive longer than this is discarded whole, so a
    // source that never ends one cannot exhaust memory.
    static constexpr std::size_t kMaxSysExLength = MIDIEventReader::kMaxSysExLength;
    // Reasons in dropped-message records.
    static constexpr std::uint8_t kDroppedDisabled = 3;
    static constexpr std::uint8_t kDroppedSysExTooLong = 4;

    // `log` null: the shared diagnostic log.
    explicit MidiInProcessor(DiagnosticLog* log = nullptr);

    // One packet of a packet list: its bytes, host time stamp, and whether it
    // is the list's last packet. MIDI thread; packets of one source arrive serially.
    void handlePacket(std::span<const std::uint8_t> bytes, std::uint64_t timeStamp, bool isLastPacket,
                      ProcessorChain& chain);

    void reset() override;

    void setDiagnosticNodeIndex(std::uint8_t index) override { diagnosticNodeIndex_.store(index); }
    std::uint8_t diagnosticNodeIndex() const override { return diagnosticNodeIndex_.load(); }
    // The engine installs what detaches the node from its source when it binds it.
    void setEndpointUnbinder(std::function<void()> unbind);
    void unbindEndpoint() override;

    // Events the MIDI layer dropped before the studio could read them (it
    // read too slowly), as counted for the node's port. Any thread.
    std::uint64_t lostEventCount() const { return lost_.count(); }
    // The reader's, after a list: the port's count so far. The observer
    // hears of a change on the main run loop, once per turn.
    void noteLost(std::uint64_t total) { lost_.note(total); }
    // Main thread; the node's panel shows the count.
    void setLostObserver(std::function<void()> observer) { lost_.setObserver(std::move(observer)); }

    // The parsing state, for inspection.
    std::uint8_t runningStatus() const;
    bool hasOpenSysEx() const;

protected:
    Result<ConfigData> encodeConfig(const MidiInProcessorConfig& config) const override;
    Result<MidiInProcessorConfig> decodeConfig(const ConfigData& data) const override;

private:
    struct Parsed {
        MIDIEvent event;
        bool runningStatus = false;
    };

    DiagnosticLog* log_;
    std::atomic<std::uint8_t> diagnosticNodeIndex_{0};

    // The parsing state: MIDI threads parse while reset runs on the engine thread.
    mutable std::mutex parseLock_;
    MIDIEventReader reader_;

    std::mutex unbindLock_;
    std::function<void()> unbind_;
    EventLossCount lost_;
};

}  // namespace qv
