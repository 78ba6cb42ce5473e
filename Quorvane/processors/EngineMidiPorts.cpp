/*
 * Connects a graph's MIDI input and output nodes to hardware endpoints or virtual ports and
 * carries incoming packets to their nodes. The configure calls for a node write the choice into
 * its processor's JSON configuration, then bindMidiPorts reads it back and makes the binding.
 * Input runs from a port callback through deliverPacket, which looks the node up in a snapshot of
 * nodes_; nodesChanged replaces that table whole. Output runs through a sender placed in the
 * MidiOutProcessor, which keeps the port alive. Input bindings are kept by node id, output records
 * by processor id.
 */
#include "Quorvane/processors/EngineMidiPorts.h"

#include <vector>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/MIDIEventReader.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/ProcessorGraph.h"
#include "Quorvane/engine/VirtualPortID.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/DiagnosticWakeups.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "platform/midi/MidiSystem.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

namespace {

// Changes fields of a MIDI tool's configuration through its own coding, so
// every other field stays as it is. Engine thread, the only writer here.
template <typename Processor, typename Change>
void modifyConfig(Processor& processor, Change change) {
    // Exports, edits and imports again. A processor that exports nothing, or bytes that do not
    // decode, leaves the configuration untouched.
    const auto bytes = processor.exportConfig();
    if (!bytes) return;
    auto j = decodeConfigJson(*bytes);
    if (!j) return;
    change(*j);
    if (auto encoded = encodeConfigJson(*j)) processor.importConfig(*encoded);
}

// No selection is stored as a missing key, not as null or 0.
void setOptionalID(json::Json& j, const char* key, std::optional<std::int32_t> value) {
    if (value)
        j[key] = *value;
    else
        j.erase(key);
}

}  // namespace

// An output port, disposed when the last sender holding it goes, which is
// when its processor goes.
struct EngineMidiPorts::OutputPort {
    OutputPort(std::shared_ptr<midi::MidiBackend> b, midi::PortRef r) : backend(std::move(b)), ref(r) {}
    // A copy would dispose the same port a second time.
    OutputPort(const OutputPort&) = delete;
    OutputPort& operator=(const OutputPort&) = delete;
    const std::shared_ptr<midi::MidiBackend> backend;
    const midi::PortRef ref;
    ~OutputPort() {
        if (ref) (void)backend->disposePort(ref);
    }
};

// Hands the object out already owned by a shared_ptr, because weak_from_this() in bindMidiInput
// gives callbacks a usable reference only then.
std::shared_ptr<EngineMidiPorts> EngineMidiPorts::create(Setup setup) {
    return std::shared_ptr<EngineMidiPorts>(new EngineMidiPorts(std::move(setup)));
}

// The log is taken from setup_, as the argument has been moved from by then; setup_ therefore has
// to be declared before log_.
EngineMidiPorts::EngineMidiPorts(Setup setup)
    : setup_(std::move(setup)), log_(setup_.log ? setup_.log : &DiagnosticLog::shared()) {
    if (!setup_.backend) setup_.backend = midi::MidiSystem::shared();
}

EngineMidiPorts::~EngineMidiPorts() {
    // Input ports outlive nothing: no read block may run against a gone binding.
    for (auto& [id, b] : midiIn_) {
        if (b.port && b.endpoint) (void)setup_.backend->disconnectSource(b.port, b.endpoint);
        if (b.port) (void)setup_.backend->disposePort(b.port);
        if (b.virtualKey && setup_.unregisterVirtualInput) setup_.unregisterVirtualInput(id, *b.virtualKey);
    }
}

void EngineMidiPorts::attach(std::weak_ptr<EngineThread> engine) {
    // Held weakly, so the ports do not keep the engine alive; each use locks it and copes with its
    // being gone.
    engine_ = std::move(engine);
}

MidiInProcessor* EngineMidiPorts::midiInOf(const ProcessorGraph& graph, const UUID& nodeID) const {
    const auto* node = graph.node(nodeID);
    return node ? dynamic_cast<MidiInProcessor*>(node->processor.get()) : nullptr;
}

