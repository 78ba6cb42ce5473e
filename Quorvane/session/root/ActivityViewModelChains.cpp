// Chains editing and chains-mode upkeep of the root model. A chain is a path
// of the studio's ordinary MIDI graph, so every edit here goes through the
// canvas (its engine commands and undo records) like any canvas edit.
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include "Quorvane/canvas/CanvasEnginePost.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/session/ChainSnapshotView.h"
#include "Quorvane/session/ChainsLayout.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/ActivityViewModelEditing.h"
#include "platform/notify/NotificationCenter.h"

namespace qv {
namespace {

using editing::UndoGroupScope;

// Chain n, counted from 0, gets the row 100 + 160n, so the third starts at y 420. Input and output
// stand one spacing apart, 60 and 260, which is also where respaceChain puts the ends of a bare
// chain.
constexpr double kChainRowY = 100.0;
constexpr double kChainRowStep = 160.0;
constexpr double kChainInputX = 60.0;
constexpr double kChainOutputX = 260.0;
constexpr double kChainSpacing = 200.0;
// One bit for each of the sixteen channels; this is the mask that needs no filter node.
constexpr std::uint16_t kAllChannels = 0xFFFF;

// Takes a fresh snapshot on each call, so the result describes the graph at that moment and does
// not follow later canvas edits. It is empty when no chain can be resolved from the anchor.
std::optional<ChainSnapshotView> resolve(const Modular& modular, const UUID& anchor) {
    return resolveChain(anchor, graphSnapshot(modular));
}

// Averages x alone. The caller passes y, so a new node stays on the row of the neighbour it chose
// even if the other one has been moved. Between x 60 and x 260 the result is 160.
CanvasPoint midpoint(const ModularGraphNodeSnapshot& a, const ModularGraphNodeSnapshot& b, double y) {
    return {(a.position.x + b.position.x) * 0.5, y};
}

// The first canvas wire from `source` to `target`, removed when there is one.
void removeWire(CanvasState& canvas, const UUID& source, const UUID& target) {
    for (const auto& [id, wire] : canvas.connections()) {
        if (wire.sourceNodeID == source && wire.targetNodeID == target) {
            const UUID found = id;  // the entry dies inside the removal
            canvas.removeConnection(found);
            // Has to leave at once: the removal changes the container the loop is walking.
            return;
        }
    }
}

// Writes the mask into the filter's processor and tells the engine; an
// encoding failure leaves both alone.
void configureFilter(CanvasState& canvas, const UUID& node, std::uint16_t mask) {
    const auto canvasNode = canvas.node(node);
    const auto filter =
        canvasNode ? std::dynamic_pointer_cast<ChannelFilterProcessor>(canvasNode->processor()) : nullptr;
    // A missing node and a node with another kind of processor both end here, as the cast gives
    // null.
    if (!filter) return;
    const ChannelFilterProcessorConfig config{mask};
    auto bytes = filter->encodeConfiguration(config);
    if (!bytes) return;
    filter->modifyConfiguration([&](ChannelFilterProcessorConfig& c) { c = config; });
    // The last field is needsRebuild. A new mask is applied without a rebuild, unlike the routes
    // of a router below.
    postToEngine(canvas.engine().get(), EngineCommand::ApplyToolConfigData{node, std::move(bytes).value(), false});
}

// Every channel to channel `forced` (1-16). The router's normal form drops
// the route of the forced channel to itself, which passes unchanged anyway.
void configureRouter(CanvasState& canvas, const UUID& node, std::int64_t forced) {
    const auto canvasNode = canvas.node(node);
    const auto router =
        canvasNode ? std::dynamic_pointer_cast<ChannelRouterProcessor>(canvasNode->processor()) : nullptr;
    if (!router) return;
    std::vector<ChannelRoute> routes;
    // Routes count channels from 0 and the argument from 1: forced 10 sends each source to index
    // 9, and the route from 9 to 9 is the one dropped. The caller must have ruled out 0, which the
    // cast would turn into 255.
    for (std::uint8_t from = 0; from < 16; ++from)
        routes.push_back({from, ChannelRouteDestination::channel(static_cast<std::uint8_t>(forced - 1))});
    auto bytes = router->encodeConfiguration(ChannelRouterProcessorConfig(std::move(routes)));
    if (!bytes) return;
    // The import reads the bytes before the next statement moves them into the command, so these
    // two cannot change places.
    router->importConfig(*bytes);
    postToEngine(canvas.engine().get(), EngineCommand::ApplyToolConfigData{node, std::move(bytes).value(), true});
}

// The values travel type-erased, so an observer has to cast them back to exactly UUID and bool.
void postNotification(const UUID& node, bool enabled) {
    NotificationCenter::defaultCenter().post(
        std::string(kToolEnabledDidChangeViaCC), nullptr,
        {{std::string(kMIDILearnBindingsNodeIDKey), node}, {"isEnabled", enabled}});
}

}  // namespace

// Adds an input wired straight to an output and makes the input's id the chain's anchor, the
// handle the other chain edits take. The row comes from the number of entries in the chain order:
// with two chains present, y is 100 + 2 * 160 = 420. Without a studio or a canvas nothing is
// added.
void ActivityViewModel::addChain(const std::shared_ptr<Modular>& modular) {
    if (!modular) return;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    if (!canvas) return;
    // Stays open to the end of the function, so one undo takes back both nodes and the wire
    // together.
    UndoGroupScope group(canvas, "Add Chain");
    const double y = kChainRowY + kChainRowStep * static_cast<double>(modular->chainOrder().size());
    const UUID in = canvas->addNode(ToolType::midiIn, {kChainInputX, y});
    const UUID out = canvas->addNode(ToolType::midiOut, {kChainOutputX, y});
    (void)canvas->addConnection(in, out);
    auto order = modular->chainOrder();
    order.push_back(in);
    modular->setChainOrder(std::move(order));
}

// Takes away the nodes of the chain, its entry in the order and its expansions, and leaves other
// chains alone. An anchor that does not resolve changes no node and no order.
void ActivityViewModel::deleteChain(const UUID& anchor, const std::shared_ptr<Modular>& modular) {
    if (!modular) return;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    const auto chain = resolve(*modular, anchor);
    if (!canvas || !chain) return;
    UndoGroupScope group(canvas, "Delete Chain");
    // Listed before the first removal, because the chain no longer resolves once one of its nodes
    // is gone. The same list is needed again for the expansions below.
    const auto nodes = chain->allNodes();
    // Goes from the output back to the input, so the anchor is removed last.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) canvas->removeNode(it->id);
    auto order = modular->chainOrder();
    std::erase(order, anchor);
    modular->setChainOrder(std::move(order));
    auto expanded = modular->expandedNodeIDs();
    for (const auto& n : nodes) expanded.erase(n.id);
    modular->setExpandedNodeIDs(std::move(expanded));
}

// Cuts the wire between two neighbours, puts the new node there, wires it to both and spaces the
// chain evenly. The position counts user tools, leaving out the ends and the two channel nodes, so
// callers need not know whether a filter or router is present. Returns the new node's id, or
// nullopt with the graph unchanged when the chain does not resolve or the position is negative.
std::optional<UUID> ActivityViewModel::insertChainTool(ToolType type, std::int64_t position, const UUID& anchor,
                                                       const std::shared_ptr<Modular>& modular) {
    if (!modular) return std::nullopt;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    const auto chain = resolve(*modular, anchor);
    // A negative position lies outside the chain like one past its ends.
    if (!canvas || !chain || position < 0) return std::nullopt;
    const auto nodes = chain->allNodes();
    const auto length = static_cast<std::int64_t>(nodes.size());
    const std::int64_t f = chain->channelFilterNode ? 1 : 0;
    const std::int64_t r = chain->channelRouterNode ? 1 : 0;
    const std::int64_t userTools = length - f - r - 2;
    // Example: In, Filter, A, Router, Out has length 5, f and r of 1, and one user tool. Position
    // 0 gives t = 2, between Filter and A. Position 99 is cut to 1 and gives t = 3, between A and
    // Router, so a tool never lands before the filter or after the router.
    const std::int64_t t = std::min(position, userTools) + f + 1;
    // Keeps both neighbour lookups below in range. The bare chain passes, with t = 1 and length 2.
    if (t <= 0 || t >= length) return std::nullopt;
    const auto& prev = nodes[static_cast<std::size_t>(t - 1)];
    const auto& next = nodes[static_cast<std::size_t>(t)];

    UUID added;
    {
        // The inner block ends the undo group before the usage event is sent and the id returned.
        UndoGroupScope group(canvas, "Insert " + std::string(displayName(type)));
        removeWire(*canvas, prev.id, next.id);
        added = canvas->addNode(type, midpoint(prev, next, prev.position.y));
        (void)canvas->addConnection(prev.id, added);
        (void)canvas->addConnection(added, next.id);
        // Must run while the group is still open: the positions are written directly and enter the
        // undo step through the group's closing snapshot.
        respaceChain(anchor, modular);
    }
    // Reports the position as asked for, not the one it was cut to, and a length of user tools
    // with the new one included. Position 99 in a chain of one tool is sent as position 99 and
    // chainLength 2.
    trackUsageEvent(
        "chains_tool_inserted",
        {{"toolType", std::string(rawValue(type))}, {"position", position}, {"chainLength", userTools + 1}});
    return added;
}

// Takes a node out and wires its two neighbours together; the remaining nodes keep their
// positions, so a gap stays. The chain's ends and nodes outside the chain are refused. Pass
// recordUndo as false when a group is already open, as the two channel setters do, so that the
// step keeps the name of that group.
void ActivityViewModel::removeChainTool(const UUID& node, const UUID& anchor, const std::shared_ptr<Modular>& modular,
                                        bool recordUndo) {
    if (!modular) return;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    const auto chain = resolve(*modular, anchor);
    if (!canvas || !chain) return;
    const auto nodes = chain->allNodes();
    const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == node; });
    // The test against end() has to come first, since found + 1 is undefined for the end iterator.
    // Past this line both neighbours exist.
    if (found == nodes.end() || found == nodes.begin() || found + 1 == nodes.end()) return;
    const auto& prev = *(found - 1);
    const auto& next = *(found + 1);
    const ToolType type = found->toolType;
    {
        // Left empty, the optional opens no group; filled, it closes the group with this block.
        std::optional<UndoGroupScope> group;
        if (recordUndo) group.emplace(canvas, "Remove " + std::string(displayName(type)));
        canvas->removeNode(node);
        (void)canvas->addConnection(prev.id, next.id);
        auto expanded = modular->expandedNodeIDs();
        expanded.erase(node);
        modular->setExpandedNodeIDs(std::move(expanded));
    }
    // Filter and router come and go through the channel setters, which send events of their own.
    if (type != ToolType::channelFilter && type != ToolType::channelRouter)
        trackUsageEvent("chains_tool_removed", {{"toolType", std::string(rawValue(type))}});
}

