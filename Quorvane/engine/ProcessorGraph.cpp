/*
 * Keeps the patch of nodes, MIDI wires and value wires, and turns it into handlers bound to the
 * current wiring. Edits change the tables and then run rebuildChains, or mark it due while
 * rebuilds are held; value-wire edits refresh the value routing alone. An event leaving a node
 * goes through its exit handler, past each wire's note record and into the next chain, depth first
 * down to a sink. Values take their own path, from a producer's callback to setValue on the wired
 * ports. Before a wire between staying nodes goes, its sounding notes are ended at the target.
 */
#include "Quorvane/engine/ProcessorGraph.h"

#include <time.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "Quorvane/engine/GeneratorProcessor.h"
#include "Quorvane/engine/MessageListCapture.h"
#include "Quorvane/engine/MidiEndpointNode.h"
#include "Quorvane/engine/RunningStateReporting.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/ValueProducerProcessor.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "platform/clock/HostClock.h"

namespace qv {
namespace {

// Saturates instead of wrapping: 300 becomes 255, where a plain cast would give 44 and point the
// log at the wrong node.
std::uint8_t cap8(std::size_t n) {
    return static_cast<std::uint8_t>(std::min<std::size_t>(n, 255));
}

// The particle limiter's clock: its window and gap are tenths of a second,
// so the kernel's coarse clock (read without touching the time source, a
// fraction of the precise clock's cost on every wire of every event) is
// fine enough. The same base as the host clock; a test clock stands in for both.
std::uint64_t particleClockNow() {
    if (clock::isTestClockInstalled()) return clock::hostTimeNow();
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * clock::kTicksPerSecond + static_cast<std::uint64_t>(ts.tv_nsec);
}

bool isControlChange(const MIDIEvent& e) {
    return e.size >= 3 && e.bytes[0] >= 0xB0 && e.bytes[0] <= 0xBF;
}

// The event's bytes without allocating for short messages: `storage` is used
// only when the message is longer than its inline bytes.
std::span<const std::uint8_t> messageBytes(const MIDIEvent& e, std::vector<std::uint8_t>& storage) {
    // The result points into the event or into storage, so both have to outlive it. A placeholder
    // gives an empty span.
    if (e.size <= 0) return {};
    if (e.size <= 3) return {e.bytes.data(), static_cast<std::size_t>(e.size)};
    // Zeros first, so a size larger than the bytes held leaves zeros and not stale data. A
    // five-byte F0 1 2 3 F7 takes F0 1 2 from the inline bytes and 3 F7 from extraBytes.
    storage.assign(static_cast<std::size_t>(e.size), 0);
    std::copy(e.bytes.begin(), e.bytes.end(), storage.begin());
    const std::size_t extra = std::min(e.extraBytes.size(), storage.size() - 3);
    std::copy_n(e.extraBytes.begin(), extra, storage.begin() + 3);
    return storage;
}

}  // namespace

// What a node's exit handler needs, bound at rebuild so that delivery does no
// lookups. Chains of the node itself are held weakly: the chain owns its handler.
struct ProcessorGraph::ExitContext {
    ProcessorGraph* graph = nullptr;
    UUID nodeID;
    bool isSource = false;
    std::shared_ptr<ToolProcessor> processor;
    MessageListCapture* messageList = nullptr;  // kept alive by `processor`
    std::string_view sourceName;
    bool isGenerator = false;
    // For source nodes: the nodes below, which see its control changes anyway.
    std::unordered_set<UUID> below;
    std::vector<UUID> successorIDs;

