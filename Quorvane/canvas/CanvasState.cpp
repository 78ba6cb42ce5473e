/*
 * Holds a canvas's nodes and wires and keeps its live state up to date from an attached engine. A
 * main-loop timer drains the engine's display ring; message list updates found there are queued,
 * and the lists are copied no more often than the refresh preset allows. With nothing left to do
 * the timer is parked, and the engine's next event sets it going again. Attaching starts this
 * drain; detaching or destruction stops it. The view's callbacks run late in a tick, once its
 * events are applied, and after a clear.
 */
#include "Quorvane/canvas/CanvasState.h"

#include <algorithm>
#include <unordered_set>

#include "Quorvane/canvas/CanvasEditReports.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/canvas/HistoryEntryMessage.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "QuorvaneCore/ValueUpdateMessage.h"
#include "platform/clock/HostClock.h"
#include "platform/defaults/Defaults.h"

namespace qv {
namespace {

// Timer deadlines are whole nanoseconds, so a tick may land a hair before an
// exact multiple of the interval; that tick still counts as on time.
constexpr double kIntervalSlack = 0.0005;

// Seconds between message list copies: preset 2 gives about 0.067, preset 1 gives 0.1, and an
// unset or different value gives 0.2. It is read anew on each check, so a changed preset takes
// effect without a restart.
double refreshInterval() {
    const auto preset = Defaults::standard()->integer(CanvasState::kRefreshPresetKey).value_or(0);
    if (preset == 2) return 1.0 / 15.0;
    if (preset == 1) return 0.1;
    return 0.2;
}

// Tells the two sources of a captured list apart: value messages are made here from CCValue
// events, the others are copied from the processor's history. Refreshing and trimming both depend
// on this split.
bool isValueMessage(const CanvasCapturedMessage& entry) {
    return dynamic_cast<const ValueUpdateMessage*>(entry.message.get()) != nullptr;
}

// Null when the engine returns no processor for the node or one of another class.
std::shared_ptr<MessageListProcessor> messageListOf(const EngineThread& engine, const UUID& node) {
    return std::dynamic_pointer_cast<MessageListProcessor>(engine.messageListProcessor(node));
}

}  // namespace

// The canvas must be owned by a shared_ptr: the drain and the delayed clear use weak_from_this,
// and displayTick calls shared_from_this.
std::shared_ptr<CanvasState> CanvasState::create() {
    return std::make_shared<CanvasState>();
}

CanvasState::CanvasState()
    : processorFactory_(std::make_shared<DefaultProcessorFactory>()),
      undoManager_(std::make_unique<CanvasUndoManager>()) {
    // The manager lives and dies with this canvas, so it may hold it plainly.
    undoManager_->setOnEdited([this] { noteEdited(); });
}

// The engine's ring may outlive the canvas, so the wake handler and the timer have to go first.
CanvasState::~CanvasState() {
    stopDrain();
    unlinkCanvasFromEngines(this);
}

// --- graph -------------------------------------------------------------------

void CanvasState::setNode(std::shared_ptr<CanvasNode> node) {
    // The table is copied, changed and set as a whole, so observers are told once and see a
    // finished table. A node with the same id is replaced; null is ignored.
    if (!node) return;
    NodeMap copy = nodes_.get();
    const UUID id = node->id();
    copy.insert_or_assign(id, std::move(node));
    nodes_.set(std::move(copy));
}

// Takes out the node entry alone. Wires that name the node stay in their own tables, so the caller
// has to remove them as well.
void CanvasState::eraseNode(const UUID& id) {
    NodeMap copy = nodes_.get();
    copy.erase(id);
    nodes_.set(std::move(copy));
}

std::shared_ptr<CanvasNode> CanvasState::node(const UUID& id) const {
    const auto& map = nodes_.get();
    const auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
}

// Keyed by the wire's own id: the same id replaces the wire, while a second id between the same
// nodes adds another. Whether the end nodes exist is not checked here.
void CanvasState::setConnection(const CanvasConnection& wire) {
    ConnectionMap copy = connections_.get();
    copy.insert_or_assign(wire.id, wire);
    connections_.set(std::move(copy));
}

void CanvasState::eraseConnection(const UUID& id) {
    ConnectionMap copy = connections_.get();
    copy.erase(id);
    connections_.set(std::move(copy));
}

void CanvasState::setValueConnection(const CanvasValueConnection& wire) {
    ValueConnectionMap copy = valueConnections_.get();
    copy.insert_or_assign(wire.id, wire);
    valueConnections_.set(std::move(copy));
}

void CanvasState::eraseValueConnection(const UUID& id) {
    ValueConnectionMap copy = valueConnections_.get();
    copy.erase(id);
    valueConnections_.set(std::move(copy));
}

// --- small operations ----------------------------------------------------------

CanvasPoint CanvasState::viewToCanvas(CanvasPoint view) const {
    // With pan {10, 20} and zoom 2, the view point {30, 60} becomes {10, 20}. Zoom must not be
    // zero.
    const CanvasPoint p = pan();
    const double z = zoom();
    return {(view.x - p.x) / z, (view.y - p.y) / z};
}

// The exact reverse of viewToCanvas: scale first, then shift. With pan {10, 20} and zoom 2, {10,
// 20} becomes {30, 60}.
CanvasPoint CanvasState::canvasToView(CanvasPoint canvas) const {
    const CanvasPoint p = pan();
    const double z = zoom();
    return {canvas.x * z + p.x, canvas.y * z + p.y};
}

// Tries the base itself, then numbers from 2 up, and takes the first free one: with "Arp" and "Arp
// 3" in use the result is "Arp 2". A number already in the base is not parsed, so a taken "Arp 2"
// gives "Arp 2 2".
std::string CanvasState::uniqueNodeName(std::string_view base) const {
    std::unordered_set<std::string> taken;
    for (const auto& [id, node] : nodes()) taken.insert(node->name());
    std::string candidate(base);
    for (std::uint64_t n = 2; taken.contains(candidate); ++n) candidate = std::string(base) + " " + std::to_string(n);
    return candidate;
}

CanvasRuntimeStore::NodeState CanvasState::nodeRuntimeState(const UUID& node) const {
    return runtime_.state(node);
}

void CanvasState::clearCapturedMessages(const UUID& node) {
    if (engine_) {
        // The processor's history goes first; otherwise the next refresh would copy the old
        // messages back.
        if (auto processor = messageListOf(*engine_, node)) processor->clearHistory();
    }
    clearRuntimeCapture(node);
    // Without a remembered version and copy, the next refresh starts from nothing and cannot skip
    // the list as unchanged.
    messageListVersions_.erase(node);
    historyCopies_.erase(node);
    notifyCleared(node);
    // A copy already under way when the user cleared may still land; clear again.
    std::weak_ptr<CanvasState> weak = weak_from_this();
    runtime::RunLoop::main()->addTimer(kSecondClearDelay, 0.0, [weak, node] {
        if (auto self = weak.lock()) {
            self->clearRuntimeCapture(node);
            self->notifyCleared(node);
        }
    });
}

void CanvasState::clearRuntimeCapture(const UUID& node) {
    // Creates the entry if there is none. The display values published by the processor are kept,
    // since only captured data is being cleared.
    auto& state = runtime_.nodeStates[node];
    state.liveValues.clear();
    state.capturedMessages.clear();
    state.totalCapturedCount = 0;
    runtime_.dirtyVisualNodeIDs.insert(node);
    trimmedValueMessages_.erase(node);
}

void CanvasState::notifyCleared(const UUID& node) {
    // Calls a copy of the callback, so a callback that resets the member, as detach does, does not
    // destroy the function while it runs.
    if (auto updated = onMessageListDataUpdated_) updated({node});
    if (auto activity = onDisplayActivity_) activity();
}

// --- engine link ------------------------------------------------------------------

void CanvasState::attach(std::shared_ptr<EngineThread> engine) {
    // Versions, pending ids and the refresh time belong to the engine they came from. Attaching
    // the same engine again keeps them, and startDrain then leaves the running timer alone.
    if (!engine_ || engine_ != engine) {
        stopDrain();
        messageListVersions_.clear();
        pendingMessageListSnapshotNodeIDs_.clear();
        lastMessageListSnapshotTime_ = 0.0;
    }
    engine_ = std::move(engine);
    if (engine_)
        linkCanvasToEngine(static_cast<const EngineCommandSink*>(engine_.get()), this, weak_from_this());
    else
        unlinkCanvasFromEngines(this);
    startDrain();
}

// The drain stops while the engine is still held; only then is the engine released and what was
// gathered from it dropped. The graph itself stays.
void CanvasState::detach() {
    stopDrain();
    unlinkCanvasFromEngines(this);
    engine_.reset();
    resetRuntime();
    messageListVersions_.clear();
    historyCopies_.clear();
    pendingMessageListSnapshotNodeIDs_.clear();
    lastMessageListSnapshotTime_ = 0.0;
    onMessageListDataUpdated_ = nullptr;
}

void CanvasState::resetRuntime() {
    runtime_ = CanvasRuntimeStore{};
    // These counts are added to a node's capture total, so they must not outlast the store.
    trimmedValueMessages_.clear();
}

namespace {

// The first tick of the drain's grid after `now`.
clock::HostTime nextDisplayTick(clock::HostTime start, clock::HostTime now) {
    // The division rounds down, and the added one makes the result later than `now`: with start
    // 1000 and interval 100, both 1200 and 1250 give 1300.
    const auto interval = clock::secondsToHostTime(CanvasState::kDisplayInterval);
    return now < start ? start : start + ((now - start) / interval + 1) * interval;
}

}  // namespace

void CanvasState::startDrain() {
    // A second start would leave two timers on one ring.
    if (displayDrainIsRunning_) return;
    std::weak_ptr<CanvasState> weak = weak_from_this();
    displayLoop_ = runtime::RunLoop::main();
    // The grid's origin is kept so that a woken timer returns to its old rhythm instead of
    // starting a new one at the moment of the event.
    displayGridStart_ = clock::hostTimeNow();
    displayTimer_ = displayLoop_->addTimer(
        kDisplayInterval, kDisplayInterval,
        [weak] {
            if (auto self = weak.lock()) self->displayTick();
        },
        runtime::RunLoopMode::common);
    displayDrainIsRunning_ = true;
    drainParked_ = false;
    // A drain with nothing to do sleeps (see displayTick); the engine's next
    // display event, pushed on its thread, moves the timer back onto the grid.
    if (engine_) {
        drainRing_ = engine_->displayBuffer();
        // The handler runs on the engine's thread, so it captures the loop, the timer and the grid
        // start by value and never touches the canvas.
        drainRing_->setWakeHandler(this, [loop = displayLoop_, timer = displayTimer_, start = displayGridStart_] {
            loop->setTimerDeadline(timer, nextDisplayTick(start, clock::hostTimeNow()));
        });
    }
}

void CanvasState::stopDrain() {
    if (!displayTimer_ && !displayDrainIsRunning_) return;
    // The handler is removed before its timer is cancelled, so that a late event does not set a
    // deadline on a timer that is gone.
    if (drainRing_) drainRing_->clearWakeHandler(this);
    drainRing_.reset();
    if (displayLoop_ && displayTimer_) displayLoop_->cancelTimer(displayTimer_);
    displayTimer_ = 0;
    displayDrainIsRunning_ = false;
    drainParked_ = false;
}

bool CanvasState::displayDrainIsAsleep() const {
    // The parked flag alone is not enough: the ring may have been woken by an event while the flag
    // still stands until the next tick.
    return displayDrainIsRunning_ && drainParked_ && (!drainRing_ || drainRing_->consumerAsleep());
}

// Parks the timer when a tick found nothing to do. A callback may have stopped the drain during
// the tick, which is why the loop and the timer are checked too.
void CanvasState::sleepDrainIfIdle(bool hadEvents) {
    // Work left for a later tick (a copy held back by the refresh rate) keeps it awake.
    if (hadEvents || !pendingMessageListSnapshotNodeIDs_.empty() || !displayLoop_ || !displayTimer_) {
        drainParked_ = false;
        return;
    }
    // The deadline is cleared before the ring is marked asleep. The other way round, an event
    // could wake the ring in between and have its new deadline wiped out here.
    displayLoop_->setTimerDeadline(displayTimer_, std::nullopt);
    drainParked_ = true;
    if (drainRing_ && !drainRing_->sleepIfEmpty()) {
        // An event came in between: the next tick takes it.
        drainParked_ = false;
        displayLoop_->setTimerDeadline(displayTimer_, nextDisplayTick(displayGridStart_, clock::hostTimeNow()));
    }
}

// --- display drain ------------------------------------------------------------------

void CanvasState::displayTick() {
    // With no engine there is no ring to read, so the timer is parked until a later attach
    // restarts the drain.
    if (!engine_) {
        sleepDrainIfIdle(false);
        return;
    }
    // A callback may detach or drop the canvas: keep both alive for the tick.
    const auto self = shared_from_this();
    // One tick runs in a fixed order: apply all events, cut particles and value messages to their
    // limits, refresh message lists, call the view, then decide about sleeping.
    const auto engine = engine_;
    const auto events = engine->displayBuffer()->drain();
    bool activity = false;
    // apply stands on the left on purpose: after the first true result, `activity || apply(event)`
    // would skip the remaining events.
    for (const auto& event : events) activity = apply(event) || activity;

    auto& particles = runtime_.pendingParticles;
    // Drops from the front, where the oldest are: of 300 particles the first 44 go and 256 stay.
    if (particles.size() > CanvasRuntimeStore::kMaxPendingParticles)
        particles.erase(particles.begin(),
                        particles.end() - static_cast<std::ptrdiff_t>(CanvasRuntimeStore::kMaxPendingParticles));
    // Done once per node after all events, so a burst of values costs one pass over the list and
    // not one per value.
    for (const auto& id : valueMessageNodesThisTick_) trimValueMessages(id, runtime_.nodeStates[id]);
    valueMessageNodesThisTick_.clear();

    const auto changed = refreshMessageListCopies();
    if (!changed.empty()) {
        if (auto updated = onMessageListDataUpdated_) updated(changed);
    }
    if (activity) {
        if (auto display = onDisplayActivity_) display();
    }
    sleepDrainIfIdle(!events.empty());
}

// Has one overload for each kind of event, as std::visit requires. The result says whether the
// view should hear of display activity.
struct CanvasState::EventApplier {
    CanvasState& canvas;
    CanvasRuntimeStore& store;

