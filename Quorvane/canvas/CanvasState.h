// CanvasState: the model of one studio's modular canvas. It holds the graph
// (nodes, their order, MIDI wires, value wires), the view (pan, zoom), the
// selection and hover, the studio's name and id, the clipboard, and its link
// to the studio's engine thread with the runtime store that the engine feeds.
//
// Observed fields notify their observers on a write. The node and wire
// dictionaries and the clipboard notify on every write, one entry included;
// the other observed fields only when the new value differs (a NaN pan or
// zoom coordinate never equals, so it always notifies).
//
// While attached, a main-run-loop timer drains the engine's display ring
// every 1/15 s into the runtime store and refreshes the captured lists of
// message-list nodes at the rate the user chose. Main thread only; shared
// ownership (timers and delayed blocks hold the canvas weakly).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Quorvane/canvas/CanvasConnection.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasPortKind.h"
#include "Quorvane/canvas/CanvasRuntimeStore.h"
#include "Quorvane/canvas/CanvasValueConnection.h"
#include "Quorvane/canvas/ClipboardData.h"
#include "Quorvane/session/StudioCanvas.h"
#include "platform/base/Observable.h"
#include "platform/runtime/RunLoop.h"

namespace qv {

class CanvasUndoManager;
class DefaultProcessorFactory;
class EngineThread;
template <typename T>
class SPSCRingBuffer;

class CanvasState final : public StudioCanvas, public std::enable_shared_from_this<CanvasState> {
public:
    using NodeMap = std::map<UUID, std::shared_ptr<CanvasNode>>;
    using ConnectionMap = std::map<UUID, CanvasConnection>;
    using ValueConnectionMap = std::map<UUID, CanvasValueConnection>;
    using MessageListCallback = std::function<void(const std::set<UUID>&)>;

    static constexpr double kDisplayInterval = 1.0 / 15.0;
    static constexpr double kSecondClearDelay = 0.05;
    static constexpr std::string_view kRefreshPresetKey = "modularMonitorRefreshPreset";
    static constexpr std::string_view kDefaultName = "Studio";

    // "Studio", zoom 1, pan (0, 0), a random studio id, empty, detached.
    static std::shared_ptr<CanvasState> create();
    CanvasState();  // use create(): timers and delayed blocks need shared ownership
    // Stops the display drain, so a canvas dropped while attached leaves no timer.
    ~CanvasState() override;
    CanvasState(const CanvasState&) = delete;
    CanvasState& operator=(const CanvasState&) = delete;

    // --- graph ---------------------------------------------------------------
    const NodeMap& nodes() const { return nodes_.get(); }
    void setNodes(NodeMap nodes) { nodes_.set(std::move(nodes)); }
    // Inserts or replaces the entry under the node's id.
    void setNode(std::shared_ptr<CanvasNode> node);
    void eraseNode(const UUID& id);
    // Null when the canvas holds no node with this id.
    std::shared_ptr<CanvasNode> node(const UUID& id) const;
    [[nodiscard]] Subscription observeNodes(std::function<void(const NodeMap&)> f) {
        return nodes_.subscribe(std::move(f));
    }

    // Oldest first; the last is drawn on top. May name ids without a node.
    std::vector<UUID> nodeOrder() const override { return nodeOrder_.get(); }
    const std::vector<UUID>& nodeOrderRef() const { return nodeOrder_.get(); }
    void setNodeOrder(std::vector<UUID> order) { nodeOrder_.set(std::move(order)); }
    [[nodiscard]] Subscription observeNodeOrder(std::function<void(const std::vector<UUID>&)> f) {
        return nodeOrder_.subscribe(std::move(f));
    }

    const ConnectionMap& connections() const { return connections_.get(); }
    void setConnections(ConnectionMap wires) { connections_.set(std::move(wires)); }
    void setConnection(const CanvasConnection& wire);
    void eraseConnection(const UUID& id);
    [[nodiscard]] Subscription observeConnections(std::function<void(const ConnectionMap&)> f) {
        return connections_.subscribe(std::move(f));
    }

    const ValueConnectionMap& valueConnections() const { return valueConnections_.get(); }
    void setValueConnections(ValueConnectionMap wires) { valueConnections_.set(std::move(wires)); }
    void setValueConnection(const CanvasValueConnection& wire);
    void eraseValueConnection(const UUID& id);
    [[nodiscard]] Subscription observeValueConnections(std::function<void(const ValueConnectionMap&)> f) {
        return valueConnections_.subscribe(std::move(f));
    }