// Lines the nodes up in path order, 200 apart, on the input's row: with the input at x 60 the
// third node goes to 460. The input stays put and is the one position that counts; the others are
// overwritten, even if moved by hand. It records no undo step itself, so call it with a group
// open.
void ActivityViewModel::respaceChain(const UUID& anchor, const std::shared_ptr<Modular>& modular) {
    if (!modular) return;
    const auto chain = resolve(*modular, anchor);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    if (!chain || !canvas) return;
    const CanvasPoint origin = chain->midiInNode.position;
    const auto nodes = chain->allNodes();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // A direct write: the enclosing group's closing snapshot records the move.
        if (const auto n = canvas->node(nodes[i].id))
            n->setPosition({origin.x + kChainSpacing * static_cast<double>(i), origin.y});
    }
}

// Brings the filter in line with the mask. All sixteen bits remove it; another value goes to the
// filter already present, or to a new one placed right after the input. A mask of 0 is still a
// filter, one that has no channel set, and not the absence of one.
void ActivityViewModel::setChainInputChannels(std::uint16_t mask, const UUID& anchor,
                                              const std::shared_ptr<Modular>& modular) {
    // Sent ahead of the checks, so the event goes out even when no studio or chain is found. The
    // count is the number of set bits: 0x0005 gives 2.
    trackUsageEvent("chains_input_channel_filter_changed", {{"channelCount", std::popcount(mask)}});
    if (!modular) return;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    const auto chain = resolve(*modular, anchor);
    if (!canvas || !chain) return;
    // Covers all three cases below. A group in which nothing changes leaves no undo step, so
    // asking for all channels where there is no filter adds none.
    UndoGroupScope group(canvas, "Channel Filter");
    if (mask == kAllChannels) {
        if (chain->channelFilterNode) removeChainTool(chain->channelFilterNode->id, anchor, modular, false);
        return;
    }
    if (chain->channelFilterNode) {
        configureFilter(*canvas, chain->channelFilterNode->id, mask);
        return;
    }
    // No filter exists at this point, so the second node is the first tool, the router or the
    // output. A resolved chain has at least its two ends, which makes index 1 valid.
    const auto nodes = chain->allNodes();
    const auto& input = nodes[0];
    const auto& next = nodes[1];
    removeWire(*canvas, input.id, next.id);
    const UUID filter = canvas->addNode(ToolType::channelFilter, midpoint(input, next, input.position.y));
    // Set before the wires go in, so the filter joins the path with its mask in place.
    configureFilter(*canvas, filter, mask);
    (void)canvas->addConnection(input.id, filter);
    (void)canvas->addConnection(filter, next.id);
    respaceChain(anchor, modular);
}