    // A control change from a source also works bindings in nodes it doesn't lead to. With A wired
    // to B and C apart, A's change is applied to C here, while B applies it when its chain
    // receives the event. The source itself is included unless it is a generator. Nodes that
    // aren't sources skip this, or one event would be broadcast again at each step down.
    void broadcast(const MIDIEvent& e) const {
        if (!isSource || !isControlChange(e)) return;
        for (const auto& id : graph->nodeOrder_) {
            if (id == nodeID ? isGenerator : below.contains(id)) continue;
            if (const auto* n = graph->node(id); n && n->chain) n->chain->applyMIDILearnBindings(e);
        }
    }
    // mayBeLearning comes first as the cheap way out during normal play. With a learn target set,
    // only the nodes wired directly into it feed the observer; a sink has no successors and so
    // feeds only when no target is set.
    void feedLearning(const MIDIEvent& e) const {
        if (e.size <= 0 || !graph->mayBeLearning()) return;
        const auto target = graph->learnTarget();
        if (target && std::find(successorIDs.begin(), successorIDs.end(), *target) == successorIDs.end()) return;
        std::vector<std::uint8_t> storage;
        graph->learnFeed_.observeMessage(messageBytes(e, storage));
    }
    // Returns whether the message was captured.
    bool capture(const MIDIEvent& e) const {
        // A switched-off list still passes events on but records none. The event is stored before
        // the update is announced, so a reader woken by it finds the new row.
        if (!messageList || !processor->isEnabled()) return false;
        std::vector<std::uint8_t> storage;
        messageList->capture(messageBytes(e, storage), e.timeStamp, sourceName);
        if (graph->displayBuffer_) graph->displayBuffer_->push(DisplayEvent::MessageListUpdated{nodeID});
        return true;
    }
};

// The exit handler of a node with outgoing MIDI wires.
class ProcessorGraph::DeliverToDownstream {
public:
    // One wire: the chain it leads to and the notes it let through.
    struct Wire {
        // Held strongly: while rebuilds are held, a removed node's chain lives on in the handlers
        // above it until the next rebuild replaces them.
        std::shared_ptr<ProcessorChain> chain;
        // Shared with wireNotes_, so the record of sounding notes carries over when a rebuild
        // replaces this handler.
        std::shared_ptr<SoundingNotes> notes;
    };

    DeliverToDownstream(std::shared_ptr<const ExitContext> context, std::vector<Wire> wires, std::vector<UUID> wireIDs)
        : context_(std::move(context)), downstream_(std::move(wires)), wireIDs_(std::move(wireIDs)) {}

    // Bindings elsewhere are set before the event travels on, and learning and the display come
    // after the branches. Placeholders do go down the wires, since they carry the end of a batch,
    // but stop before capture and particles.
    void operator()(const MIDIEvent& e) {
        const ExitContext& c = *context_;
        c.broadcast(e);
        // Depth first: each branch finishes before the next sibling receives.
        for (const auto& wire : downstream_) {
            // Each wire keeps its own record, so one may refuse what its sibling lets through.
            // Typically endNotesOnWire has sent the note-off for key 60 and the player's own
            // release arrives afterwards.
            if (wire.notes->pass(e))
                wire.chain->receive(e);
            else if (e.isLast)
                // The wire already ended that note; the batch still ends below.
                wire.chain->receive(MIDIEvent::placeholder(e.timeStamp, true));
        }
        c.feedLearning(e);
        if (e.size <= 0) return;
        c.capture(e);
        // Thins only what is drawn: delivery and capture have already happened. One admitted event
        // puts a particle on each of the node's wires.
        if (!admitParticle()) return;
        const auto kind = DisplayEvent::particleKindFromStatusByte(e.bytes[0]);
        if (const auto& ring = c.graph->displayBuffer_)
            for (const auto& wire : wireIDs_) ring->push(DisplayEvent::ParticleSpawn{wire, kind});
    }

private:
    bool admitParticle() {
        // Done on the first event; a numerator of 0 marks it as not done yet. Ticks are
        // nanoseconds * denominator / numerator, so at 1/1 the window is 500,000,000 ticks and the
        // gap 120,000,000.
        if (numerator_ == 0) {
            const auto base = clock::timebase();
            numerator_ = base.numer;
            denominator_ = base.denom;
            windowLength_ = denominator_ * 500'000'000ULL / numerator_;
            minimumGap_ = denominator_ * 120'000'000ULL / numerator_;
        }
        const std::uint64_t now = particleClockNow();
        if (now - windowStart_ >= windowLength_) {
            windowStart_ = now;
            count_ = count_ >= 16 ? 16 : 0;
        }
        ++count_;
        // Below a count of 16 an event passes at once; from 16 on it needs 120 ms since the last
        // admitted one. A refused event leaves lastSpawn_ alone, so a dense stream still shows a
        // particle about every 120 ms rather than none.
        if (count_ >= 16 && now - lastSpawn_ < minimumGap_) return false;
        lastSpawn_ = now;
        return true;
    }

