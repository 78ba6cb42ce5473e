// CanvasState's graph edits: each changes the model, posts the matching
// engine command when attached, then records one undo group, in that order.
#include <algorithm>
#include <unordered_set>

#include "Quorvane/canvas/CanvasEnginePost.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasToolPorts.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"

namespace qv {
namespace {

using C = EngineCommand;
using U = CanvasUndoCommand;

// The verb brings its own trailing space: "Add " with an arp node gives "Add Arp". The kind's
// display name is used, not the node's own name, so a node renamed to "Lead" is still listed as an
// arp.
std::string described(std::string_view verb, ToolType type) {
    return std::string(verb) + std::string(displayName(type));
}

// Built with push_back because a braced initializer list would copy the command; this way it is
// moved into the vector.
std::vector<CanvasUndoCommand> one(CanvasUndoCommand command) {
    std::vector<CanvasUndoCommand> commands;
    commands.push_back(std::move(command));
    return commands;
}

}  // namespace

void CanvasState::noteEdited() {
    // The callback is copied out and the copy is called, so a callback that replaces or clears
    // onEdited_ while running does not destroy the function being executed.
    if (auto f = onEdited_) f();
}

// The id is stored before the callback runs, so a listener can already read which node changed. A
// plain noteEdited leaves the last id as it was.
void CanvasState::noteNodeEdited(const UUID& id) {
    lastEditedNodeID_ = id;
    noteEdited();
}

// One processor object serves both sides: the node keeps a pointer to it and the engine command
// carries another. The value ports come from that processor, while the MIDI ports follow from the
// tool type alone.
UUID CanvasState::addNode(ToolType type, CanvasPoint position) {
    const UUID id = UUID::random();
    auto processor = processorFactory_->makeProcessor(type);
    const auto ports = processor->valuePorts();
    auto node = CanvasNode::make(id, type, uniqueNodeName(displayName(type)), position, defaultNodeSize(type),
                                 toolHasMIDIInput(type), toolHasMIDIOutput(type), processor->hasValueOutput(),
                                 std::vector<ValuePort>(ports.begin(), ports.end()), processor);
    // The node's drawn flag and the canvas's id set are separate state, so both are set here. The
    // set is replaced, not extended: the new node ends up as the only selected one.
    node->setSelected(true);
    setSelectedNodeIDs({id});
    setNode(node);
    runtime_.nodeStates[id] = {};
    auto order = nodeOrder();
    order.push_back(id);
    setNodeOrder(std::move(order));
    postToEngine(engine_.get(),
                 C::AddNode{type, id, position, std::make_shared<const C::ProcessorBox>(C::ProcessorBox{processor})});
    // The snapshot is taken from the finished node, so it holds the unique name. The description
    // uses only the kind: a node named "Chord Builder 2" is recorded as "Add Chord Builder".
    undoManager_->record(one(U::NodeAdd{CanvasNodeSnapshot::of(*node)}), described("Add ", type));
    return id;
}

// With recordUndo false the model and the engine still change and only the undo record is left
// out.
void CanvasState::setNodeEnabled(const UUID& id, bool enabled, bool recordUndo) {
    const auto n = node(id);
    // An unknown id or a flag that already has the wanted value ends here, so no command is posted
    // and no undo group appears that would change nothing.
    if (!n || n->isEnabled() == enabled) return;
    const bool previous = n->isEnabled();
    n->setEnabled(enabled);
    postToEngine(engine_.get(), C::SetNodeEnabled{id, enabled});
    if (recordUndo)
        undoManager_->record(one(U::ToggleEnabled{id, previous}),
                             described(enabled ? "Enable " : "Disable ", n->toolType()));
}

void CanvasState::removeNode(const UUID& id) {
    const auto n = node(id);
    if (!n) return;
    // First, while the processor and the bindings still hold what undo needs.
    U::NodeDelete record{CanvasNodeSnapshot::of(*n), {}, {}};
    // Wires are copied into the record first and erased in a second pass, since erasing from the
    // dictionary while looping over it would invalidate the loop. The copies also let undo bring
    // them back.
    for (const auto& [wireID, wire] : connections())
        if (wire.touches(id)) record.connections.push_back(wire);
    for (const auto& [wireID, wire] : valueConnections())
        if (wire.touches(id)) record.valueConnections.push_back(wire);
    for (const auto& wire : record.connections) eraseConnection(wire.id);
    for (const auto& wire : record.valueConnections) eraseValueConnection(wire.id);
    removeAllMIDILearnBindings(id);
    eraseNode(id);
    runtime_.nodeStates.erase(id);
    runtime_.dirtyVisualNodeIDs.erase(id);
    runtime_.dirtyMessageListNodeIDs.erase(id);
    messageListVersions_.erase(id);
    auto order = nodeOrder();
    std::erase(order, id);
    setNodeOrder(std::move(order));
    auto selection = selectedNodeIDs();
    selection.erase(id);
    setSelectedNodeIDs(std::move(selection));
    // The engine drops a removed node's wires itself.
    postToEngine(engine_.get(), C::RemoveNode{id});
    // The node is read here after eraseNode has taken it off the canvas, so n has to keep the
    // object alive until the end of the method.
    const ToolType type = n->toolType();
    undoManager_->record(one(std::move(record)), described("Delete ", type));
}

void CanvasState::deleteSelection() {
    // A copy, because removeNode rewrites the selection on each pass. Every id gets its own
    // record, so three selected nodes give three undo groups unless a group is already open.
    const std::set<UUID> ids = selectedNodeIDs();
    for (const auto& id : ids) removeNode(id);
}

// Walks the MIDI wires downstream from target; if the walk meets source, a wire from source to
// target would close a loop. With a to b and b to c present, asking about c to a starts at a, goes
// through b, reaches c and answers true. Value wires are not followed.
bool CanvasState::wouldCreateCycle(const UUID& source, const UUID& target) const {
    std::unordered_multimap<UUID, UUID> downstream;
    downstream.reserve(connections().size());
    for (const auto& [id, wire] : connections()) downstream.emplace(wire.sourceNodeID, wire.targetNodeID);
    std::vector<UUID> stack{target};
    std::unordered_set<UUID> visited;
    while (!stack.empty()) {
        const UUID current = stack.back();
        stack.pop_back();
        if (current == source) return true;
        // A node reached by several paths is expanded once, which also makes the walk end on a
        // graph that already holds a loop.
        if (!visited.insert(current).second) continue;
        const auto [first, last] = downstream.equal_range(current);
        for (auto it = first; it != last; ++it) stack.push_back(it->second);
    }
    return false;
}

std::optional<UUID> CanvasState::addConnection(const UUID& source, const UUID& target) {
    if (source == target) return std::nullopt;
    // The duplicate test looks at direction, so b to a is no duplicate of a to b; the cycle test
    // below turns that one down. Every refusal comes before the first change, leaving model,
    // engine and undo history untouched.
    for (const auto& [id, wire] : connections())
        if (wire.sourceNodeID == source && wire.targetNodeID == target) return std::nullopt;
    if (wouldCreateCycle(source, target)) return std::nullopt;
    const UUID id = UUID::random();
    setConnection({id, source, target});
    postToEngine(engine_.get(), C::AddConnection{id, source, target});
    undoManager_->record(one(U::ConnectionAdd{id, source, target}), "Add Connection");
    return id;
}

// The wire is taken before it goes, but recorded last like every edit, so
// whoever hears of the record sees the canvas without it.
void CanvasState::removeConnection(const UUID& id) {
    std::optional<CanvasConnection> removed;
    if (const auto it = connections().find(id); it != connections().end()) removed = it->second;
    eraseConnection(id);
    if (selectedConnectionID() == id) setSelectedConnectionID(std::nullopt);
    // Posted even for an id the canvas does not know; only the undo record depends on a wire
    // having been found.
    postToEngine(engine_.get(), C::RemoveConnection{id});
    if (removed)
        undoManager_->record(one(U::ConnectionDelete{removed->id, removed->sourceNodeID, removed->targetNodeID}),
                             "Delete Connection");
}

// Only a wire from a node to itself is refused. Repeating the same source, target and port makes a
// second wire with its own id, and value wires may run against the MIDI flow.
std::optional<UUID> CanvasState::addValueConnection(const UUID& source, const UUID& target, const std::string& portID) {
    if (source == target) return std::nullopt;
    const UUID id = UUID::random();
    setValueConnection({id, source, target, portID});
    postToEngine(engine_.get(), C::AddValueConnection{id, source, target, portID});
    undoManager_->record(one(U::ValueConnectionAdd{id, source, target, portID}), "Add Value Connection");
    return id;
}

void CanvasState::removeValueConnection(const UUID& id) {
    std::optional<CanvasValueConnection> removed;
    // Copied before the erase below, because the undo record needs both ends and the target port,
    // which are gone from the dictionary afterwards.
    if (const auto it = valueConnections().find(id); it != valueConnections().end()) removed = it->second;
    eraseValueConnection(id);
    if (selectedValueConnectionID() == id) setSelectedValueConnectionID(std::nullopt);
    postToEngine(engine_.get(), C::RemoveValueConnection{id});
    if (removed)
        undoManager_->record(one(U::ValueConnectionDelete{removed->id, removed->sourceNodeID, removed->targetNodeID,
                                                          removed->targetPortID}),
                             "Delete Value Connection");
}

}  // namespace qv
