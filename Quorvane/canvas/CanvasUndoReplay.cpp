// Replaying undo commands onto a canvas and its engine: CanvasUndoManager's
// revert, apply and the three building blocks. These change the canvas
// directly, post their own engine commands and never record anything.
#include <algorithm>

#include "Quorvane/canvas/CanvasEnginePost.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasToolPorts.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"

namespace qv {
namespace {

using C = EngineCommand;
using U = CanvasUndoCommand;

// Neither end is looked up, so a wire to a node that is gone is stored and posted as well. Callers
// that bring back nodes and wires together restore the nodes first, so the engine hears of a node
// before the wires that name it.
void storeWire(CanvasState& canvas, EngineThread* engine, const UUID& id, const UUID& source, const UUID& target) {
    canvas.setConnection({id, source, target});
    postToEngine(engine, C::AddConnection{id, source, target});
}

// The canvas erases only an id it holds, but the engine is told either way, so dropping a wire
// twice changes the canvas once and posts two commands.
void dropWire(CanvasState& canvas, EngineThread* engine, const UUID& id) {
    if (canvas.connections().contains(id)) canvas.eraseConnection(id);
    postToEngine(engine, C::RemoveConnection{id});
}

void storeValueWire(CanvasState& canvas, EngineThread* engine, const UUID& id, const UUID& source, const UUID& target,
                    const std::string& port) {
    canvas.setValueConnection({id, source, target, port});
    postToEngine(engine, C::AddValueConnection{id, source, target, port});
}

void dropValueWire(CanvasState& canvas, EngineThread* engine, const UUID& id) {
    if (canvas.valueConnections().contains(id)) canvas.eraseValueConnection(id);
    postToEngine(engine, C::RemoveValueConnection{id});
}

// Every step runs even when the node is already gone: its bindings are
// dropped and the engine is told all the same.
void deleteNode(const UUID& id, CanvasState& canvas, EngineThread* engine) {
    if (canvas.node(id)) canvas.eraseNode(id);
    // The order is copied, edited and set back whole. An id that isn't in it leaves the list as it
    // was.
    auto order = canvas.nodeOrder();
    std::erase(order, id);
    canvas.setNodeOrder(std::move(order));
    auto selection = canvas.selectedNodeIDs();
    selection.erase(id);
    canvas.setSelectedNodeIDs(std::move(selection));
    // The bindings can go for good here: restoreNode puts them back from the snapshot, not from
    // this store.
    removeAllMIDILearnBindings(id);
    // The wires present now, which may be more than a deletion once recorded.
    auto wires = canvas.connections();
    // The count from erase_if decides whether the map is written back, so a node without wires
    // leaves the connections untouched. No removeConnection is posted for the wires dropped here;
    // the one removeNode at the end is all the engine gets.
    if (std::erase_if(wires, [&](const auto& entry) { return entry.second.touches(id); }) > 0)
        canvas.setConnections(std::move(wires));
    auto valueWires = canvas.valueConnections();
    if (std::erase_if(valueWires, [&](const auto& entry) { return entry.second.touches(id); }) > 0)
        canvas.setValueConnections(std::move(valueWires));
    postToEngine(engine, C::RemoveNode{id});
}

// Runs f on the node if the canvas has it and does nothing otherwise. Commands posted inside f are
// therefore skipped for a missing node, while those posted after the call still go out.
template <typename F>
void onNode(CanvasState& canvas, const UUID& id, F f) {
    if (auto node = canvas.node(id)) f(*node);
}

// One overload for each kind of recorded command, putting back its old state. std::visit needs a
// match for every payload type, so a new kind won't compile until both this and Applier handle it.
struct Reverter {
    CanvasState& canvas;
    EngineThread* engine;