    bool operator()(const DisplayEvent::ParticleSpawn& e) const {
        store.pendingParticles.push_back({e.connectionID, e.kind});
        return true;
    }
    bool operator()(const DisplayEvent::ToolDisplayUpdate& e) const {
        store.nodeStates[e.nodeID].liveDisplayState.insert_or_assign(e.key.str(), e.value);
        store.dirtyVisualNodeIDs.insert(e.nodeID);
        return true;
    }
    bool operator()(const DisplayEvent::RuntimeRefresh& e) const {
        // The lookup is there for its side effect: it creates an empty state for a node that has
        // none.
        store.nodeStates[e.nodeID];
        store.dirtyVisualNodeIDs.insert(e.nodeID);
        return true;
    }
    bool operator()(const DisplayEvent::NodeEnabledChanged& e) const {
        if (auto node = canvas.node(e.nodeID)) node->setEnabled(e.isEnabled);
        return true;
    }
    bool operator()(const DisplayEvent::CCValue& e) const {
        auto& state = store.nodeStates[e.nodeID];
        state.liveValues.insert_or_assign(e.portID.str(), e.value);
        if (auto node = canvas.node(e.nodeID)) {
            // The processor's own flag decides when there is a processor; the node's flag is only
            // the fallback.
            const bool active = node->processor() ? node->processor()->isEnabled() : node->isEnabled();
            if (node->toolType() == ToolType::messageList && active && e.portID == "value") {
                // Stamped with the time of draining, not the time the engine sent the value, so
                // values drained together lie close together in the list.
                state.capturedMessages.emplace_back(ValueUpdateMessage::create(
                    clock::hostTimeNow(), e.value, e.sourceName ? e.sourceName->str() : std::string("Value")));
                state.totalCapturedCount += 1;
                canvas.valueMessageNodesThisTick_.insert(e.nodeID);
            }
        }
        store.dirtyVisualNodeIDs.insert(e.nodeID);
        store.dirtyMessageListNodeIDs.insert(e.nodeID);
        return true;
    }
    bool operator()(const DisplayEvent::ClearCCValue& e) const {
        store.nodeStates[e.nodeID].liveValues.erase(e.portID.str());
        store.dirtyVisualNodeIDs.insert(e.nodeID);
        return true;
    }
    bool operator()(const DisplayEvent::MessageListUpdated& e) const {
        // Only noted here, and a set, so many updates between two refreshes cost one copy. False,
        // because the view is told through the message list callback once the copy is made.
        canvas.pendingMessageListSnapshotNodeIDs_.insert(e.nodeID);
        return false;
    }
    bool operator()(const DisplayEvent::TopologyChanged&) const { return true; }
};

bool CanvasState::apply(const DisplayEvent& event) {
    return std::visit(EventApplier{*this, runtime_}, event.payload);
}

// The limit for value messages is the list's own capture setting, or the default when the node or
// its processor is not a message list. The clamp keeps it at 1 or more, so a negative setting
// cannot turn into a huge unsigned number.
std::size_t CanvasState::valueMessageLimit(const UUID& id) const {
    std::int64_t maxCapture = MessageListProcessorConfig{}.maxCapture;
    if (auto n = node(id)) {
        if (auto* list = dynamic_cast<const MessageListProcessor*>(n->processor().get()))
            maxCapture = list->configSnapshot()->maxCapture;
    }
    return static_cast<std::size_t>(std::clamp<std::int64_t>(maxCapture, 1, MessageListProcessor::kMaxCapacity));
}

void CanvasState::trimValueMessages(const UUID& id, CanvasRuntimeStore::NodeState& state) {
    auto& list = state.capturedMessages;
    const std::size_t limit = valueMessageLimit(id);
    const auto count = static_cast<std::size_t>(std::count_if(list.begin(), list.end(), isValueMessage));
    if (count <= limit) return;
    // With a limit of 3 and 5 value messages, the first 2 value messages in the list go and the
    // trimmed count grows by 2. Messages from the history are passed over and do not count towards
    // the limit.
    std::size_t excess = count - limit;
    trimmedValueMessages_[id] += static_cast<std::int64_t>(excess);
    // The excess is captured by reference, so any copies of the predicate that the algorithm makes
    // count down together.
    std::erase_if(list, [&](const CanvasCapturedMessage& entry) {
        if (excess == 0 || !isValueMessage(entry)) return false;
        --excess;
        return true;
    });
}

namespace {

// Brings the messages made from a history up to `history`, which holds
// captures total - held .. total - 1 of its run and sends only its newest
// entries: messages still held are kept, new entries are made.
void updateHistoryCopy(std::int64_t& total, std::vector<MessagePtr>& messages,
                       const MessageListProcessor::HistorySnapshot& history) {
    // Positions count from the start of the run. Say the copy has total 10 with 4 messages (6 to
    // 9), and the history has total 12, holds 5 (7 to 11) and sends 2 (10 and 11). Then 7 to 9 are
    // kept, 6 is dropped, and 10 and 11 are added.
    const std::int64_t firstHeld = history.totalCapturedCount - history.heldCount;
    const std::int64_t firstNew = history.totalCapturedCount - static_cast<std::int64_t>(history.entries.size());
    const std::int64_t firstKept = total - static_cast<std::int64_t>(messages.size());
    const std::int64_t keepStart = std::max(firstKept, firstHeld);
    const std::int64_t keepEnd = std::min(total, firstNew);
    if (keepEnd <= keepStart) {
        messages.clear();
    } else {
        // The tail is cut before the front, because keepEnd is measured from the old first
        // message. Kept messages stay the same objects, so their ids in the view do not change.
        messages.resize(static_cast<std::size_t>(keepEnd - firstKept));
        messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(keepStart - firstKept));
    }
    // Entries mostly share one source: intern its name once, not per entry.
    std::string lastSource;
    // Starts empty to match the empty lastSource, so leading entries without a source need no
    // lookup.
    EndpointName lastName;
    for (const auto& entry : history.entries) {
        if (entry.sourceName != lastSource) {
            lastSource = entry.sourceName;
            lastName = lastSource.empty() ? EndpointName() : EndpointName(lastSource);
        }
        messages.push_back(messageFromInternedHistoryEntry(entry.bytes, entry.timeStamp, lastName));
    }
    total = history.totalCapturedCount;
}

}  // namespace