// The counterpart of the input filter at the other end: 0 removes the router, and 1-16
// reconfigures the one present or puts a new one just before the output.
void ActivityViewModel::setChainOutputChannel(std::int64_t forced, const UUID& anchor,
                                              const std::shared_ptr<Modular>& modular) {
    // The view passes 0-16; anything else means no forcing rather than a failure.
    if (forced < 0 || forced > 16) forced = 0;
    // Comes after the range check, so 17 and -1 are reported as not forced.
    trackUsageEvent("chains_output_channel_router_changed", {{"forced", forced != 0}});
    if (!modular) return;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    const auto chain = resolve(*modular, anchor);
    if (!canvas || !chain) return;
    UndoGroupScope group(canvas, "Output Channel");
    if (forced == 0) {
        if (chain->channelRouterNode) removeChainTool(chain->channelRouterNode->id, anchor, modular, false);
        return;
    }
    if (chain->channelRouterNode) {
        configureRouter(*canvas, chain->channelRouterNode->id, forced);
        return;
    }
    const auto nodes = chain->allNodes();
    // Without a router this is the node that now feeds the output: the last tool, the filter, or
    // the input itself in a bare chain.
    const auto& prev = nodes[nodes.size() - 2];
    const auto& output = nodes.back();
    removeWire(*canvas, prev.id, output.id);
    const UUID router = canvas->addNode(ToolType::channelRouter, midpoint(prev, output, output.position.y));
    configureRouter(*canvas, router, forced);
    (void)canvas->addConnection(prev.id, router);
    (void)canvas->addConnection(router, output.id);
    respaceChain(anchor, modular);
}