    // --- view, selection, hover --------------------------------------------
    // Offset of the canvas origin in view points.
    CanvasPoint pan() const { return pan_.get(); }
    void setPan(CanvasPoint pan) { pan_.set(pan); }
    [[nodiscard]] Subscription observePan(std::function<void(const CanvasPoint&)> f) {
        return pan_.subscribe(std::move(f));
    }
    // Canvas points to view points.
    double zoom() const { return zoom_.get(); }
    void setZoom(double zoom) { zoom_.set(zoom); }
    [[nodiscard]] Subscription observeZoom(std::function<void(const double&)> f) {
        return zoom_.subscribe(std::move(f));
    }

    const std::set<UUID>& selectedNodeIDs() const { return selectedNodeIDs_.get(); }
    void setSelectedNodeIDs(std::set<UUID> ids) { selectedNodeIDs_.set(std::move(ids)); }
    [[nodiscard]] Subscription observeSelectedNodeIDs(std::function<void(const std::set<UUID>&)> f) {
        return selectedNodeIDs_.subscribe(std::move(f));
    }
    const std::optional<UUID>& selectedConnectionID() const { return selectedConnectionID_.get(); }
    void setSelectedConnectionID(std::optional<UUID> id) { selectedConnectionID_.set(id); }
    [[nodiscard]] Subscription observeSelectedConnectionID(std::function<void(const std::optional<UUID>&)> f) {
        return selectedConnectionID_.subscribe(std::move(f));
    }
    const std::optional<UUID>& selectedValueConnectionID() const { return selectedValueConnectionID_.get(); }
    void setSelectedValueConnectionID(std::optional<UUID> id) { selectedValueConnectionID_.set(id); }
    [[nodiscard]] Subscription observeSelectedValueConnectionID(std::function<void(const std::optional<UUID>&)> f) {
        return selectedValueConnectionID_.subscribe(std::move(f));
    }
    // A one-shot request to bring a node to the front, consumed by the view.
    const std::optional<UUID>& topNodeID() const { return topNodeID_.get(); }
    void setTopNodeID(std::optional<UUID> id) { topNodeID_.set(id); }
    [[nodiscard]] Subscription observeTopNodeID(std::function<void(const std::optional<UUID>&)> f) {
        return topNodeID_.subscribe(std::move(f));
    }
    const std::optional<CanvasPortKind>& hoveredPort() const { return hoveredPort_.get(); }
    void setHoveredPort(std::optional<CanvasPortKind> port) { hoveredPort_.set(std::move(port)); }
    [[nodiscard]] Subscription observeHoveredPort(std::function<void(const std::optional<CanvasPortKind>&)> f) {
        return hoveredPort_.subscribe(std::move(f));
    }

    // --- studio ----------------------------------------------------------------
    std::string name() const override { return name_.get(); }
    void setName(const std::string& name) override { name_.set(name); }
    [[nodiscard]] Subscription observeName(std::function<void(const std::string&)> f) {
        return name_.subscribe(std::move(f));
    }
    const UUID& modularID() const { return modularID_.get(); }
    void setModularID(const UUID& id) { modularID_.set(id); }
    [[nodiscard]] Subscription observeModularID(std::function<void(const UUID&)> f) {
        return modularID_.subscribe(std::move(f));
    }

    // In memory only.
    const std::optional<ClipboardData>& clipboard() const { return clipboard_.get(); }
    void setClipboard(std::optional<ClipboardData> data) { clipboard_.set(std::move(data)); }
    [[nodiscard]] Subscription observeClipboard(std::function<void(const std::optional<ClipboardData>&)> f) {
        return clipboard_.subscribe(std::move(f));
    }

    const std::shared_ptr<const DefaultProcessorFactory>& processorFactory() const { return processorFactory_; }