std::set<UUID> CanvasState::refreshMessageListCopies() {
    std::set<UUID> changed;
    if (pendingMessageListSnapshotNodeIDs_.empty()) return changed;
    const double now = clock::mediaTimeNow();
    // With an interval of 0.1, a tick after 0.0998 seconds passes thanks to the slack. When it is
    // too early the ids stay pending, which also keeps the timer from being parked.
    if (now - lastMessageListSnapshotTime_ + kIntervalSlack < refreshInterval()) return changed;
    lastMessageListSnapshotTime_ = now;
    // The set is emptied before the work starts. An id whose node is gone or is no message list is
    // dropped, not tried again.
    const std::set<UUID> taken = std::exchange(pendingMessageListSnapshotNodeIDs_, {});

    for (const auto& id : taken) {
        const auto n = node(id);
        if (!n || n->toolType() != ToolType::messageList) continue;
        const auto processor = messageListOf(*engine_, id);
        if (!processor) continue;
        auto& copy = historyCopies_[id];
        auto history = processor->snapshotHistorySince(copy.total);
        // Version minus total stays the same while messages are only captured and changes with a
        // clear, so it names the run that the copy belongs to.
        if (history.version - history.totalCapturedCount != copy.run) {
            // Cleared since the last copy: what the copy holds is gone.
            if (copy.total != 0) history = processor->snapshotHistory();
            copy = HistoryCopy{history.version - history.totalCapturedCount, 0, {}};
        }
        const auto version = static_cast<std::uint64_t>(history.version);
        if (const auto it = messageListVersions_.find(id); it != messageListVersions_.end() && it->second == version)
            continue;
        messageListVersions_[id] = version;
        updateHistoryCopy(copy.total, copy.messages, history);

        auto& state = runtime_.nodeStates[id];
        std::vector<CanvasCapturedMessage> list;
        list.reserve(copy.messages.size() + state.capturedMessages.size());
        for (const auto& message : copy.messages) list.emplace_back(message);
        // The old history messages are left behind, since copy.messages already holds the ones
        // still wanted; only value messages are carried over.
        for (auto& entry : state.capturedMessages)
            if (isValueMessage(entry)) list.push_back(std::move(entry));
        // A stable sort keeps the order just built for equal time stamps: history messages come
        // before value messages, and each group keeps its own order.
        std::stable_sort(list.begin(), list.end(), [](const CanvasCapturedMessage& a, const CanvasCapturedMessage& b) {
            return a.message->timeStamp() < b.message->timeStamp();
        });
        state.capturedMessages = std::move(list);
        trimValueMessages(id, state);
        std::int64_t kept = 0;
        for (const auto& entry : state.capturedMessages) kept += isValueMessage(entry) ? 1 : 0;
        const auto trimmed = trimmedValueMessages_.find(id);
        // Counts everything since the last clear, whether still held or not: 120 from the history,
        // 5 value messages kept and 3 trimmed give 128.
        state.totalCapturedCount =
            history.totalCapturedCount + kept + (trimmed == trimmedValueMessages_.end() ? 0 : trimmed->second);
        runtime_.dirtyVisualNodeIDs.insert(id);
        changed.insert(id);
    }
    // Copies of lists whose node went are not kept.
    if (historyCopies_.size() > nodes().size())
        std::erase_if(historyCopies_, [this](const auto& entry) { return !node(entry.first); });
    return changed;
}