// Has to run after nodes or their chains change, because the packet path looks only at this table
// and not at the graph. The cast to MidiInProcessor is done here once, which spares deliverPacket
// a dynamic_cast for each packet.
void EngineMidiPorts::nodesChanged(const ProcessorGraph& graph) {
    NodeTable table;
    table.reserve(graph.nodes().size());
    for (const auto& [id, node] : graph.nodes())
        table.emplace(id, InputNode{node.processor, dynamic_cast<MidiInProcessor*>(node.processor.get()), node.chain});
    // Records of processors the graph no longer holds go; their ports went with their senders.
    std::erase_if(midiOut_, [&](const auto& entry) {
        // Records are keyed by processor id while the table is keyed by node id, hence the search
        // through the values. A node that got a new processor loses the old one's record this way.
        for (const auto& [id, n] : table)
            if (n.processor && n.processor->id() == entry.first) return false;
        return true;
    });
    // Swapped in as a whole once complete, so a MIDI thread sees the old table or the new one and
    // not a half-filled one.
    nodes_.replace(std::move(table));
}

void EngineMidiPorts::bindMidiPorts(ProcessorGraph& graph, const UUID& nodeID) {
    const auto* node = graph.node(nodeID);
    if (!node || !node->processor) return;
    if (auto* out = dynamic_cast<MidiOutProcessor*>(node->processor.get())) {
        const auto config = out->configSnapshot();
        configureMidiOutput(*out, config->endpointUniqueID, config->selectedVirtualOutputID);
    } else if (auto* in = dynamic_cast<MidiInProcessor*>(node->processor.get())) {
        const auto config = in->configSnapshot();
        configureMidiInput(graph, nodeID, *in, config->endpointUniqueID, config->selectedVirtualInputID);
    }
}

void EngineMidiPorts::configureMidiEndpoint(ProcessorGraph& graph, const UUID& nodeID, std::int32_t uniqueID) {
    if (const auto* node = graph.node(nodeID); node && node->processor) {
        if (auto* in = dynamic_cast<MidiInProcessor*>(node->processor.get())) {
            modifyConfig(*in, [&](json::Json& j) {
                j["endpointUniqueID"] = uniqueID;
                // A virtual selection wins over an endpoint when binding, so choosing an endpoint
                // has to remove it. With virtual port 7 selected, choosing endpoint 42 leaves only
                // 42; choosing 0 leaves the selection, and port 7 is bound again.
                if (uniqueID != 0) j.erase("selectedVirtualInputID");
            });
        } else if (auto* out = dynamic_cast<MidiOutProcessor*>(node->processor.get())) {
            modifyConfig(*out, [&](json::Json& j) {
                j["endpointUniqueID"] = uniqueID;
                if (uniqueID != 0) j.erase("selectedVirtualOutputID");
            });
        }
    }
    bindMidiPorts(graph, nodeID);
}

void EngineMidiPorts::configureVirtualPort(ProcessorGraph& graph, const UUID& nodeID,
                                           const std::optional<std::string>& text) {
    if (const auto* node = graph.node(nodeID); node && node->processor) {
        // Stays null for other kinds of node, but then neither modifyConfig call below runs and
        // the key is not used.
        const char* key = nullptr;
        ToolProcessor* p = node->processor.get();
        if (dynamic_cast<MidiInProcessor*>(p)) key = "selectedVirtualInputID";
        if (dynamic_cast<MidiOutProcessor*>(p)) key = "selectedVirtualOutputID";
        auto change = [&](json::Json& j) {
            // No text drops just the virtual selection. A stored endpoint stays and is what
            // bindMidiPorts then binds.
            if (!text) {
                j.erase(key);
                return;
            }
            // Text that is not a number clears the selection; the endpoint goes either way.
            setOptionalID(j, key, parseVirtualPortID(*text));
            j["endpointUniqueID"] = 0;
        };
        if (auto* in = dynamic_cast<MidiInProcessor*>(p)) modifyConfig(*in, change);
        if (auto* out = dynamic_cast<MidiOutProcessor*>(p)) modifyConfig(*out, change);
    }
    bindMidiPorts(graph, nodeID);
}

void EngineMidiPorts::configureMidiInput(ProcessorGraph& graph, const UUID& nodeID, MidiInProcessor& processor,
                                         std::int32_t endpointID, std::optional<std::int32_t> virtualID) {
    // Names what the node listens to, by endpoint and virtual key. The port is left out on
    // purpose: each hardware binding makes a new one, so comparing it would end held notes even
    // when the same source is bound again.
    const auto source = [&]() -> std::pair<midi::EndpointRef, std::optional<std::string>> {
        const auto it = midiIn_.find(nodeID);
        if (it == midiIn_.end()) return {0, std::nullopt};
        return {it->second.endpoint, it->second.virtualKey};
    };
    // Taken before binding, which starts by erasing the old entry.
    const auto before = source();
    bindMidiInput(graph, nodeID, processor, endpointID, virtualID);
    // The old source's note-offs will not come: its notes end now.
    if (source() != before) graph.endNotesLeaving(nodeID);
}