    // --- small operations ----------------------------------------------------
    // ((x - pan.x) / zoom, (y - pan.y) / zoom).
    CanvasPoint viewToCanvas(CanvasPoint view) const;
    // (x * zoom + pan.x, y * zoom + pan.y).
    CanvasPoint canvasToView(CanvasPoint canvas) const;
    // The base name when no node carries it, else "<base> 2", "<base> 3", ...:
    // the first that no node carries (exact comparison).
    std::string uniqueNodeName(std::string_view base) const;
    // A copy of the node's runtime entry, or the empty state; creates nothing.
    CanvasRuntimeStore::NodeState nodeRuntimeState(const UUID& node) const;
    // Empties a message list: the engine's history when attached, the node's
    // runtime capture now and once more 0.05 s later on the main run loop
    // (catching what was in flight), with the view told each time.
    void clearCapturedMessages(const UUID& node);

    // --- engine link and display drain ---------------------------------------
    // Links the canvas to a running engine and starts the drain. A different
    // engine (or none before) forgets the message-list versions; the runtime
    // store is kept either way.
    void attach(std::shared_ptr<EngineThread> engine);
    // Stops the drain, drops the engine, empties the runtime store and the
    // message-list bookkeeping, and clears onMessageListDataUpdated.
    void detach();
    const std::shared_ptr<EngineThread>& engine() const { return engine_; }

    CanvasRuntimeStore& runtime() { return runtime_; }
    const CanvasRuntimeStore& runtime() const { return runtime_; }
    // Empties every node state, the pending particles and both dirty sets.
    void resetRuntime();

    // Called on the main thread after a tick that carried display activity,
    // and with the message-list nodes whose captured lists changed.
    void setOnDisplayActivity(std::function<void()> f) { onDisplayActivity_ = std::move(f); }
    void setOnMessageListDataUpdated(MessageListCallback f) { onMessageListDataUpdated_ = std::move(f); }
    bool hasOnMessageListDataUpdated() const { return static_cast<bool>(onMessageListDataUpdated_); }

    // One drain tick, as the timer runs it: drains the whole ring, applies the
    // events, refreshes the message-list copies and calls the callbacks.
    void displayTick();

    bool displayDrainIsRunning() const { return displayDrainIsRunning_; }
    // Whether the running drain sleeps: a tick found nothing to do, and the
    // engine's next display event wakes it for the next tick of its grid.
    bool displayDrainIsAsleep() const;
    const std::unordered_map<UUID, std::uint64_t>& messageListVersions() const { return messageListVersions_; }
    const std::set<UUID>& pendingMessageListSnapshotNodeIDs() const { return pendingMessageListSnapshotNodeIDs_; }
    // Seconds of the host clock at the last copy; 0 before any.
    double lastMessageListSnapshotTime() const { return lastMessageListSnapshotTime_; }

    // --- graph edits ------------------------------------------------------------
    // Each changes the model, posts the matching engine command when attached
    // and records one undo group. A missing node, a refused wire or an
    // unchanged flag ends the edit silently: nothing posted, nothing recorded.

    // A node of the kind at the canvas point, named after the kind (made
    // unique), with a new processor; it becomes the only selected node.
    UUID addNode(ToolType type, CanvasPoint position);
    // Records "Enable <kind>" or "Disable <kind>" when asked to.
    void setNodeEnabled(const UUID& id, bool enabled, bool recordUndo = true);
    // Removes the node with every wire touching it; the engine drops its
    // wires itself. A selected wire of the node stays selected.
    void removeNode(const UUID& id);
    // removeNode for each selected node: one undo group each.
    void deleteSelection();
    // Refuses a self-wire, an existing wire with these ends and a cycle. The
    // ends need not exist.
    std::optional<UUID> addConnection(const UUID& source, const UUID& target);
    // Whether source is reachable from target over MIDI wires (value wires do not count).
    bool wouldCreateCycle(const UUID& source, const UUID& target) const;
    // Posts the removal even for an unknown id; records only a known one.
    void removeConnection(const UUID& id);
    // Refuses a self-wire only: several value wires may feed one port.
    std::optional<UUID> addValueConnection(const UUID& source, const UUID& target, const std::string& portID);
    void removeValueConnection(const UUID& id);

    // --- copy and paste (in memory, this canvas only) ------------------------------
    // The selected nodes in node order and the wires among them, by index.
    // Nothing selected: the clipboard keeps what it had.
    void copySelection();
    // New nodes (new ids, processors, unique names) with the copied wires,
    // moved by (40, 40) or with the clipboard's centroid on `target`; they
    // become the selection. One "Paste" undo group.
    void paste(std::optional<CanvasPoint> target = std::nullopt);