namespace {

// A live processor is switched on its engine thread, by the command the
// canvas posts, which also ends the notes the switch cuts off; without an
// engine nothing else touches it.
void switchNode(CanvasState& canvas, CanvasNode& node, bool enabled) {
    // The canvas node shows the new state at once, while the processor follows when the engine
    // carries out the command. Until then the two may differ.
    node.setEnabled(enabled);
    if (auto* engine = canvas.engine().get())
        engine->post(EngineCommand::SetNodeEnabled{node.id(), enabled});
    else if (node.processor())
        node.processor()->setEnabled(enabled);
}

// A live processor takes a configuration on its engine thread too, where it
// plays: an import may restart its timers or end its notes.
void importNodeConfig(CanvasState& canvas, CanvasNode& node, const ConfigData& data) {
    if (auto* engine = canvas.engine().get())
        engine->post(EngineCommand::ApplyToolConfigData{node.id(), data, false});
    else if (node.processor())
        node.processor()->importConfig(data);
}

}  // namespace

// Switches the nodes of the chain that have a processor, its input and output included, and tells
// the observers of each. It opens no undo group, so the change leaves no undo step.
void ActivityViewModel::setChainEnabled(const UUID& anchor, bool enabled, const std::shared_ptr<Modular>& modular) {
    if (!modular) return;
    // Resolved before the activation here, so an unknown anchor returns without activating the
    // studio.
    const auto chain = resolve(*modular, anchor);
    if (!chain) return;
    activateModular(*modular);
    const auto canvas = DocumentBridge::canvasOf(*modular);
    if (!canvas) return;
    for (const auto& n : chain->allNodes()) {
        const auto node = canvas->node(n.id);
        if (!node || !node->processor()) continue;
        switchNode(*canvas, *node, enabled);
        // The engine may be null after the canvas was detached; the notification below goes out
        // all the same.
        qv::postToEngine(canvas->engine().get(), EngineCommand::ToolConfigChanged{n.id, false});
        postNotification(n.id, enabled);
    }
}

