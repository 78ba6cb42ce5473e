// EngineMidiPorts: a studio engine's MIDI ports. Binds each MIDI-in node to a
// source endpoint (through an input port of its own) or to one of the
// application's virtual inputs, and each MIDI-out node to a destination or a
// virtual output; brings incoming packets to the node's MIDI-in tool: on the
// engine thread itself where the back end reads a port there (ALSA), else on
// a MIDI thread, whose emits hop onto the engine thread.
//
// Binding runs on the engine thread. MIDI threads find nodes through an
// immutable table the engine thread publishes whenever nodes change, so they
// never read the graph itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "Quorvane/engine/AtomicReference.h"
#include "Quorvane/engine/EngineMidiBinding.h"
#include "platform/clock/HostClock.h"
#include "platform/midi/MidiBackend.h"

namespace qv {

class DiagnosticLog;
class MidiInProcessor;
class MidiOutProcessor;
class ProcessorChain;
class ToolProcessor;

class EngineMidiPorts final : public EngineMidiBinding, public std::enable_shared_from_this<EngineMidiPorts> {
public:
    static constexpr const char* kInputPortName = "Quorvane Input";
    static constexpr const char* kOutputPortName = "Quorvane Output";
    // Kinds in MIDI-in binding records.
    static constexpr std::uint8_t kHardwareKind = 0;
    static constexpr std::uint8_t kVirtualKind = 2;

    // One packet from a virtual input: bytes, count, host time stamp (never 0),
    // last packet of its list. MIDI thread.
    using PacketHandler = std::function<void(const std::uint8_t*, std::int64_t, clock::HostTime, bool)>;
    // Attaches the node's handler to the virtual input the key names; returns
    // whether one was found. Supplied by the session.
    using RegisterVirtualInput = std::function<bool(const UUID& nodeID, const std::string& key, PacketHandler)>;
    using UnregisterVirtualInput = std::function<void(const UUID& nodeID, const std::string& key)>;

    struct Setup {
        std::shared_ptr<midi::MidiBackend> backend;  // null: the process's back end
        midi::ClientRef clientRef = 0;               // 0: the application has no client
        RegisterVirtualInput registerVirtualInput;
        UnregisterVirtualInput unregisterVirtualInput;
        DiagnosticLog* log = nullptr;  // null: the shared log
    };

    // How a MIDI-in node is bound now.
    struct MidiInBinding {
        std::optional<std::string> virtualKey;  // recorded even when nothing attached
        bool virtualAttached = false;           // a virtual input took the handler
        midi::PortRef port = 0;
        midi::EndpointRef endpoint = 0;
        bool isBound() const { return virtualAttached || port != 0; }
        bool operator==(const MidiInBinding&) const = default;
    };
    // Where a MIDI-out processor sends now.
    struct MidiOutBinding {
        midi::PortRef outputPort = 0;
        midi::EndpointRef destination = 0;
        bool sendsToVirtualDestination = false;
        bool operator==(const MidiOutBinding&) const = default;
    };

    static std::shared_ptr<EngineMidiPorts> create(Setup setup);
    ~EngineMidiPorts() override;
    EngineMidiPorts(const EngineMidiPorts&) = delete;
    EngineMidiPorts& operator=(const EngineMidiPorts&) = delete;

    void attach(std::weak_ptr<EngineThread> engine) override;
    void bindMidiPorts(ProcessorGraph& graph, const UUID& nodeID) override;
    void teardownMidiInput(ProcessorGraph& graph, const UUID& nodeID) override;
    void configureMidiEndpoint(ProcessorGraph& graph, const UUID& nodeID, std::int32_t uniqueID) override;
    void configureVirtualPort(ProcessorGraph& graph, const UUID& nodeID,
                              const std::optional<std::string>& text) override;
    void nodesChanged(const ProcessorGraph& graph) override;

    void configureMidiInput(ProcessorGraph& graph, const UUID& nodeID, MidiInProcessor& processor,
                            std::int32_t endpointID, std::optional<std::int32_t> virtualID);
    void bindMidiInput(ProcessorGraph& graph, const UUID& nodeID, MidiInProcessor& processor, std::int32_t endpointID,
                       std::optional<std::int32_t> virtualID);
    void configureMidiOutput(MidiOutProcessor& processor, std::int32_t endpointID,
                             std::optional<std::int32_t> virtualID);

    // Entry points for packets: a MIDI thread, or the engine thread.
    void handleInputPacketList(const midi::PacketListView& list, const UUID& nodeID);
    void handleVirtualInputPacket(const std::uint8_t* bytes, std::int64_t count, clock::HostTime timeStamp, bool isLast,
                                  const UUID& nodeID);

    // Inspection; engine thread.
    std::optional<MidiInBinding> midiInBinding(const UUID& nodeID) const;
    std::optional<MidiOutBinding> midiOutBinding(const ToolProcessor& processor) const;
    midi::ClientRef clientRef() const { return setup_.clientRef; }

private:
    explicit EngineMidiPorts(Setup setup);
    struct OutputPort;
    struct OutputRecord {
        std::weak_ptr<OutputPort> port;
        MidiOutBinding binding;
    };
    // What a MIDI thread needs of a node.
    struct InputNode {
        std::shared_ptr<ToolProcessor> processor;
        MidiInProcessor* midiIn = nullptr;  // kept alive by `processor`
        std::shared_ptr<ProcessorChain> chain;
    };
    using NodeTable = std::unordered_map<UUID, InputNode>;

    void deliverPacket(const NodeTable& nodes, const UUID& nodeID, const std::uint8_t* bytes, std::int64_t count,
                       clock::HostTime timeStamp, bool isLast);
    // What a MIDI In's port lost before it read, as far as its node was told:
    // touched by the port's reading thread alone.
    struct InputLoss {
        std::atomic<midi::PortRef> port{0};
        std::uint64_t seen = 0;
    };
    void noteInputLost(const UUID& nodeID, InputLoss& loss);
    MidiInProcessor* midiInOf(const ProcessorGraph& graph, const UUID& nodeID) const;

    Setup setup_;
    DiagnosticLog* log_;
    std::weak_ptr<EngineThread> engine_;
    AtomicReference<NodeTable> nodes_;
    std::map<UUID, MidiInBinding> midiIn_;
    std::map<UUID, OutputRecord> midiOut_;  // by processor id
};

}  // namespace qv