// --- the studio's view ----------------------------------------------------------------

std::optional<ModularGraphNodeSnapshot> CanvasState::nodeSnapshot(const UUID& id) const {
    const auto n = node(id);
    if (!n) return std::nullopt;
    ModularGraphNodeSnapshot s;
    s.id = n->id();
    s.toolType = n->toolType();
    s.name = n->name();
    s.isEnabled = n->isEnabled();
    s.position = n->position();
    s.size = n->size();
    s.hasInput = n->hasInput();
    s.hasOutput = n->hasOutput();
    s.hasValueOutput = n->hasValueOutput();
    s.valueInputPorts = n->valueInputPorts();
    // Exported anew on each call and not shared as in CanvasNodeSnapshot, so frequent callers pay
    // for it every time. Without a processor the field keeps its default.
    if (n->processor()) s.configData = n->processor()->exportConfig();
    return s;
}

std::vector<ModularGraphConnectionSnapshot> CanvasState::connectionSnapshots() const {
    std::vector<ModularGraphConnectionSnapshot> out;
    out.reserve(connections().size());
    for (const auto& [id, c] : connections()) out.push_back({c.id, c.sourceNodeID, c.targetNodeID});
    return out;
}

std::vector<ModularGraphValueConnectionSnapshot> CanvasState::valueConnectionSnapshots() const {
    std::vector<ModularGraphValueConnectionSnapshot> out;
    out.reserve(valueConnections().size());
    for (const auto& [id, c] : valueConnections())
        out.push_back({c.id, c.sourceNodeID, c.targetNodeID, c.targetPortID});
    return out;
}

void CanvasState::setNodePosition(const UUID& id, CanvasPoint position) {
    // The node table itself is unchanged, so its observers are not told.
    if (auto n = node(id)) n->setPosition(position);
}

ModularDocument::ModularSnapshot CanvasState::save() const {
    return DocumentBridge::saveSnapshot(*this);
}

}  // namespace qv
