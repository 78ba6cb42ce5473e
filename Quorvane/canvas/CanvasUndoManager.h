// CanvasUndoManager: the undo and redo history of one studio's canvas, owned
// by its CanvasState. History is two stacks of groups; a group is a list of
// commands with a description. Three kinds of entry reach it: single edits
// recorded by the canvas's own operations, compound edits of the session
// bracketed by beginGroup/endGroup (recorded as one whole-canvas before and
// after), and configuration edits found later against per-node baselines.
//
// Undo and redo replay commands straight onto the canvas and its engine,
// never through the edit operations, and end each replayed group with one
// rebuildChains. Anything recorded while a replay runs is dropped.
//
// Observable: every change of a property notifies (the flags, depth,
// description and drag record only when their value changes). In memory
// only; main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Quorvane/canvas/CanvasNodeSnapshot.h"
#include "Quorvane/canvas/CanvasSnapshot.h"
#include "Quorvane/canvas/CanvasUndoCommand.h"
#include "Quorvane/engine/CanvasGeometry.h"
#include "platform/base/Observable.h"
#include "platform/base/UUID.h"

namespace qv {

class CanvasNode;
class CanvasState;
class DefaultProcessorFactory;
class EngineThread;

struct CanvasUndoGroup {
    std::vector<CanvasUndoCommand> commands;  // in the order they were made
    std::string description;                  // "Add Arp", "Paste", "Delete Connection", ...
};

class CanvasUndoManager {
public:
    // The undo stack's cap, in groups; the oldest group goes first.
    static constexpr std::size_t kMaxUndoGroups = 100;

    CanvasUndoManager();
    ~CanvasUndoManager();
    CanvasUndoManager(const CanvasUndoManager&) = delete;
    CanvasUndoManager& operator=(const CanvasUndoManager&) = delete;

    // Called on every change of any property below.
    [[nodiscard]] Subscription observe(std::function<void()> f);

    // Oldest first; the last is undone (or redone) next.
    const std::vector<CanvasUndoGroup>& undoStack() const { return undoStack_; }
    const std::vector<CanvasUndoGroup>& redoStack() const { return redoStack_; }
    // True only within one undo or redo.
    bool isExecuting() const { return isExecuting_; }
    // Open compound groups.
    std::int64_t groupDepth() const { return groupDepth_; }
    // The whole canvas as it was when the outermost group opened.
    const std::optional<CanvasSnapshot>& groupBeforeSnapshot() const { return groupBeforeSnapshot_; }
    // Given by the outermost group; kept after it closes.
    const std::string& groupDescription() const { return groupDescription_; }
    // A drag record nothing fills yet: moves and resizes record nothing.
    const std::map<UUID, CanvasPoint>& dragOriginalPositions() const { return dragOriginalPositions_; }
    void setDragOriginalPositions(std::map<UUID, CanvasPoint> positions);
    bool isDragging() const { return isDragging_; }
    void setDragging(bool dragging);
    // Per-node baselines of configuration edits.
    const std::map<UUID, CanvasNodeSnapshot>& editingSnapshots() const { return editingSnapshots_; }
    const std::shared_ptr<const DefaultProcessorFactory>& factory() const { return factory_; }

    // Called after every group the history accepts and after every undo and
    // redo that replayed a group; the canvas passes it on as its onEdited.
    void setOnEdited(std::function<void()> f) { onEdited_ = std::move(f); }

    // --- recording ---------------------------------------------------------------
    // One group of these commands. Dropped while replaying, when empty, and
    // while a compound group is open (its snapshots catch the change).
    // Accepting it empties the redo stack.
    void record(std::vector<CanvasUndoCommand> commands, std::string description);
    // Opens a compound group; from depth 0 it captures the canvas and keeps
    // the description. Inner groups only count. Nothing while replaying.
    void beginGroup(const CanvasState& canvas, std::string description);
    // Closes one group; the outermost records one bulkReplace when the canvas
    // differs from its before snapshot. An unmatched end is ignored.
    void endGroup(const CanvasState& canvas);
    // Takes back the newest group, newest command first; then rebuildChains
    // when an engine is given. Nothing on an empty stack.
    void undo(CanvasState& canvas, EngineThread* engine);
    // Does the newest undone group again, oldest command first; then rebuildChains.
    void redo(CanvasState& canvas, EngineThread* engine);
    // Empties both stacks, the drag record and the baselines. An open group stays open.
    void clearHistory();

    // --- configuration edits -----------------------------------------------------
    // A fresh baseline for every node of the canvas.
    void captureEditingSnapshots(const CanvasState& canvas);
    // Records "Edit <kind>" when the node's configuration, name or enabled
    // flag moved away from its baseline, then makes the current state its
    // baseline. A node without a baseline gets none.
    void recordConfigEdit(const CanvasNode& node);
    // recordConfigEdit for every node, in the node table's order.
    void recordConfigEdits(const CanvasState& canvas);

    // --- snapshots ---------------------------------------------------------------
    // The canvas's name, its nodes in node order (ids without a node are
    // skipped) and its wires. Configuration bytes equal to those of this
    // manager's last capture of a node are shared, not copied.
    CanvasSnapshot captureSnapshot(const CanvasState& canvas);
    // Compares names, node count, wire counts, then node by node (id, name,
    // enabled flag, position, configuration bytes), then the sets of wire
    // ids. Kind, size, bindings, wire ends and wire order do not count.
    static bool snapshotsDiffer(const CanvasSnapshot& a, const CanvasSnapshot& b);

    // --- replay: change the canvas directly, post their own commands, record nothing ---
    static void revert(const CanvasUndoCommand& command, CanvasState& canvas, EngineThread* engine);
    static void apply(const CanvasUndoCommand& command, CanvasState& canvas, EngineThread* engine);
    // Re-creates the node under its own id with a new processor, configured
    // before the engine gets it; bindings from the snapshot; unselected, on top.
    static void restoreNode(const CanvasNodeSnapshot& snapshot, CanvasState& canvas, EngineThread* engine);
    // Writes name, enabled flag, bindings and configuration into a node that
    // still exists; position, size and kind stay.
    static void applyNodeSnapshot(const CanvasNodeSnapshot& snapshot, CanvasNode& node, EngineThread* engine);
    // Replaces the whole graph: every current node is removed, every node of
    // the snapshot re-created with a new processor, then its wires stored.
    static void restoreCanvas(const CanvasSnapshot& snapshot, CanvasState& canvas, EngineThread* engine);

private:
    void changed();
    void accept(CanvasUndoGroup group);
    void edited();
    SharedConfigData knownConfig(const UUID& node) const;

    std::vector<CanvasUndoGroup> undoStack_;
    std::vector<CanvasUndoGroup> redoStack_;
    bool isExecuting_ = false;
    std::int64_t groupDepth_ = 0;
    std::optional<CanvasSnapshot> groupBeforeSnapshot_;
    std::string groupDescription_;
    std::map<UUID, CanvasPoint> dragOriginalPositions_;
    bool isDragging_ = false;
    std::map<UUID, CanvasNodeSnapshot> editingSnapshots_;
    const std::shared_ptr<const DefaultProcessorFactory> factory_;

    // The bytes of each node's latest capture, so later captures share them.
    std::unordered_map<UUID, SharedConfigData> lastConfigs_;
    std::function<void()> onEdited_;
    BasicObservable<std::uint64_t, true> revision_;
};

}  // namespace qv
