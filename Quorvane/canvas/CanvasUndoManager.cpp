/*
 * Moves groups of commands between two stacks: a newly accepted group goes on the undo stack and
 * empties the redo stack, undo reverts the newest group and moves it across, and redo applies it
 * and moves it back. While a replay runs, isExecuting_ turns away recording and grouping, so the
 * replay's own changes never become history. Compound edits are found by comparing two
 * whole-canvas snapshots, configuration edits by comparing a node with its baseline, which
 * captureEditingSnapshots must have taken first. Both reuse known configuration bytes where they
 * can. Observers follow a revision counter, while the edited callback fires only for accepted or
 * replayed groups.
 */
#include "Quorvane/canvas/CanvasUndoManager.h"

#include <algorithm>
#include <unordered_set>

#include "Quorvane/canvas/CanvasEnginePost.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"

namespace qv {
namespace {

// Compares as sets, so order does not matter: wires a, b equal wires b, a. Only ids are looked at,
// so a wire that kept its id but changed its ends counts as the same.
template <typename Wire>
bool sameIDs(const std::vector<Wire>& a, const std::vector<Wire>& b) {
    std::unordered_set<UUID> ids;
    ids.reserve(a.size());
    for (const auto& w : a) ids.insert(w.id);
    std::unordered_set<UUID> other;
    other.reserve(b.size());
    for (const auto& w : b) other.insert(w.id);
    return ids == other;
}

}  // namespace

CanvasUndoManager::CanvasUndoManager() : factory_(std::make_shared<DefaultProcessorFactory>()) {}

CanvasUndoManager::~CanvasUndoManager() = default;

Subscription CanvasUndoManager::observe(std::function<void()> f) {
    return revision_.subscribe([f = std::move(f)](const std::uint64_t&) { f(); });
}

void CanvasUndoManager::changed() {
    // The number means nothing in itself; counting up gives the observable a new value each time.
    // Callers change their state first, so that observers read the new one.
    revision_.set(revision_.get() + 1);
}

void CanvasUndoManager::edited() {
    // Calls a copy, so the callback may replace or clear onEdited_ while it is running.
    if (auto f = onEdited_) f();
}

void CanvasUndoManager::setDragOriginalPositions(std::map<UUID, CanvasPoint> positions) {
    if (positions == dragOriginalPositions_) return;
    dragOriginalPositions_ = std::move(positions);
    changed();
}

void CanvasUndoManager::setDragging(bool dragging) {
    if (dragging == isDragging_) return;
    isDragging_ = dragging;
    changed();
}

// --- recording -------------------------------------------------------------------

void CanvasUndoManager::accept(CanvasUndoGroup group) {
    // Makes room before the push. With 100 groups stored, 100 - 100 + 1 = 1 is erased from the
    // front, and the push brings the count back to 100.
    if (undoStack_.size() >= kMaxUndoGroups)
        undoStack_.erase(undoStack_.begin(),
                         undoStack_.begin() + static_cast<std::ptrdiff_t>(undoStack_.size() - kMaxUndoGroups + 1));
    undoStack_.push_back(std::move(group));
    // The undone groups were recorded against a canvas that this new edit has just moved on from,
    // so they can no longer be replayed.
    redoStack_.clear();
    changed();
    edited();
}

void CanvasUndoManager::record(std::vector<CanvasUndoCommand> commands, std::string description) {
    if (isExecuting_ || commands.empty() || groupDepth_ > 0) return;
    accept({std::move(commands), std::move(description)});
}

void CanvasUndoManager::beginGroup(const CanvasState& canvas, std::string description) {
    if (isExecuting_) return;
    if (groupDepth_ == 0) {
        groupBeforeSnapshot_ = captureSnapshot(canvas);
        groupDescription_ = std::move(description);
    }
    ++groupDepth_;
    changed();
}

void CanvasUndoManager::endGroup(const CanvasState& canvas) {
    if (isExecuting_ || groupDepth_ < 1) return;
    --groupDepth_;
    changed();
    // Only the outermost end goes on: from depth 2 the first end leaves 1 and returns here, the
    // second reaches 0 and compares.
    if (groupDepth_ > 0 || !groupBeforeSnapshot_) return;
    CanvasSnapshot before = std::move(*groupBeforeSnapshot_);
    // Moving the snapshot out leaves the optional engaged, so it needs the reset. Doing this
    // before the comparison means the property is empty even when nothing changed and no group is
    // recorded.
    groupBeforeSnapshot_.reset();
    CanvasSnapshot after = captureSnapshot(canvas);
    changed();
    if (!snapshotsDiffer(before, after)) return;
    std::vector<CanvasUndoCommand> commands;
    commands.emplace_back(CanvasUndoCommand::BulkReplace{std::move(before), std::move(after)});
    // The description is copied, not moved, because it stays readable after the group has closed.
    accept({std::move(commands), groupDescription_});
}

void CanvasUndoManager::undo(CanvasState& canvas, EngineThread* engine) {
    if (undoStack_.empty()) return;
    // Held here while it replays, so nothing a replay triggers can pull it away.
    CanvasUndoGroup group = std::move(undoStack_.back());
    undoStack_.pop_back();
    // Raised before observers are told, so that anything they record in answer is already dropped.
    isExecuting_ = true;
    changed();
    // Backwards, because a later command may build on an earlier one: a group of A then B reverts
    // B first.
    for (auto it = group.commands.rbegin(); it != group.commands.rend(); ++it) revert(*it, canvas, engine);
    postToEngine(engine, EngineCommand::RebuildChains{});
    isExecuting_ = false;
    // Pushed directly and not through accept(), which would empty the redo stack and put the group
    // back on the undo stack.
    redoStack_.push_back(std::move(group));
    changed();
    edited();
}

void CanvasUndoManager::redo(CanvasState& canvas, EngineThread* engine) {
    if (redoStack_.empty()) return;
    CanvasUndoGroup group = std::move(redoStack_.back());
    redoStack_.pop_back();
    isExecuting_ = true;
    changed();
    for (const auto& command : group.commands) apply(command, canvas, engine);
    postToEngine(engine, EngineCommand::RebuildChains{});
    isExecuting_ = false;
    // No cap check: the group came from the undo stack.
    undoStack_.push_back(std::move(group));
    changed();
    edited();
}

void CanvasUndoManager::clearHistory() {
    // lastConfigs_ is left alone: it holds no history, only bytes for later captures to share.
    undoStack_.clear();
    redoStack_.clear();
    dragOriginalPositions_.clear();
    editingSnapshots_.clear();
    isDragging_ = false;
    changed();
}

// --- configuration edits -------------------------------------------------------------

SharedConfigData CanvasUndoManager::knownConfig(const UUID& node) const {
    // The latest capture comes first, the editing baseline second. Null means that nothing is
    // known yet for this node.
    if (const auto it = lastConfigs_.find(node); it != lastConfigs_.end()) return it->second;
    if (const auto it = editingSnapshots_.find(node); it != editingSnapshots_.end()) return it->second.configData;
    return nullptr;
}

void CanvasUndoManager::captureEditingSnapshots(const CanvasState& canvas) {
    // Built aside, because knownConfig may still read the old baselines during the loop. The swap
    // at the end also drops the baselines of nodes that have left the canvas.
    std::map<UUID, CanvasNodeSnapshot> baselines;
    for (const auto& [id, node] : canvas.nodes()) {
        auto snapshot = CanvasNodeSnapshot::of(*node, knownConfig(id));
        // Must come before the next line, which moves the snapshot away.
        lastConfigs_.insert_or_assign(id, snapshot.configData);
        baselines.emplace(id, std::move(snapshot));
    }
    editingSnapshots_ = std::move(baselines);
    changed();
}

void CanvasUndoManager::recordConfigEdit(const CanvasNode& node) {
    if (isExecuting_) return;
    const auto it = editingSnapshots_.find(node.id());
    if (it == editingSnapshots_.end()) return;
    const CanvasNodeSnapshot& baseline = it->second;
    CanvasNodeSnapshot current = CanvasNodeSnapshot::of(node, baseline.configData);
    // Position is not compared, so moving a node never counts as a configuration edit.
    const bool differs = !sameConfigData(baseline.configData, current.configData) || baseline.name != current.name ||
                         baseline.isEnabled != current.isEnabled;
    if (differs) {
        std::vector<CanvasUndoCommand> commands;
        commands.emplace_back(CanvasUndoCommand::ToolConfig{node.id(), baseline, current});
        record(std::move(commands), "Edit " + std::string(displayName(node.toolType())));
    }
    lastConfigs_.insert_or_assign(node.id(), current.configData);
    // The baseline moves on even when record() dropped the commands because a compound group is
    // open. That group's snapshots hold the change, and it is not recorded a second time later.
    editingSnapshots_.insert_or_assign(node.id(), std::move(current));
    changed();
}

void CanvasUndoManager::recordConfigEdits(const CanvasState& canvas) {
    if (isExecuting_) return;
    // A copy: whoever hears of a recorded edit may change the canvas.
    const CanvasState::NodeMap nodes = canvas.nodes();
    for (const auto& [id, node] : nodes) recordConfigEdit(*node);
}

// --- snapshots --------------------------------------------------------------------------

CanvasSnapshot CanvasUndoManager::captureSnapshot(const CanvasState& canvas) {
    CanvasSnapshot s;
    s.name = canvas.name();
    const auto& order = canvas.nodeOrderRef();
    s.nodes.reserve(order.size());
    for (const auto& id : order) {
        const auto node = canvas.node(id);
        if (!node) continue;
        auto snapshot = CanvasNodeSnapshot::of(*node, knownConfig(id));
        lastConfigs_.insert_or_assign(id, snapshot.configData);
        s.nodes.push_back(std::move(snapshot));
    }
    // Forget nodes that are gone, so the cache stays the size of the canvas.
    if (lastConfigs_.size() > canvas.nodes().size())
        std::erase_if(lastConfigs_, [&](const auto& entry) { return !canvas.node(entry.first); });
    s.connections.reserve(canvas.connections().size());
    // Wires come in the order of the canvas's table, which is why snapshotsDiffer compares them as
    // sets.
    for (const auto& [id, wire] : canvas.connections()) s.connections.push_back(wire);
    s.valueConnections.reserve(canvas.valueConnections().size());
    for (const auto& [id, wire] : canvas.valueConnections()) s.valueConnections.push_back(wire);
    return s;
}

bool CanvasUndoManager::snapshotsDiffer(const CanvasSnapshot& a, const CanvasSnapshot& b) {
    if (a.name != b.name) return true;
    // Equal counts are also what makes indexing b by a's positions valid in the loop below. Nodes
    // are matched by place, so the same nodes in another order differ.
    if (a.nodes.size() != b.nodes.size()) return true;
    if (a.connections.size() != b.connections.size()) return true;
    if (a.valueConnections.size() != b.valueConnections.size()) return true;
    for (std::size_t i = 0; i < a.nodes.size(); ++i) {
        const auto& x = a.nodes[i];
        const auto& y = b.nodes[i];
        if (x.id != y.id || x.name != y.name || x.isEnabled != y.isEnabled) return true;
        if (!(x.position.x == y.position.x && x.position.y == y.position.y)) return true;
        if (!sameConfigData(x.configData, y.configData)) return true;
    }
    return !sameIDs(a.connections, b.connections) || !sameIDs(a.valueConnections, b.valueConnections);
}

}  // namespace qv