void EngineMidiPorts::bindMidiInput(ProcessorGraph& graph, const UUID& nodeID, MidiInProcessor& processor,
                                    std::int32_t endpointID, std::optional<std::int32_t> virtualID) {
    // The old port goes first, so a node does not have two bindings delivering to it.
    teardownMidiInput(graph, nodeID);
    const std::uint8_t index = processor.diagnosticNodeIndex();
    // The callbacks below hold this weak reference, so neither the processor nor a port keeps this
    // object alive, and a late call finds nothing to lock.
    const std::weak_ptr<EngineMidiPorts> weak = weak_from_this();
    // The graph detaches a processor it replaces; only this binding's own processor may tear it down.
    processor.setEndpointUnbinder([weak, nodeID, owner = &processor] {
        auto self = weak.lock();
        auto engine = self ? self->engine_.lock() : nullptr;
        if (!engine || !engine->graph()) return;
        const auto it = self->midiIn_.find(nodeID);
        if (it == self->midiIn_.end()) return;
        if (self->midiInOf(*engine->graph(), nodeID) == owner) self->teardownMidiInput(*engine->graph(), nodeID);
    });

    // A virtual selection is tried alone: if it fails to attach, input does not fall back to the
    // endpoint.
    if (virtualID) {
        MidiInBinding binding;
        binding.virtualKey = virtualPortKey(*virtualID);
        if (setup_.registerVirtualInput) {
            binding.virtualAttached = setup_.registerVirtualInput(
                nodeID, *binding.virtualKey,
                [weak, nodeID](const std::uint8_t* bytes, std::int64_t count, clock::HostTime t, bool last) {
                    if (auto self = weak.lock()) self->handleVirtualInputPacket(bytes, count, t, last, nodeID);
                });
        }
        // The key is kept even when nothing attached, so teardown stays symmetric.
        log_->logMidiInBinding(index, *virtualID, binding.virtualAttached, kVirtualKind);
        midiIn_[nodeID] = binding;
        return;
    }
    // 0 means no endpoint, so the node stays unbound.
    if (endpointID == 0) return;
    auto& backend = *setup_.backend;
    // Without a client no port can be made, so this is treated like an endpoint that was not
    // found.
    auto found = setup_.clientRef ? backend.findByUniqueID(endpointID) : Result<midi::FoundObject>(Error{"no client"});
    if (!found) {
        log_->logMidiInBinding(index, endpointID, false, kHardwareKind);
        return;
    }
    // Read on this engine's own thread where the back end can: a message
    // then wakes that thread alone, and the chain runs where it was read.
    auto engine = engine_.lock();
    // The current run loop belongs to this engine only when the call comes on its thread;
    // otherwise null is passed.
    auto loop = engine && engine->isOnThisEngineThread() ? runtime::RunLoop::current() : nullptr;
    // Shared with the callback because that is made before the port's number is known. The number
    // is filled in below, and noteInputLost does nothing while it is 0.
    auto loss = std::make_shared<InputLoss>();
    auto port = backend.createInputPortOnLoop(
        setup_.clientRef, kInputPortName,
        [weak, nodeID, loss](const midi::PacketListView& list, void*) {
            auto self = weak.lock();
            if (!self) return;
            self->handleInputPacketList(list, nodeID);
            self->noteInputLost(nodeID, *loss);
        },
        loop);
    if (!port) return;
    loss->port.store(*port, std::memory_order_relaxed);
    // On failure the port is disposed here, since no entry in midiIn_ would let teardown find it
    // later.
    if (!backend.connectSource(*port, found->ref, nullptr)) {
        log_->logMidiInBinding(index, endpointID, false, kHardwareKind);
        (void)backend.disposePort(*port);
        return;
    }
    // Entered only after both steps worked, so a hardware binding has both a port and an endpoint.
    MidiInBinding binding;
    binding.port = *port;
    binding.endpoint = found->ref;
    midiIn_[nodeID] = binding;
    log_->logMidiInBinding(index, endpointID, true, kHardwareKind);
}