    void operator()(const U::NodeAdd& c) const { deleteNode(c.snapshot.id, canvas, engine); }
    // The node comes first and the recorded wires after it. Only wires listed in the command
    // return.
    void operator()(const U::NodeDelete& c) const {
        CanvasUndoManager::restoreNode(c.snapshot, canvas, engine);
        for (const auto& w : c.connections) storeWire(canvas, engine, w.id, w.sourceNodeID, w.targetNodeID);
        for (const auto& w : c.valueConnections)
            storeValueWire(canvas, engine, w.id, w.sourceNodeID, w.targetNodeID, w.targetPortID);
    }
    // Positions are absolute, not offsets, so replaying the same move twice is harmless. The
    // engine isn't told of it.
    void operator()(const U::NodeMove& c) const {
        onNode(canvas, c.nodeID, [&](CanvasNode& n) { n.setPosition(c.oldPosition); });
    }
    void operator()(const U::ConnectionAdd& c) const { dropWire(canvas, engine, c.id); }
    void operator()(const U::ConnectionDelete& c) const {
        storeWire(canvas, engine, c.id, c.sourceNodeID, c.targetNodeID);
    }
    void operator()(const U::ValueConnectionAdd& c) const { dropValueWire(canvas, engine, c.id); }
    void operator()(const U::ValueConnectionDelete& c) const {
        storeValueWire(canvas, engine, c.id, c.sourceNodeID, c.targetNodeID, c.portID);
    }
    void operator()(const U::Rename& c) const {
        onNode(canvas, c.nodeID, [&](CanvasNode& n) { n.setName(c.oldName); });
    }
    // Only the old value is recorded, and Applier uses its opposite: with oldValue true, revert
    // enables the node and apply disables it. The post stands outside onNode, so it goes out for a
    // missing node too.
    void operator()(const U::ToggleEnabled& c) const {
        onNode(canvas, c.nodeID, [&](CanvasNode& n) { n.setEnabled(c.oldValue); });
        postToEngine(engine, C::SetNodeEnabled{c.nodeID, c.oldValue});
    }
    // Everything happens inside onNode, so a missing node means no engine command either, unlike a
    // toggle.
    void operator()(const U::ToolConfig& c) const {
        onNode(canvas, c.nodeID,
               [&](CanvasNode& n) { CanvasUndoManager::applyNodeSnapshot(c.oldSnapshot, n, engine); });
    }
    void operator()(const U::BulkReplace& c) const { CanvasUndoManager::restoreCanvas(c.before, canvas, engine); }
};

// The mirror of Reverter: adding and deleting swap their helpers, and the new or after state is
// used in place of the old or before one.
struct Applier {
    CanvasState& canvas;
    EngineThread* engine;