    std::shared_ptr<const ExitContext> context_;
    std::vector<Wire> downstream_;
    std::vector<UUID> wireIDs_;
    std::uint64_t numerator_ = 0, denominator_ = 0, windowLength_ = 0, minimumGap_ = 0;
    std::uint64_t windowStart_ = 0, count_ = 0, lastSpawn_ = 0;
};

// The exit handler of a node without outgoing MIDI wires.
class ProcessorGraph::FinishAtSink {
public:
    FinishAtSink(std::shared_ptr<const ExitContext> context, std::uint8_t nodeIndex)
        : context_(std::move(context)), nodeIndex_(nodeIndex) {}

    void operator()(const MIDIEvent& e) const {
        // Nothing lies below to wait for the end of a batch, so placeholders stop here.
        if (e.size <= 0) return;
        const ExitContext& c = *context_;
        c.broadcast(e);
        c.feedLearning(e);
        c.capture(e);
        c.graph->log_->logNodeExit(nodeIndex_, e.bytes[0], e.size > 1 ? e.bytes[1] : 0, e.size > 2 ? e.bytes[2] : 0);
    }

private:
    std::shared_ptr<const ExitContext> context_;
    std::uint8_t nodeIndex_;
};

ProcessorGraph::ProcessorGraph(std::shared_ptr<DisplayBuffer> displayBuffer,
                               ProcessorChain::ScheduleOnEngineThread scheduleOnEngineThread,
                               ProcessorChain::IsOnEngineThread isOnEngineThread, DiagnosticLog* log)
    : scheduleOnEngineThread_(std::move(scheduleOnEngineThread)),
      isOnEngineThread_(std::move(isOnEngineThread)),
      displayBuffer_(std::move(displayBuffer)),
      log_(log ? log : &DiagnosticLog::shared()) {}

ProcessorGraph::~ProcessorGraph() {
    // Handlers point back at the graph; a chain kept alive elsewhere must not
    // reach it afterwards.
    for (auto& [id, node] : nodes_)
        if (node.chain) {
            node.chain->setMessageDidExit(nullptr);
            node.chain->setEnabledDidChange(nullptr);
        }
    for (auto& [id, node] : nodes_)
        if (auto* producer = node.processor ? node.processor->asValueProducer() : nullptr)
            producer->setOnValueChanged(nullptr);
}

const ProcessorGraph::ProcessorNode* ProcessorGraph::node(const UUID& id) const {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

void ProcessorGraph::addNode(const UUID& id, ToolType kind, std::shared_ptr<ToolProcessor> processor,
                             CanvasPoint position) {
    if (auto* reporting = dynamic_cast<RunningStateReporting*>(processor.get())) {
        // Captures the ring and the id, not the graph, so a processor that outlives the graph can
        // still report.
        reporting->setOnRunningStateChanged([id, ring = displayBuffer_](bool running) {
            if (ring) ring->push(DisplayEvent::ToolDisplayUpdate{id, "isRunning", running ? 1.0 : 0.0});
        });
    }
    const auto existing = nodes_.find(id);
    const bool replacing = existing != nodes_.end();
    if (replacing) {
        // The record is replaced; the old processor must not go on playing,
        // receiving or holding a stale handler.
        auto& old = existing->second;
        // Adding the same processor again leaves its state alone; only a different one is retired.
        // It is reset before its notes are ended, and its chain and wires still stand then, so the
        // note-offs reach the nodes below.
        if (old.processor && old.processor != processor) {
            old.processor->reset();
            endNotesLeaving(id);
            if (auto* endpoint = dynamic_cast<MidiEndpointNode*>(old.processor.get())) endpoint->unbindEndpoint();
            if (auto* producer = old.processor->asValueProducer()) producer->setOnValueChanged(nullptr);
        }
        if (old.chain) {
            old.chain->setMessageDidExit(nullptr);
            old.chain->setEnabledDidChange(nullptr);
        }
    }
    nodes_.insert_or_assign(id,
                            ProcessorNode{id, kind, std::move(processor), position, defaultNodeSize(kind), nullptr});
    // A replaced node keeps its place, which sets its log index and its turn in value routing. Its
    // wires stay too, as they refer to the id.
    if (!replacing || std::find(nodeOrder_.begin(), nodeOrder_.end(), id) == nodeOrder_.end()) nodeOrder_.push_back(id);
    rebuildOrNoteDue();
}

void ProcessorGraph::removeNode(const UUID& id) {
    const auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    if (it->second.processor) it->second.processor->reset();
    // What the node sent on ends below it, while its wires still lead there.
    endNotesLeaving(id);
    std::erase_if(connections_, [&](const Connection& c) {
        const bool touches = c.sourceNodeID == id || c.targetNodeID == id;
        // The record goes with the wire. Notes on incoming wires need no note-off, because the
        // node that would hear it is leaving.
        if (touches) wireNotes_.erase(c.id);
        return touches;
    });
    std::erase_if(valueConnections_,
                  [&](const ValueConnection& c) { return c.sourceNodeID == id || c.targetNodeID == id; });
    // A late delivery to the removed node's chain goes nowhere.
    if (it->second.chain) {
        it->second.chain->setMessageDidExit(nullptr);
        it->second.chain->setEnabledDidChange(nullptr);
    }
    if (auto* producer = it->second.processor ? it->second.processor->asValueProducer() : nullptr)
        producer->setOnValueChanged(nullptr);
    nodes_.erase(it);
    std::erase(nodeOrder_, id);
    rebuildOrNoteDue();
}

std::uint8_t ProcessorGraph::nodeOrderIndex(const UUID& id) const {
    const auto it = std::find(nodeOrder_.begin(), nodeOrder_.end(), id);
    if (it == nodeOrder_.end()) return 0;
    return cap8(static_cast<std::size_t>(it - nodeOrder_.begin()));
}

bool ProcessorGraph::addConnection(const UUID& id, const UUID& sourceID, const UUID& targetID) {
    if (!nodes_.contains(sourceID) || !nodes_.contains(targetID) || sourceID == targetID) return false;
    if (connectionID(sourceID, targetID)) return false;
    // Asks whether the source can already be reached from the target. With A to B and B to C in
    // place, C to A is refused: delivery is a nested call per wire, so a loop would never return.
    if (isReachable(sourceID, targetID)) return false;
    connections_.push_back({id, sourceID, targetID});
    notesOf(id);
    rebuildOrNoteDue();
    return true;
}

void ProcessorGraph::removeConnection(const UUID& id) {
    // The notes that went down the wire end at its target, which still hears them.
    for (std::size_t i = 0; i < connections_.size(); ++i)
        if (connections_[i].id == id) endNotesOnWire(connections_[i]);
    std::erase_if(connections_, [&](const Connection& c) { return c.id == id; });
    wireNotes_.erase(id);
    rebuildOrNoteDue();
}

// Creates the record on first use and hands out the same one afterwards; a fresh record per
// rebuild would forget the held notes and leave them sounding.
std::shared_ptr<SoundingNotes> ProcessorGraph::notesOf(const UUID& wireID) {
    auto& notes = wireNotes_[wireID];
    if (!notes) notes = std::make_shared<SoundingNotes>();
    return notes;
}

const SoundingNotes* ProcessorGraph::wireNotes(const UUID& wireID) const {
    const auto it = wireNotes_.find(wireID);
    return it == wireNotes_.end() ? nullptr : it->second.get();
}

void ProcessorGraph::endNotesOnWire(const Connection& wire) {
    const auto notes = wireNotes_.find(wire.id);
    const auto* target = node(wire.targetNodeID);
    if (notes == wireNotes_.end() || !target || !target->chain || notes->second->empty()) return;
    // Kept: the target's tools may switch nodes and so end further notes meanwhile.
    const auto keep = notes->second;
    const auto chain = target->chain;
    // Straight into the target's chain rather than through the source's exit handler, which would
    // also send the note-offs down the source's other wires.
    keep->endAll([&](std::uint8_t channel, std::uint8_t key) { chain->receive(SoundingNotes::noteOff(channel, key)); });
}

void ProcessorGraph::endNotesLeaving(const UUID& id) {
    // By index: the tools that take the note-offs may look at the wires, never edit them.
    for (std::size_t i = 0; i < connections_.size(); ++i)
        if (connections_[i].sourceNodeID == id) endNotesOnWire(connections_[i]);
}

void ProcessorGraph::resetNode(const UUID& id) {
    const auto* n = node(id);
    if (!n || !n->processor) return;
    // Reset first, so the tool starts nothing new once the notes below it have ended.
    n->processor->reset();
    endNotesLeaving(id);
}

void ProcessorGraph::setNodeEnabled(const UUID& id, bool enabled) {
    const auto* n = node(id);
    if (!n || !n->processor) return;
    const bool was = n->processor->isEnabled();
    n->processor->setEnabled(enabled);
    // Read back, so only a real change counts, in either direction. A tool that raises keys by two
    // may have sent 62 for a held 60; once bypassed it would pass the release of 60 and 62 would
    // hang.
    if (n->processor->isEnabled() != was) endNotesLeaving(id);
}

bool ProcessorGraph::addValueConnection(const UUID& id, const UUID& sourceID, const UUID& targetID,
                                        std::string_view targetPortID) {
    const auto source = nodes_.find(sourceID);
    const auto target = nodes_.find(targetID);
    if (source == nodes_.end() || target == nodes_.end() || sourceID == targetID) return false;
    if (!source->second.processor || !source->second.processor->hasValueOutput()) return false;
    const auto& targetProcessor = target->second.processor;
    if (!targetProcessor) return false;
    const auto ports = targetProcessor->valuePorts();
    if (std::none_of(ports.begin(), ports.end(), [&](const ValuePort& p) { return p.id == targetPortID; }))
        return false;
    // Ports are judged one by one. A port on a tool that takes single inputs refuses a second wire
    // from anywhere; on a tool that accepts several, only the same source twice is refused.
    for (const auto& c : valueConnections_) {
        if (c.targetNodeID != targetID || c.targetPortID != targetPortID) continue;
        if (c.sourceNodeID == sourceID || !targetProcessor->acceptsMultipleValueInputs()) return false;
    }
    if (isValueReachable(sourceID, targetID)) return false;
    valueConnections_.push_back({id, sourceID, targetID, std::string(targetPortID)});
    // A value wire leaves the chains as they are, so the routing alone is refreshed. While
    // rebuilds are held it waits for the full rebuild, which includes the same refresh.
    if (rebuildsHeld())
        rebuildDue_ = true;
    else
        refreshValueRouting();
    return true;
}

void ProcessorGraph::removeValueConnection(const UUID& id) {
    std::erase_if(valueConnections_, [&](const ValueConnection& c) { return c.id == id; });
    if (rebuildsHeld())
        rebuildDue_ = true;
    else
        refreshValueRouting();
}

void ProcessorGraph::resetAll() {
    for (const auto& id : nodeOrder_)
        if (const auto* n = node(id); n && n->processor) n->processor->reset();
    // After every reset: a note-off sent into a node that was not reset yet
    // could start its timers again.
    for (const auto& id : nodeOrder_) endNotesLeaving(id);
}

std::vector<UUID> ProcessorGraph::successors(const UUID& id) const {
    std::vector<UUID> result;
    for (const auto& c : connections_)
        if (c.sourceNodeID == id) result.push_back(c.targetNodeID);
    return result;
}

std::vector<UUID> ProcessorGraph::predecessors(const UUID& id) const {
    std::vector<UUID> result;
    for (const auto& c : connections_)
        if (c.targetNodeID == id) result.push_back(c.sourceNodeID);
    return result;
}

namespace {

// A walk with its own stack, so long chains of nodes don't deepen the call stack. start counts as
// reached, so target equal to start is true. The visited set makes a node that two branches lead
// to expand once.
template <typename Wires>
bool reachableAlong(const Wires& wires, const UUID& target, const UUID& start) {
    std::vector<UUID> stack{start};
    std::unordered_set<UUID> visited;
    while (!stack.empty()) {
        const UUID current = stack.back();
        stack.pop_back();
        if (current == target) return true;
        if (!visited.insert(current).second) continue;
        for (const auto& w : wires)
            if (w.sourceNodeID == current) stack.push_back(w.targetNodeID);
    }
    return false;
}

// Every node reachable from `start`, itself included.
template <typename Wires>
std::unordered_set<UUID> reachableFrom(const Wires& wires, const UUID& start) {
    std::vector<UUID> stack{start};
    std::unordered_set<UUID> visited;
    while (!stack.empty()) {
        const UUID current = stack.back();
        stack.pop_back();
        if (!visited.insert(current).second) continue;
        for (const auto& w : wires)
            if (w.sourceNodeID == current) stack.push_back(w.targetNodeID);
    }
    return visited;
}

}  // namespace

bool ProcessorGraph::isReachable(const UUID& target, const UUID& start) const {
    return reachableAlong(connections_, target, start);
}

bool ProcessorGraph::isValueReachable(const UUID& target, const UUID& start) const {
    return reachableAlong(valueConnections_, target, start);
}

std::optional<UUID> ProcessorGraph::connectionID(const UUID& sourceID, const UUID& targetID) const {
    for (const auto& c : connections_)
        if (c.sourceNodeID == sourceID && c.targetNodeID == targetID) return c.id;
    return std::nullopt;
}

void ProcessorGraph::rebuildOrNoteDue() {
    if (rebuildsHeld())
        rebuildDue_ = true;
    else
        rebuildChains();
}

// Holds nest: with two taken and an edit made, the first release returns false and the second
// rebuilds once and returns true. A release without a hold leaves the counter at 0.
bool ProcessorGraph::releaseRebuilds() {
    if (rebuildHolds_ > 0) --rebuildHolds_;
    if (rebuildsHeld() || !rebuildDue_) return false;
    rebuildChains();
    return true;
}

void ProcessorGraph::rebuildChains() {
    rebuildDue_ = false;
    logTopology();
    // Chains first, handlers after: installExitHandlers leaves out a target that has no chain. A
    // chain from an earlier rebuild is kept, with its counters and the weak references to it, and
    // loses its handler until the new one is installed.
    for (const auto& id : nodeOrder_) {
        const auto it = nodes_.find(id);
        if (it == nodes_.end()) continue;
        auto& n = it->second;
        if (n.chain) {
            n.chain->setMessageDidExit(nullptr);
        } else {
            n.chain =
                ProcessorChain::create(id, n.processor, displayBuffer_, isOnEngineThread_, scheduleOnEngineThread_);
            if (postTask_) n.chain->setPostTaskOnEngineThread(postTask_);
            // Captures the graph, so whoever retires this chain has to clear it, as addNode,
            // removeNode and the destructor do.
            n.chain->setEnabledDidChange([this, id] { endNotesLeaving(id); });
        }
    }
    installExitHandlers();
    for (const auto& id : nodeOrder_)
        if (const auto* n = node(id); n && n->processor)
            if (auto* generator = n->processor->asGenerator()) generator->setEngineChain(n->chain);
    refreshValueRouting();
    if (displayBuffer_) displayBuffer_->push(DisplayEvent::TopologyChanged{});
}

void ProcessorGraph::logTopology() {
    log_->logGraphRebuild(0, cap8(nodeOrder_.size()), 7);
    for (std::size_t i = 0; i < nodeOrder_.size(); ++i) {
        const auto* n = node(nodeOrder_[i]);
        if (!n) continue;
        const bool enabled = n->processor && n->processor->isEnabled();
        // The index is the node's place in nodeOrder_, so removing an earlier node shifts it;
        // giving it out at each rebuild keeps an endpoint's index equal to the one logged for its
        // node.
        if (auto* endpoint = dynamic_cast<MidiEndpointNode*>(n->processor.get()))
            endpoint->setDiagnosticNodeIndex(cap8(i));
        log_->logGraphNode(0, cap8(i), catalogueIndex(n->toolType), enabled);
    }
    log_->logGraphSummary(0, cap8(nodeOrder_.size()), cap8(connections_.size()));
}

void ProcessorGraph::installExitHandlers() {
    // The position is counted, not looked up: a lookup per node made each rebuild quadratic.
    std::size_t position = 0;
    for (const auto& id : nodeOrder_) {
        const std::uint8_t orderIndex = cap8(position++);
        const auto* n = node(id);
        if (!n) continue;
        auto context = std::make_shared<ExitContext>();
        context->graph = this;
        context->nodeID = id;
        context->processor = n->processor;
        const bool isGenerator = n->processor && n->processor->asGenerator();
        // A generator counts as a source even with wires into it, because it makes events of its
        // own.
        context->isSource = isGenerator || predecessors(id).empty();
        if (n->toolType == ToolType::messageList)
            context->messageList = dynamic_cast<MessageListCapture*>(n->processor.get());
        context->sourceName = displayName(n->processor ? n->processor->toolType() : n->toolType);
        context->successorIDs = successors(id);
        context->isGenerator = isGenerator;
        if (context->isSource) {
            context->below = reachableFrom(connections_, id);
            context->below.erase(id);
        }
        if (context->successorIDs.empty()) {
            n->chain->setMessageDidExit(FinishAtSink(std::move(context), orderIndex));
            continue;
        }
        std::vector<DeliverToDownstream::Wire> downstream;
        std::vector<UUID> wires;
        for (const auto& target : context->successorIDs) {
            const auto* t = node(target);
            if (!t || !t->chain) continue;
            wires.push_back(*connectionID(id, target));
            downstream.push_back({t->chain, notesOf(wires.back())});
        }
        n->chain->setMessageDidExit(DeliverToDownstream(std::move(context), std::move(downstream), std::move(wires)));
    }
}

std::optional<UUID> ProcessorGraph::learnTarget() const {
    return learnFeed_.learnTargetNodeID ? learnFeed_.learnTargetNodeID() : std::nullopt;
}

bool ProcessorGraph::mayBeLearning() const {
    return learnFeed_.observeMessage && (!learnFeed_.mayBeLearning || learnFeed_.mayBeLearning());
}

bool ProcessorGraph::shouldFeedMIDILearn(const UUID& nodeID) const {
    const auto target = learnTarget();
    return !target || connectionID(nodeID, *target).has_value();
}

void ProcessorGraph::feedMIDILearn(const MIDIEvent& event, bool feeds) const {
    if (!feeds || event.size <= 0 || !mayBeLearning()) return;
    std::vector<std::uint8_t> storage;
    learnFeed_.observeMessage(messageBytes(event, storage));
}

void ProcessorGraph::applyBindingsIfNotBelow(const MIDIEvent& event, const UUID& from, bool includeSelfWhenGenerator) {
    for (const auto& id : nodeOrder_) {
        const auto* n = node(id);
        if (!n || !n->chain) continue;
        const bool self = id == from;
        if (self && !includeSelfWhenGenerator && n->processor && n->processor->asGenerator()) continue;
        // self is tested first because every node is reachable from itself and would otherwise be
        // left out. The rule is that of ExitContext::broadcast, worked out from the current wires
        // instead of a set stored at the rebuild.
        if (self || !isReachable(id, from)) n->chain->applyMIDILearnBindings(event);
    }
}

void ProcessorGraph::broadcastControlChange(const MIDIEvent& event, const UUID& nodeID) {
    if (!isControlChange(event)) return;
    applyBindingsIfNotBelow(event, nodeID, false);
}

void ProcessorGraph::observeInput(const MIDIEvent& event, const UUID& inputNodeID) {
    if (event.size <= 0) return;
    feedMIDILearn(event, mayBeLearning() && shouldFeedMIDILearn(inputNodeID));
    if (!isControlChange(event)) return;
    // An input node's own bindings hear the change even when it is a generator, which
    // broadcastControlChange leaves out.
    applyBindingsIfNotBelow(event, inputNodeID, true);
}

// ---- Value routing ----

namespace {

struct ValueTarget {
    UUID nodeID;
    std::string portID;
    std::weak_ptr<ToolProcessor> processor;  // as the node table stood at the refresh
};

struct ValueForwarding {
    // Weak, because the producer owns the callback that owns this record: a strong pointer would
    // keep the producer alive for good.
    std::weak_ptr<ToolProcessor> producer;
    std::vector<ValueTarget> targets;
    std::shared_ptr<DisplayBuffer> displayBuffer;
    DisplayText sourceName;  // inline: a routed value copies it into each event
    ProcessorChain::IsOnEngineThread isOnEngineThread;
    ProcessorChain::ScheduleOnEngineThread scheduleOnEngineThread;

    // Engine thread only. A target removed since the refresh and already freed is skipped, and the
    // others still get the value.
    void deliver(double value) const {
        for (const auto& target : targets) {
            const auto processor = target.processor.lock();
            if (!processor) continue;
            processor->setValue(value, target.portID);
            if (displayBuffer)
                displayBuffer->push(DisplayEvent::CCValue{target.nodeID, target.portID, value, sourceName});
        }
    }
};

// forwardProducedValue: tool inputs are only touched on the engine thread, so
// a value produced on a timer or MIDI thread hops there with the value.
void forwardProducedValue(const std::shared_ptr<const ValueForwarding>& forwarding, double value) {
    const auto producer = forwarding->producer.lock();
    if (!producer) return;
    // Decided before the hop, so the value reflects the switch as it stood when it was produced.
    // With no scheduler, a value from a foreign thread is dropped.
    if (!producer->isEnabled()) value = 0.0;
    if (forwarding->isOnEngineThread && !forwarding->isOnEngineThread()) {
        // The block shares this record, so a refresh before it runs doesn't pull the target list
        // from under it; the value then goes to the targets as they were wired when it was
        // produced.
        if (forwarding->scheduleOnEngineThread)
            forwarding->scheduleOnEngineThread([forwarding, value] { forwarding->deliver(value); });
        return;
    }
    forwarding->deliver(value);
}

}  // namespace

void ProcessorGraph::refreshValueRouting() {
    // Callbacks come off first: the setValue calls below may make a tool that is also a producer
    // emit, and it would send along the old wires.
    for (const auto& id : nodeOrder_)
        if (const auto* n = node(id); n && n->processor)
            if (auto* producer = n->processor->asValueProducer()) producer->setOnValueChanged(nullptr);

    for (const auto& id : nodeOrder_) {
        const auto* n = node(id);
        if (!n || !n->processor) continue;
        // Each port is set back to its learned value or to none, so a removed value wire leaves
        // nothing behind.
        for (const auto& port : n->processor->valuePorts()) {
            std::optional<MIDILearnBinding> binding;
            {
                const auto bindings = midiLearnBindingsForNode(id);
                if (const auto it = bindings->find(port.id); it != bindings->end()) binding = it->second;
            }
            const auto learned = binding ? midiLearnLiveValue(id, port.id) : std::nullopt;
            if (binding && learned) {
                // Range 20 to 80 and a learned 64 give 20 + 60 * 64 / 127 = 50.24; a low above the
                // high inverts the control.
                const double value = binding->rangeLow +
                                     (binding->rangeHigh - binding->rangeLow) * static_cast<double>(*learned) / 127.0;
                n->processor->setValue(value, port.id);
                if (displayBuffer_)
                    displayBuffer_->push(
                        DisplayEvent::CCValue{id, port.id, value, "CC " + std::to_string(binding->ccNumber)});
            } else {
                n->processor->setValue(std::nullopt, port.id);
                if (displayBuffer_) displayBuffer_->push(DisplayEvent::ClearCCValue{id, port.id});
            }
        }
    }

    std::unordered_map<UUID, std::vector<const ValueConnection*>> bySource;
    for (const auto& c : valueConnections_) bySource[c.sourceNodeID].push_back(&c);

    for (const auto& id : nodeOrder_) {
        const auto wires = bySource.find(id);
        const auto* n = node(id);
        if (wires == bySource.end() || !n || !n->processor) continue;
        auto* producer = n->processor->asValueProducer();
        if (!producer) continue;
        auto forwarding = std::make_shared<ValueForwarding>();
        forwarding->producer = n->processor;
        forwarding->displayBuffer = displayBuffer_;
        forwarding->sourceName = displayName(n->processor->toolType());
        forwarding->isOnEngineThread = isOnEngineThread_;
        forwarding->scheduleOnEngineThread = scheduleOnEngineThread_;
        for (const auto* wire : wires->second) {
            const auto* target = node(wire->targetNodeID);
            forwarding->targets.push_back(
                {wire->targetNodeID, wire->targetPortID,
                 target ? std::weak_ptr<ToolProcessor>(target->processor) : std::weak_ptr<ToolProcessor>()});
        }
        producer->setOnValueChanged([forwarding = std::shared_ptr<const ValueForwarding>(std::move(forwarding))](
                                        double value) { forwardProducedValue(forwarding, value); });
    }

    // Only after the callbacks are in place: with A feeding B and B feeding C, setting B's input
    // can make B emit, and that must already reach C.
    for (const auto& id : nodeOrder_) {
        const auto wires = bySource.find(id);
        const auto* n = node(id);
        if (wires == bySource.end() || !n || !n->processor) continue;
        auto* producer = n->processor->asValueProducer();
        if (!producer) continue;
        const double value = producer->isEnabled() ? producer->currentValue() : 0.0;
        const DisplayText sourceName(displayName(n->processor->toolType()));
        for (const auto* wire : wires->second) {
            const auto* target = node(wire->targetNodeID);
            if (!target || !target->processor) continue;
            // Written after the learned values, so on a port that has both a binding and a wire
            // the wire's value stands.
            target->processor->setValue(value, wire->targetPortID);
            if (displayBuffer_)
                displayBuffer_->push(DisplayEvent::CCValue{wire->targetNodeID, wire->targetPortID, value, sourceName});
        }
    }
}

}  // namespace qv