void EngineMidiPorts::teardownMidiInput(ProcessorGraph& graph, const UUID& nodeID) {
    const auto it = midiIn_.find(nodeID);
    if (it == midiIn_.end()) return;
    // A copy, because erasing the entry ends the original. With the entry gone first, a teardown
    // reached again from the calls below returns at once.
    const MidiInBinding binding = it->second;
    midiIn_.erase(it);
    // Null when the node has gone or holds another kind of processor. Only the log entries depend
    // on it; the ports are released regardless.
    auto* processor = midiInOf(graph, nodeID);
    if (binding.virtualKey) {
        if (setup_.unregisterVirtualInput) setup_.unregisterVirtualInput(nodeID, *binding.virtualKey);
        if (processor)
            if (auto id = parseVirtualPortID(*binding.virtualKey))
                log_->logMidiInBinding(processor->diagnosticNodeIndex(), *id, false, kVirtualKind);
    }
    if (binding.endpoint && binding.port) {
        if (processor) {
            const auto uid = setup_.backend->integerProperty(binding.endpoint, midi::Property::uniqueID);
            log_->logMidiInBinding(processor->diagnosticNodeIndex(), uid ? *uid : 0, false, kHardwareKind);
        }
        (void)setup_.backend->disconnectSource(binding.port, binding.endpoint);
    }
    if (binding.port) (void)setup_.backend->disposePort(binding.port);
}

void EngineMidiPorts::configureMidiOutput(MidiOutProcessor& processor, std::int32_t endpointID,
                                          std::optional<std::int32_t> virtualID) {
    auto& record = midiOut_[processor.id()];
    // Reuses the port while the processor's sender still holds it, so choosing another destination
    // does not make a new one.
    auto port = record.port.lock();
    if (!port && setup_.clientRef != 0) {
        if (auto made = setup_.backend->createOutputPort(setup_.clientRef, kOutputPortName))
            port = std::make_shared<OutputPort>(setup_.backend, *made);
    }
    record.port = port;
    MidiOutBinding binding;
    binding.outputPort = port ? port->ref : 0;

    auto& backend = *setup_.backend;
    auto lookUp = [&](std::int32_t uid) -> midi::EndpointRef {
        auto found = backend.findByUniqueID(uid);
        return found ? found->ref : 0;
    };
    const std::uint8_t index = processor.diagnosticNodeIndex();
    // A lambda so that each outcome can return early and still reach the lines that record the
    // binding and set the sender. If virtual 5 is not found, endpoint 42 is tried: found, it is
    // logged as 1 with 42; not found, as 3 with 0. With no virtual selection, a missing 42 is
    // logged as 0 with 42.
    [&] {
        if (virtualID) {
            if (auto ref = lookUp(*virtualID)) {
                binding.destination = ref;
                binding.sendsToVirtualDestination = true;
                log_->logMidiOutBinding(index, 2, *virtualID);
                return;
            }
            if (endpointID == 0) {
                log_->logMidiOutBinding(index, 3, 0);
                return;
            }
        } else if (endpointID == 0) {
            log_->logMidiOutBinding(index, 0, 0);
            return;
        }
        if (auto ref = lookUp(endpointID)) {
            binding.destination = ref;
            log_->logMidiOutBinding(index, 1, endpointID);
        } else if (virtualID) {
            log_->logMidiOutBinding(index, 3, 0);
        } else {
            log_->logMidiOutBinding(index, 0, endpointID);
        }
    }();
    record.binding = binding;

    // The sender holds the port, so the port lives exactly as long as the processor keeps it.
    // A new destination (not a new port to the same one) ends the notes sent to the old.
    // The sender is the processor's own, so it may point back at it.
    const auto destination = (static_cast<std::uint64_t>(binding.destination) << 1) | binding.sendsToVirtualDestination;
    // The second argument packs the endpoint and the virtual flag into one number: endpoint 12
    // gives 24 as hardware and 25 as virtual, so a change of either counts as a new destination.
    processor.setSender(
        [backend = setup_.backend, port, binding, out = &processor](const MIDIPacketList& list) {
            if (!binding.destination) return;
            auto view = midi::PacketListView::parse(list.data());
            if (!view) return;
            // The virtual path needs no output port. On the hardware path a failed send passes on
            // the port's running count of undelivered events.
            if (binding.sendsToVirtualDestination)
                (void)backend->received(binding.destination, *view);
            else if (port && !backend->send(port->ref, binding.destination, *view).ok())
                out->noteUndelivered(backend->undeliveredEventCount(port->ref));
        },
        destination);
}