    // --- undo ----------------------------------------------------------------------
    CanvasUndoManager& undoManager() const { return *undoManager_; }
    // Called after every undo group the history accepts and after every undo
    // and redo, so the session can mark itself changed. Node controls that
    // change a configuration without recording call noteEdited().
    void setOnEdited(std::function<void()> f) { onEdited_ = std::move(f); }
    void noteEdited();
    // A node's own settings changed: noteEdited(), and the node is the one
    // last worked on, which placing a new node keeps in view.
    void noteNodeEdited(const UUID& id);
    // None before any edit; may name a node since removed.
    const std::optional<UUID>& lastEditedNodeID() const { return lastEditedNodeID_; }

    // --- the studio's view of the canvas --------------------------------------
    std::optional<ModularGraphNodeSnapshot> nodeSnapshot(const UUID& id) const override;
    std::vector<ModularGraphConnectionSnapshot> connectionSnapshots() const override;
    std::vector<ModularGraphValueConnectionSnapshot> valueConnectionSnapshots() const override;
    void setNodePosition(const UUID& id, CanvasPoint position) override;
    ModularDocument::ModularSnapshot save() const override;

private:
    struct EventApplier;

    void startDrain();
    void stopDrain();
    // Applies one event to the runtime store; returns whether it is display activity.
    bool apply(const DisplayEvent& event);
    // Keeps at most the newest `maxCapture` locally made value messages of a node.
    void trimValueMessages(const UUID& node, CanvasRuntimeStore::NodeState& state);
    std::set<UUID> refreshMessageListCopies();
    void clearRuntimeCapture(const UUID& node);
    void notifyCleared(const UUID& node);
    std::size_t valueMessageLimit(const UUID& node) const;

    BasicObservable<NodeMap, true> nodes_;
    Observable<std::vector<UUID>> nodeOrder_;
    BasicObservable<ConnectionMap, true> connections_;
    BasicObservable<ValueConnectionMap, true> valueConnections_;
    Observable<CanvasPoint> pan_;
    Observable<double> zoom_{1.0};
    Observable<std::set<UUID>> selectedNodeIDs_;
    Observable<std::optional<UUID>> selectedConnectionID_;
    Observable<std::optional<UUID>> selectedValueConnectionID_;
    Observable<std::optional<UUID>> topNodeID_;
    Observable<std::optional<CanvasPortKind>> hoveredPort_;
    Observable<std::string> name_{std::string(kDefaultName)};
    Observable<UUID> modularID_{UUID::random()};

    std::shared_ptr<EngineThread> engine_;
    CanvasRuntimeStore runtime_;
    std::function<void()> onDisplayActivity_;
    MessageListCallback onMessageListDataUpdated_;
    std::shared_ptr<runtime::RunLoop> displayLoop_;
    runtime::TimerId displayTimer_ = 0;
    bool displayDrainIsRunning_ = false;
    // The drain's ticks fall on a grid from here; the ring it sleeps on.
    clock::HostTime displayGridStart_ = 0;
    std::shared_ptr<SPSCRingBuffer<DisplayEvent>> drainRing_;
    bool drainParked_ = false;
    void sleepDrainIfIdle(bool hadEvents);
    std::unordered_map<UUID, std::uint64_t> messageListVersions_;
    // The messages made from each list's engine history at its last copy, so
    // the next copy makes messages only for entries captured since.
    struct HistoryCopy {
        std::int64_t run = -1;  // version - total: moves only when the history is cleared
        std::int64_t total = 0;
        std::vector<MessagePtr> messages;  // captures total - size .. total - 1, oldest first
    };
    std::unordered_map<UUID, HistoryCopy> historyCopies_;
    std::set<UUID> pendingMessageListSnapshotNodeIDs_;
    double lastMessageListSnapshotTime_ = 0.0;
    // Value messages dropped past a node's cap since its list was last
    // cleared; they still count towards its captured total.
    std::unordered_map<UUID, std::int64_t> trimmedValueMessages_;
    // Message-list nodes that got value messages during the current tick.
    std::set<UUID> valueMessageNodesThisTick_;
    const std::shared_ptr<const DefaultProcessorFactory> processorFactory_;
    BasicObservable<std::optional<ClipboardData>, true> clipboard_;
    const std::unique_ptr<CanvasUndoManager> undoManager_;
    std::function<void()> onEdited_;
    std::optional<UUID> lastEditedNodeID_;
};

}  // namespace qv