    void operator()(const U::NodeAdd& c) const { CanvasUndoManager::restoreNode(c.snapshot, canvas, engine); }
    void operator()(const U::NodeDelete& c) const { deleteNode(c.snapshot.id, canvas, engine); }
    void operator()(const U::NodeMove& c) const {
        onNode(canvas, c.nodeID, [&](CanvasNode& n) { n.setPosition(c.newPosition); });
    }
    void operator()(const U::ConnectionAdd& c) const {
        storeWire(canvas, engine, c.id, c.sourceNodeID, c.targetNodeID);
    }
    void operator()(const U::ConnectionDelete& c) const { dropWire(canvas, engine, c.id); }
    void operator()(const U::ValueConnectionAdd& c) const {
        storeValueWire(canvas, engine, c.id, c.sourceNodeID, c.targetNodeID, c.portID);
    }
    void operator()(const U::ValueConnectionDelete& c) const { dropValueWire(canvas, engine, c.id); }
    void operator()(const U::Rename& c) const {
        onNode(canvas, c.nodeID, [&](CanvasNode& n) { n.setName(c.newName); });
    }
    void operator()(const U::ToggleEnabled& c) const {
        onNode(canvas, c.nodeID, [&](CanvasNode& n) { n.setEnabled(!c.oldValue); });
        postToEngine(engine, C::SetNodeEnabled{c.nodeID, !c.oldValue});
    }
    void operator()(const U::ToolConfig& c) const {
        onNode(canvas, c.nodeID,
               [&](CanvasNode& n) { CanvasUndoManager::applyNodeSnapshot(c.newSnapshot, n, engine); });
    }
    void operator()(const U::BulkReplace& c) const { CanvasUndoManager::restoreCanvas(c.after, canvas, engine); }
};

}  // namespace

// Posts just the commands of the payload itself. A RebuildChains is not among them, so a caller
// that changes the graph has to see to it.
void CanvasUndoManager::revert(const CanvasUndoCommand& command, CanvasState& canvas, EngineThread* engine) {
    std::visit(Reverter{canvas, engine}, command.payload);
}

void CanvasUndoManager::apply(const CanvasUndoCommand& command, CanvasState& canvas, EngineThread* engine) {
    std::visit(Applier{canvas, engine}, command.payload);
}

// Builds a new node and processor under the snapshot's id, so wires, bindings and other recorded
// commands that name this id fit again. The processor is never the earlier one; it knows only what
// the enabled flag and the configuration data carry.
void CanvasUndoManager::restoreNode(const CanvasNodeSnapshot& snapshot, CanvasState& canvas, EngineThread* engine) {
    // Fully configured here, on the main thread, before the engine sees it.
    auto processor = canvas.processorFactory()->makeProcessor(snapshot.toolType);
    processor->setEnabled(snapshot.isEnabled);
    if (snapshot.configData) processor->importConfig(*snapshot.configData);
    // The map pointer is dereferenced without a test, so a snapshot has to hold a map even when
    // the node has no bindings.
    replaceMIDILearnBindings(*snapshot.ccBindings, snapshot.id);

    // The value ports come from the new processor, after its configuration is in, and not from the
    // snapshot.
    const auto ports = processor->valuePorts();
    auto node =
        CanvasNode::make(snapshot.id, snapshot.toolType, snapshot.name, snapshot.position, snapshot.size,
                         toolHasMIDIInput(snapshot.toolType), toolHasMIDIOutput(snapshot.toolType),
                         processor->hasValueOutput(), std::vector<ValuePort>(ports.begin(), ports.end()), processor);
    node->setEnabled(snapshot.isEnabled);
    node->setSelected(false);
    canvas.setNode(node);
    canvas.runtime().nodeStates[snapshot.id] = {};
    // The id goes to the end: deleting b from a, b, c and undoing that gives a, c, b.
    // restoreCanvas relies on this to rebuild the recorded order by restoring the nodes in turn.
    auto order = canvas.nodeOrder();
    order.push_back(snapshot.id);
    canvas.setNodeOrder(std::move(order));
    // The node already shares this processor, so moving the last local pointer into the box leaves
    // canvas and engine with the same object.
    postToEngine(engine, C::AddNode{snapshot.toolType, snapshot.id, snapshot.position,
                                    std::make_shared<const C::ProcessorBox>(C::ProcessorBox{std::move(processor)})});
}

// Changes an existing node in place and keeps its processor. Bindings and commands go by
// snapshot.id, so the snapshot must belong to the node passed in. Position and size are left
// alone.
void CanvasUndoManager::applyNodeSnapshot(const CanvasNodeSnapshot& snapshot, CanvasNode& node, EngineThread* engine) {
    node.setName(snapshot.name);
    // The processor's own flag follows only through a later setNodeEnabled.
    node.setEnabled(snapshot.isEnabled);
    replaceMIDILearnBindings(*snapshot.ccBindings, snapshot.id);
    if (snapshot.configData) {
        // With an engine the configuration travels as a command, and the processor still has its
        // old settings when this returns. Without one it is imported on the spot.
        if (engine)
            engine->post(C::ApplyToolConfigData{snapshot.id, *snapshot.configData, true});
        else if (const auto& processor = node.processor())
            processor->importConfig(*snapshot.configData);
    } else if (engine) {
        engine->post(C::ToolConfigChanged{snapshot.id, true});
    }
}

void CanvasUndoManager::restoreCanvas(const CanvasSnapshot& snapshot, CanvasState& canvas, EngineThread* engine) {
    // All removals are posted before any node is restored, because the same ids usually return: a
    // removeNode sent after the addNode of that id would take out the new node. The loop also
    // needs the order before it is emptied below.
    for (const auto& id : canvas.nodeOrder()) {
        postToEngine(engine, C::RemoveNode{id});
        removeAllMIDILearnBindings(id);
    }
    canvas.setNodes({});
    canvas.setNodeOrder({});
    canvas.setConnections({});
    canvas.setValueConnections({});
    canvas.setSelectedNodeIDs({});
    // This has to precede restoreNode, which enters a fresh runtime state for each node.
    canvas.resetRuntime();
    canvas.setName(snapshot.name);
    for (const auto& node : snapshot.nodes) restoreNode(node, canvas, engine);
    for (const auto& w : snapshot.connections) storeWire(canvas, engine, w.id, w.sourceNodeID, w.targetNodeID);
    for (const auto& w : snapshot.valueConnections)
        storeValueWire(canvas, engine, w.id, w.sourceNodeID, w.targetNodeID, w.targetPortID);
}

}  // namespace qv