void EngineMidiPorts::handleInputPacketList(const midi::PacketListView& list, const UUID& nodeID) {
    // A MIDI thread: its per-message records must not wake the log's queue.
    deferDiagnosticWakeupsOnThisThread();
    // One snapshot serves the whole list, so its packets meet the same nodes even if the graph
    // changes meanwhile.
    const auto nodes = nodes_.snapshot();
    std::uint32_t i = 0;
    const std::uint32_t n = list.count();
    for (const auto packet : list) {
        ++i;
        if (packet.data.empty()) continue;
        // A time stamp of 0 stands for now and is replaced by the current host time.
        const clock::HostTime t = packet.timeStamp ? packet.timeStamp : clock::hostTimeNow();
        deliverPacket(*nodes, nodeID, packet.data.data(), static_cast<std::int64_t>(packet.data.size()), t, i == n);
    }
}

void EngineMidiPorts::noteInputLost(const UUID& nodeID, InputLoss& loss) {
    const auto port = loss.port.load(std::memory_order_relaxed);
    if (port == 0) return;
    const auto now = setup_.backend->lostInputEventCount(port);
    // Adds only what is new since the last call. If the port's count is 5, seen is 3 and the node
    // stands at 10, the node goes to 12 and seen to 5.
    if (now == loss.seen) return;
    const auto nodes = nodes_.snapshot();
    const auto it = nodes->find(nodeID);
    // The node's count goes on across its bindings: each port counts from its making.
    if (it != nodes->end() && it->second.midiIn)
        it->second.midiIn->noteLost(it->second.midiIn->lostEventCount() + (now - loss.seen));
    // Moves on even when the node was not found, so those losses are not added later.
    loss.seen = now;
}

void EngineMidiPorts::handleVirtualInputPacket(const std::uint8_t* bytes, std::int64_t count, clock::HostTime timeStamp,
                                               bool isLast, const UUID& nodeID) {
    deferDiagnosticWakeupsOnThisThread();
    const auto nodes = nodes_.snapshot();
    deliverPacket(*nodes, nodeID, bytes, count, timeStamp, isLast);
}

void EngineMidiPorts::deliverPacket(const NodeTable& nodes, const UUID& nodeID, const std::uint8_t* bytes,
                                    std::int64_t count, clock::HostTime timeStamp, bool isLast) {
    const auto it = nodes.find(nodeID);
    // A node not in the table, or one without a chain, drops the packet.
    if (it == nodes.end() || !it->second.chain) return;
    const auto& node = it->second;
    // A null pointer or a count of 0 or less becomes an empty span, never a huge size.
    const std::span<const std::uint8_t> data(bytes, count > 0 && bytes ? static_cast<std::size_t>(count) : 0);
    if (node.midiIn) {
        if (!node.midiIn->isEnabled() && !data.empty()) {
            // MIDI learn still hears a disabled node; the graph is touched only on the engine thread.
            if (auto engine = engine_.lock(); engine && engine->isOnThisEngineThread()) {
                if (engine->graph())
                    engine->graph()->observeInput(MIDIEvent::fromBytes(data, timeStamp, isLast), nodeID);
            } else if (engine) {
                engine->scheduleOnEngineThread(
                    [weakEngine = engine_, event = MIDIEvent::fromBytes(data, timeStamp, isLast), nodeID] {
                        // Locked again when the task runs, as the engine or its graph may have
                        // gone in between.
                        auto e = weakEngine.lock();
                        if (e && e->graph()) e->graph()->observeInput(event, nodeID);
                    });
            }
        }
        // Called for a disabled node too: the branch above only lets MIDI learn observe the event
        // and does not replace this call.
        node.midiIn->handlePacket(data, timeStamp, isLast, *node.chain);
        return;
    }
    // A node that is not a MIDI input has no packet handling of its own here, so the bytes are
    // split into events that enter its chain one by one.
    readMIDIEvents(data, timeStamp, isLast, [&](MIDIEvent&& e) { node.chain->receive(e); });
}

// Returns a copy. A virtual binding is reported even when nothing attached; its virtualAttached
// tells the two apart.
std::optional<EngineMidiPorts::MidiInBinding> EngineMidiPorts::midiInBinding(const UUID& nodeID) const {
    const auto it = midiIn_.find(nodeID);
    if (it == midiIn_.end()) return std::nullopt;
    return it->second;
}

// Looked up by processor id, so a processor that was never configured as an output gives nothing.
std::optional<EngineMidiPorts::MidiOutBinding> EngineMidiPorts::midiOutBinding(const ToolProcessor& processor) const {
    const auto it = midiOut_.find(processor.id());
    if (it == midiOut_.end()) return std::nullopt;
    return it->second.binding;
}

}  // namespace qv