// Copies one node from the graph snapshot to its canvas node, and does nothing when either side
// lacks it.
void ActivityViewModel::syncChainsNode(const UUID& node, const std::shared_ptr<Modular>& modular) {
    if (!modular) return;
    const auto canvas = DocumentBridge::canvasOf(*modular);
    const auto canvasNode = canvas ? canvas->node(node) : nullptr;
    if (!canvasNode) return;
    const auto snapshot = graphSnapshot(*modular);
    // Points into the snapshot, which therefore has to stay a named local for the rest of the
    // function.
    const auto* saved = snapshot.node(node);
    if (!saved) return;
    canvasNode->setName(saved->name);
    canvasNode->setPosition(saved->position);
    canvasNode->setSize(saved->size);
    // The live processor follows the canvas node through the engine: only a
    // change is switched.
    const bool switched = canvasNode->isEnabled() != saved->isEnabled;
    // Has to follow the comparison above, as the two flags are equal from here on. It also runs
    // for nodes without a saved configuration, which get no further than this.
    canvasNode->setEnabled(saved->isEnabled);
    if (canvasNode->processor() && saved->configData) {
        if (switched) switchNode(*canvas, *canvasNode, saved->isEnabled);
        importNodeConfig(*canvas, *canvasNode, *saved->configData);
    }
}

// With rebuild false and both a canvas and an engine present, the nodes are synced one by one and
// the engine keeps running. Otherwise the studio is rebuilt, even if the caller passed false.
void ActivityViewModel::syncChainsCanvas(const std::shared_ptr<Modular>& modular, bool rebuild) {
    if (!modular || modular->displayMode() != ModularDisplayMode::chains) return;
    if (!rebuild && modular->canvasState() && modular->engineThread()) {
        // Walks nodes and not wires, so this path carries no changed connection over.
        const auto snapshot = graphSnapshot(*modular);
        for (const auto& n : snapshot.nodes()) syncChainsNode(n.id, modular);
        return;
    }
    DocumentBridge::rebuildModular(*modular);
    // The rebuild starts a new engine, so the edit watch is set up again and the undo manager
    // takes the rebuilt state as its starting point. The canvas is looked up after the rebuild for
    // the same reason.
    watchCanvasEdits(*modular);
    if (const auto canvas = DocumentBridge::canvasOf(*modular)) canvas->undoManager().captureEditingSnapshots(*canvas);
}

