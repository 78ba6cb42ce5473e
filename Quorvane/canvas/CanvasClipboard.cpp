// CanvasState's copy and paste: an in-memory clipboard of the selected nodes
// and the wires among them, keyed by index so a paste can re-key them.
#include <unordered_map>

#include "Quorvane/canvas/CanvasEnginePost.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"

namespace qv {
namespace {

using C = EngineCommand;
using U = CanvasUndoCommand;

// Without a target a paste lands this far from the copied positions.
constexpr CanvasPoint kPasteOffset{40.0, 40.0};

}  // namespace

// Replaces the clipboard only when at least one selected node is found. It walks the node order
// rather than the selection set, so the indexes that wires refer to follow the canvas order.
void CanvasState::copySelection() {
    if (selectedNodeIDs().empty()) return;
    std::vector<std::shared_ptr<CanvasNode>> copied;
    std::unordered_map<UUID, std::int64_t> indexOf;
    for (const auto& id : nodeOrderRef()) {
        // An id that occurs twice in the order keeps its first index; a second entry would paste
        // the node twice.
        if (!selectedNodeIDs().contains(id) || indexOf.contains(id)) continue;
        auto n = node(id);
        if (!n) continue;
        indexOf.emplace(id, static_cast<std::int64_t>(copied.size()));
        copied.push_back(std::move(n));
    }
    // A selection whose ids name no node leaves the earlier clipboard in place.
    if (copied.empty()) return;

    ClipboardData data;
    for (const auto& [id, wire] : connections()) {
        const auto source = indexOf.find(wire.sourceNodeID);
        const auto target = indexOf.find(wire.targetNodeID);
        // Both ends must have been copied, since a wire is stored as two indexes into the node
        // list. With a to b to c and only a and b selected, just {0, 1} is stored.
        if (source != indexOf.end() && target != indexOf.end())
            data.connections.push_back({source->second, target->second});
    }
    for (const auto& [id, wire] : valueConnections()) {
        const auto source = indexOf.find(wire.sourceNodeID);
        const auto target = indexOf.find(wire.targetNodeID);
        if (source != indexOf.end() && target != indexOf.end())
            data.valueConnections.push_back({source->second, target->second, wire.targetPortID});
    }
    data.nodes.reserve(copied.size());
    for (const auto& n : copied) {
        ClipboardNodeSnapshot s;
        s.toolType = n->toolType();
        s.name = n->name();
        s.position = n->position();
        s.size = n->size();
        s.isEnabled = n->isEnabled();
        // The processor has an enabled flag of its own that can differ from the node's, so both
        // are stored. A node without a processor lends its own flag.
        s.processorIsEnabled = n->processor() ? n->processor()->isEnabled() : n->isEnabled();
        s.hasInput = n->hasInput();
        s.hasOutput = n->hasOutput();
        if (n->processor()) s.configData = n->processor()->exportConfig();
        data.nodes.push_back(std::move(s));
    }
    setClipboard(std::move(data));
}

// Adds every node first, then the wires among them, and records the whole as one undo group. Each
// paste makes new ids and processors, so the same clipboard can be pasted repeatedly.
void CanvasState::paste(std::optional<CanvasPoint> target) {
    // A copy: the clipboard stays as it is, and observers may replace it meanwhile.
    const std::optional<ClipboardData> data = clipboard();
    if (!data || data->nodes.empty()) return;

    // The mean of the copied positions is the point that lands on the target. For (100,100) and
    // (200,300) it is (150,200); a target of (300,200) gives the offset (150,0) and the positions
    // (250,100) and (350,300). The early return above guarantees at least one node for the
    // divisions.
    CanvasPoint centroid;
    for (const auto& n : data->nodes) {
        centroid.x += n.position.x;
        centroid.y += n.position.y;
    }
    centroid.x /= static_cast<double>(data->nodes.size());
    centroid.y /= static_cast<double>(data->nodes.size());
    const CanvasPoint destination =
        target.value_or(CanvasPoint{centroid.x + kPasteOffset.x, centroid.y + kPasteOffset.y});
    const CanvasPoint offset{destination.x - centroid.x, destination.y - centroid.y};

    // Cleared first, so that only the pasted nodes end up selected.
    setSelectedNodeIDs({});
    std::vector<UUID> ids;
    ids.reserve(data->nodes.size());
    std::vector<CanvasUndoCommand> commands;
    for (const auto& copied : data->nodes) {
        const UUID id = UUID::random();
        // Pushed once per clipboard node and in the same order, so ids[k] is the new id for index
        // k. The wire loops below rely on this.
        ids.push_back(id);
        auto processor = processorFactory_->makeProcessor(copied.toolType);
        if (copied.configData) processor->importConfig(*copied.configData);
        processor->setEnabled(copied.processorIsEnabled);
        const CanvasPoint position{copied.position.x + offset.x, copied.position.y + offset.y};
        const auto ports = processor->valuePorts();
        // The name is chosen while the nodes pasted earlier in this loop are already on the
        // canvas, so two copies with equal names do not collide.
        auto n = CanvasNode::make(id, copied.toolType, uniqueNodeName(copied.name), position, copied.size,
                                  copied.hasInput, copied.hasOutput, processor->hasValueOutput(),
                                  std::vector<ValuePort>(ports.begin(), ports.end()), processor);
        n->setEnabled(copied.isEnabled);
        n->setSelected(true);
        auto selection = selectedNodeIDs();
        selection.insert(id);
        setSelectedNodeIDs(std::move(selection));
        setNode(n);
        runtime_.nodeStates[id] = {};
        auto order = nodeOrder();
        order.push_back(id);
        setNodeOrder(std::move(order));
        // Taken after the enabled and selected flags are set, so the undo record describes the
        // finished node.
        commands.emplace_back(U::NodeAdd{CanvasNodeSnapshot::of(*n)});
        // The engine receives the same processor object that the node holds, not a second one.
        postToEngine(engine_.get(), C::AddNode{copied.toolType, id, position,
                                               std::make_shared<const C::ProcessorBox>(C::ProcessorBox{processor})});
    }

    // An index that names no pasted node drops its wire.
    const auto pasted = [&](std::int64_t index) { return index >= 0 && static_cast<std::size_t>(index) < ids.size(); };
    // Runs after the node loop because ids must be complete, and so that the engine learns of both
    // ends before the wire.
    for (const auto& wire : data->connections) {
        if (!pasted(wire.sourceIndex) || !pasted(wire.targetIndex)) continue;
        const UUID id = UUID::random();
        const UUID& source = ids[static_cast<std::size_t>(wire.sourceIndex)];
        const UUID& targetNode = ids[static_cast<std::size_t>(wire.targetIndex)];
        setConnection({id, source, targetNode});
        postToEngine(engine_.get(), C::AddConnection{id, source, targetNode});
        commands.emplace_back(U::ConnectionAdd{id, source, targetNode});
    }
    for (const auto& wire : data->valueConnections) {
        if (!pasted(wire.sourceIndex) || !pasted(wire.targetIndex)) continue;
        const UUID id = UUID::random();
        const UUID& source = ids[static_cast<std::size_t>(wire.sourceIndex)];
        const UUID& targetNode = ids[static_cast<std::size_t>(wire.targetIndex)];
        // The port id is carried over unchanged: it names a port within the target node, while the
        // node ids are new.
        setValueConnection({id, source, targetNode, wire.portID});
        postToEngine(engine_.get(), C::AddValueConnection{id, source, targetNode, wire.portID});
        commands.emplace_back(U::ValueConnectionAdd{id, source, targetNode, wire.portID});
    }
    // The order is nodes, wires, value wires. Undo runs it backwards, so wires go before the nodes
    // they touch.
    undoManager_->record(std::move(commands), "Paste");
}

}  // namespace qv