// --- Chains mode upkeep -------------------------------------------------------------------------

void ActivityViewModel::switchChainsToModular(const std::shared_ptr<Modular>& modular) {
    if (!modular) return;
    // Used when there are no window metrics or no key window, so the view can still be fitted.
    CanvasSize viewport{1000, 600};
    if (windowMetrics_)
        if (const auto key = windowMetrics_->keyWindowContent()) viewport = *key;
    ChainsLayoutParameters parameters;
    parameters.leadingInset = sidebarInset(*modular);
    parameters.margin = 48;
    parameters.columnSpacing = 44;
    parameters.laneSpacing = 56;
    parameters.viewportSize = viewport;
    parameters.fitPadding = 32;
    parameters.minZoom = 0.25;
    parameters.maxZoom = 3.0;
    // Has to come before the mode, order and expansions change below, because the layout is worked
    // out from the studio as it stands.
    const auto layout = computeChainsLayout(*modular, parameters);
    applyChainsLayout(layout, *modular, true);
    // The canvas shows its own pan and zoom (and saves them over the studio's),
    // so the fitted view goes to the live canvas too.
    if (const auto canvas = DocumentBridge::canvasOf(*modular)) {
        if (layout.recommendedCanvasPan) canvas->setPan(*layout.recommendedCanvasPan);
        if (layout.recommendedCanvasZoom) canvas->setZoom(*layout.recommendedCanvasZoom);
    }
    // From here on normalizeChainState and syncChainsCanvas return early for this studio, so the
    // order and expansions are emptied here and not left for them to tidy.
    modular->setDisplayMode(ModularDisplayMode::modular);
    modular->setChainOrder({});
    modular->setExpandedNodeIDs({});
    isDirty_.set(true);
    markDirty();
    trackUsageEvent("switched_to_modular");
}

// Works the chain order out anew from the graph, for use after changes such as an undo that bypass
// the chain edits. An input counts as an anchor when a chain resolves from it, so one that no
// longer reaches an output drops out. The old order has no say.
void ActivityViewModel::normalizeChainState(const std::shared_ptr<Modular>& modular) {
    if (!modular || modular->displayMode() != ModularDisplayMode::chains) return;
    const auto snapshot = graphSnapshot(*modular);
    std::vector<ModularGraphNodeSnapshot> inputs;
    for (const auto& n : snapshot.nodes())
        if (n.toolType == ToolType::midiIn && resolveChain(n.id, snapshot)) inputs.push_back(n);
    // Rows within half a point of each other count as one row, ordered by x.
    // That is no strict ordering, so an insertion sort (any comparison is
    // safe, equal inputs keep snapshot order) rather than std::sort.
    const auto before = [](const ModularGraphNodeSnapshot& a, const ModularGraphNodeSnapshot& b) {
        // Example: y 100.2 and 100.6 make one row, so x 60 goes before x 300. With y 100 and 101
        // the input at 100 goes first, whatever its x.
        if (std::abs(a.position.y - b.position.y) <= 0.5) return a.position.x < b.position.x;
        return a.position.y < b.position.y;
    };
    // Each swap lowers j, so the loops end even where the comparison contradicts itself across
    // three rows.
    for (std::size_t i = 1; i < inputs.size(); ++i)
        for (std::size_t j = i; j > 0 && before(inputs[j], inputs[j - 1]); --j) std::swap(inputs[j], inputs[j - 1]);
    std::vector<UUID> order;
    for (const auto& n : inputs) order.push_back(n.id);
    modular->setChainOrder(std::move(order));
    // Drops the ids of nodes that are gone. A node that still exists keeps its expansion, even
    // outside a chain.
    std::set<UUID> expanded;
    for (const auto& id : modular->expandedNodeIDs())
        if (snapshot.node(id)) expanded.insert(id);
    modular->setExpandedNodeIDs(std::move(expanded));
}

}  // namespace qv
