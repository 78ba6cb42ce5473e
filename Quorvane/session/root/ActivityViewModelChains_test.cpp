/*
 * Drives the root model's chain edits on a fixture studio and checks what they leave behind: the
 * canvas graph, the chain order, the undo stack, the commands queued for the engine and the usage
 * events. Chains are built through the model itself, and small helpers read the node kinds and the
 * filter mask back. Tests that look at commands take the engine before editing and empty its
 * queue, so that what they count comes from the calls that follow. Steps within a test build on
 * one another, above all where undo depth and event lists are compared, so their order matters.
 */
#include <gtest/gtest.h>

#include <any>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/session/ChainsLayout.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"
#include "platform/notify/NotificationCenter.h"

namespace qv {
namespace {

using testing::RecordedUsageEvent;

class ChainsEditing : public testing::StudioEditingFixture {
protected:
    // A chain In -> kinds... -> Out added through the model; returns its anchor.
    UUID chainWith(const std::shared_ptr<Modular>& m, const std::vector<ToolType>& kinds) {
        // addChain appends to the order, so the last entry is the anchor of the new chain.
        model->addChain(m);
        const UUID anchor = m->chainOrder().back();
        // Each tool goes in at the number of tools already there, which is the end, so the chain
        // keeps the order of the list.
        for (std::size_t i = 0; i < kinds.size(); ++i)
            EXPECT_TRUE(model->insertChainTool(kinds[i], static_cast<std::int64_t>(i), anchor, m));
        return anchor;
    }
    std::vector<ToolType> kinds(const Modular& m, const UUID& anchor) {
        std::vector<ToolType> out;
        for (const auto& id : chainIDs(m, anchor)) out.push_back(node(m, id).toolType());
        return out;
    }
    // The result of the cast is used directly, so the id must be that of a channel filter.
    static std::uint16_t filterMask(const Modular& m, const UUID& id) {
        return std::dynamic_pointer_cast<ChannelFilterProcessor>(node(m, id).processor())->configuration().channelMask;
    }
};

TEST_F(ChainsEditing, AThirdChainGoesOnItsOwnRowAndOneUndoTakesItBack) {
    const auto m = studio();
    model->addChain(m);
    model->addChain(m);
    // Noted with two chains present, as the state that the undo has to bring back.
    const auto before = graphSnapshot(*m);
    model->addChain(m);
    ASSERT_EQ(m->chainOrder().size(), 3u);
    const auto ids = chainIDs(*m, m->chainOrder()[2]);
    ASSERT_EQ(ids.size(), 2u);
    // Two rows are taken, so y is 100 + 2 * 160 = 420.
    EXPECT_EQ(node(*m, ids[0]).position(), (CanvasPoint{60, 420}));
    EXPECT_EQ(node(*m, ids[1]).position(), (CanvasPoint{260, 420}));
    // One wire for each of the three bare chains.
    EXPECT_EQ(canvasOf(*m)->connections().size(), 3u);
    EXPECT_EQ(canvasOf(*m)->undoManager().undoStack().back().description, "Add Chain");
    EXPECT_EQ(canvasOf(*m)->undoManager().groupDepth(), 0);

    model->undo();
    EXPECT_EQ(graphSnapshot(*m).nodes().size(), before.nodes().size());
    EXPECT_EQ(graphSnapshot(*m).connections(), before.connections());
    EXPECT_EQ(m->chainOrder().size(), 2u);  // rebuilt from the graph

    // Cleared here so that the flag checked at the end can come only from the redo.
    model->setIsDirty(false);
    model->redo();
    EXPECT_EQ(m->chainOrder().size(), 3u);
    EXPECT_EQ(graphSnapshot(*m).nodes().size(), before.nodes().size() + 2);
    EXPECT_TRUE(model->isDirty());
}

TEST_F(ChainsEditing, InsertingPlacesRespacesAndSkipsTheChannelSlots) {
    const auto m = studio();
    model->addChain(m);
    const UUID anchor = m->chainOrder()[0];
    const auto inserted = model->insertChainTool(ToolType::transpose, 0, anchor, m);
    ASSERT_TRUE(inserted);
    auto ids = chainIDs(*m, anchor);
    // The ends are compared with themselves, so this checks the length and that the new node
    // stands in the middle.
    ASSERT_EQ(ids, (std::vector<UUID>{ids[0], *inserted, ids[2]}));
    // The tool is first placed halfway, at x 160; the respacing then moves it to 260 and the
    // output from 260 to 460.
    EXPECT_EQ(node(*m, *inserted).position(), (CanvasPoint{260, 100}));
    EXPECT_EQ(node(*m, ids[2]).position(), (CanvasPoint{460, 100}));
    EXPECT_EQ(canvasOf(*m)->undoManager().undoStack().back().description, "Insert Transpose");

    // With a router, a far position appends before it; the event keeps it.
    model->setChainOutputChannel(3, anchor, m);
    // The nodes are now In, Transpose, Router, Out. With one user tool, 99 is cut to 1 and t is 2,
    // which lies between Transpose and Router.
    const auto appended = model->insertChainTool(ToolType::arp, 99, anchor, m);
    ASSERT_TRUE(appended);
    EXPECT_EQ(kinds(*m, anchor), (std::vector<ToolType>{ToolType::midiIn, ToolType::transpose, ToolType::arp,
                                                        ToolType::channelRouter, ToolType::midiOut}));
    const auto inserts = eventsNamed("chains_tool_inserted");
    // The router adds no event to this list, since the output setter places it itself and does not
    // go through insertChainTool.
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_EQ(inserts[1].properties, (UsageProperties{{"toolType", "Arp"}, {"position", 99}, {"chainLength", 2}}));

    // With a filter, position 0 goes after it.
    model->setChainInputChannels(0x0001, anchor, m);
    // With the filter present f is 1, so position 0 gives t = 2, the place right behind the
    // filter.
    ASSERT_TRUE(model->insertChainTool(ToolType::chord, 0, anchor, m));
    EXPECT_EQ(kinds(*m, anchor),
              (std::vector<ToolType>{ToolType::midiIn, ToolType::channelFilter, ToolType::chord, ToolType::transpose,
                                     ToolType::arp, ToolType::channelRouter, ToolType::midiOut}));
    // Every node 200 apart from the input.
    ids = chainIDs(*m, anchor);
    for (std::size_t i = 0; i < ids.size(); ++i)
        EXPECT_EQ(node(*m, ids[i]).position(), (CanvasPoint{60 + 200.0 * static_cast<double>(i), 100}));

    // Both calls are refused before an undo group opens. The depth of 0 below also shows that the
    // edits above closed theirs.
    EXPECT_FALSE(model->insertChainTool(ToolType::arp, -1, anchor, m));
    EXPECT_FALSE(model->insertChainTool(ToolType::arp, 0, UUID::random(), m));
    EXPECT_EQ(canvasOf(*m)->undoManager().groupDepth(), 0);
}

TEST_F(ChainsEditing, RemovingLeavesTheEndsAndTheGapAlone) {
    const auto m = studio();
    const UUID anchor = chainWith(m, {ToolType::transpose, ToolType::arp});
    const auto ids = chainIDs(*m, anchor);
    const auto depth = undoDepth(*m);
    // The ends are refused before the undo group opens, which is why the depth has to stay the
    // same as well.
    model->removeChainTool(ids.front(), anchor, m, true);
    model->removeChainTool(ids.back(), anchor, m, true);
    EXPECT_EQ(chainIDs(*m, anchor), ids);
    EXPECT_EQ(undoDepth(*m), depth);

    // Marked as expanded so that the removal has something to clear.
    m->setExpandedNodeIDs({ids[1]});
    model->removeChainTool(ids[1], anchor, m, true);
    EXPECT_EQ(chainIDs(*m, anchor), (std::vector<UUID>{ids[0], ids[2], ids[3]}));
    // 460 was the place of the arp as third node; closing the gap would have moved it to 260.
    EXPECT_EQ(node(*m, ids[2]).position().x, 460);  // not re-spaced
    EXPECT_TRUE(m->expandedNodeIDs().empty());
    EXPECT_EQ(canvasOf(*m)->undoManager().undoStack().back().description, "Remove Transpose");
    EXPECT_EQ(eventsNamed("chains_tool_removed").back().properties, (UsageProperties{{"toolType", "Transpose"}}));
}

TEST_F(ChainsEditing, InputChannelsAddUpdateAndDropTheFilter) {
    const auto m = studio();
    const auto engine = idle(*m);
    model->addChain(m);
    const UUID chain = m->chainOrder()[0];
    (void)commands(*engine);
    const auto depth = undoDepth(*m);

    // All channels on a bare chain: the group opens and closes around nothing, so neither an undo
    // step nor a command may result.
    model->setChainInputChannels(0xFFFF, chain, m);
    EXPECT_EQ(chainIDs(*m, chain).size(), 2u);
    EXPECT_EQ(undoDepth(*m), depth);
    EXPECT_TRUE(commands(*engine).empty());

    model->setChainInputChannels(0x0003, chain, m);
    auto ids = chainIDs(*m, chain);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(node(*m, ids[1]).toolType(), ToolType::channelFilter);
    EXPECT_EQ(filterMask(*m, ids[1]), 3);
    EXPECT_EQ(node(*m, ids[1]).position().x, node(*m, ids[0]).position().x + 200);
    EXPECT_EQ(node(*m, ids[2]).position().x, node(*m, ids[0]).position().x + 400);
    // Picked out by type, because the new node and its wires can put commands of their own in the
    // queue.
    const auto added = only<EngineCommand::ApplyToolConfigData>(commands(*engine));
    ASSERT_EQ(added.size(), 1u);
    // The configuration travels as JSON text, with the mask as a decimal number.
    EXPECT_EQ(std::string(added[0].configData.begin(), added[0].configData.end()), R"({"channelMask":3})");
    EXPECT_EQ(undoDepth(*m), depth + 1);
    EXPECT_EQ(canvasOf(*m)->undoManager().undoStack().back().description, "Channel Filter");

    // The filter is reconfigured where it stands, so the ids stay the same and the queue holds a
    // single command.
    model->setChainInputChannels(0x0005, chain, m);
    EXPECT_EQ(chainIDs(*m, chain), ids);
    EXPECT_EQ(filterMask(*m, ids[1]), 5);
    const auto updated = commands(*engine);
    ASSERT_EQ(updated.size(), 1u);
    const auto* apply = updated[0].as<EngineCommand::ApplyToolConfigData>();
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->nodeID, ids[1]);
    EXPECT_FALSE(apply->needsRebuild);

    model->setChainInputChannels(0, chain, m);  // no channel at all is still a filter
    EXPECT_EQ(filterMask(*m, ids[1]), 0);

    // Back to all channels: the filter goes and its neighbours are joined again. This removal
    // sends no removal event, as the channel setters report changes in their own way.
    model->setChainInputChannels(0xFFFF, chain, m);
    EXPECT_EQ(chainIDs(*m, chain), (std::vector<UUID>{ids[0], ids[2]}));
    EXPECT_TRUE(eventsNamed("chains_tool_removed").empty());

    std::vector<UsageValue> counts;
    for (const auto& e : eventsNamed("chains_input_channel_filter_changed"))
        counts.push_back(e.properties.at("channelCount"));
    // The set bits of the five masks in call order: 0xFFFF, 0x0003, 0x0005, 0 and 0xFFFF. The
    // first call changed nothing and is still counted.
    EXPECT_EQ(counts, (std::vector<UsageValue>{16, 2, 2, 0, 16}));
}

TEST_F(ChainsEditing, AForcedOutputChannelIsARouterAndOutOfRangeMeansNone) {
    const auto m = studio();
    const auto engine = idle(*m);
    model->addChain(m);
    const UUID anchor = m->chainOrder()[0];
    (void)commands(*engine);

    model->setChainOutputChannel(10, anchor, m);
    auto ids = chainIDs(*m, anchor);
    ASSERT_EQ(ids.size(), 3u);
    const auto router = std::dynamic_pointer_cast<ChannelRouterProcessor>(node(*m, ids[1]).processor());
    ASSERT_TRUE(router);
    // Every channel lands on index 9; 9 itself needs no route.
    const auto routes = router->configuration().routes();
    EXPECT_EQ(routes.size(), 15u);
    for (const auto& r : routes) EXPECT_EQ(r.destination, ChannelRouteDestination::channel(9));
    const auto posted = only<EngineCommand::ApplyToolConfigData>(commands(*engine));
    ASSERT_EQ(posted.size(), 1u);
    // Routes ask the engine for a rebuild, where a new filter mask does not.
    EXPECT_TRUE(posted[0].needsRebuild);

    for (const std::int64_t outside : {17, -1}) {
        // Makes sure there is a router to remove. In the first round the one from above is still
        // there and is merely reconfigured; in the second a new one is inserted.
        model->setChainOutputChannel(10, anchor, m);
        model->setChainOutputChannel(outside, anchor, m);
        EXPECT_EQ(chainIDs(*m, anchor).size(), 2u) << outside;
    }
    EXPECT_TRUE(eventsNamed("chains_tool_removed").empty());
    std::vector<UsageValue> forced;
    for (const auto& e : eventsNamed("chains_output_channel_router_changed"))
        forced.push_back(e.properties.at("forced"));
    // One event for each call: the opening 10, then 10 and 17, then 10 and -1. The values out of
    // range count as not forced.
    EXPECT_EQ(forced, (std::vector<UsageValue>{true, true, false, true, false}));
}

TEST_F(ChainsEditing, DeletingAChainTakesItsNodesAndExpansionsOnly) {
    const auto m = studio();
    const UUID first = chainWith(m, {ToolType::transpose});
    const UUID second = chainWith(m, {ToolType::arp});
    // Read before the deletion, while the chain still resolves.
    const auto doomed = chainIDs(*m, first);
    // One tool of each chain is expanded, so the test can tell clearing the deleted chain's
    // entries from clearing them all.
    m->setExpandedNodeIDs({doomed[1], chainIDs(*m, second)[1]});
    model->deleteChain(first, m);
    EXPECT_EQ(m->chainOrder(), (std::vector<UUID>{second}));
    EXPECT_EQ(m->expandedNodeIDs(), (std::set<UUID>{chainIDs(*m, second)[1]}));
    for (const auto& id : doomed) EXPECT_FALSE(canvasOf(*m)->node(id));
    EXPECT_EQ(chainIDs(*m, second).size(), 3u);
}

TEST_F(ChainsEditing, SwitchingAChainOffTouchesEveryNodeWithoutAnUndoStep) {
    const auto m = studio();
    const auto engine = idle(*m);
    const UUID anchor = chainWith(m, {ToolType::transpose});
    (void)commands(*engine);
    const auto depth = undoDepth(*m);
    // Declared ahead of the observer, whose callback writes to it. Locals are destroyed in reverse
    // order, so the vector outlives the observer.
    std::vector<std::pair<UUID, bool>> seen;
    const ScopedObserver observer(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(
            std::string(kToolEnabledDidChangeViaCC), nullptr, [&](const Notification& n) {
                seen.emplace_back(std::any_cast<UUID>(n.userInfo.at(std::string(kMIDILearnBindingsNodeIDKey))),
                                  std::any_cast<bool>(n.userInfo.at("isEnabled")));
            }));
    model->setChainEnabled(anchor, false, m);
    const auto ids = chainIDs(*m, anchor);
    // The live processors are switched by the engine, as the canvas does it,
    // which also ends the notes the switch cuts off; never on this thread.
    for (const auto& id : ids) {
        EXPECT_FALSE(node(*m, id).isEnabled());
        // Still on, because the queued command has not been carried out by the time of this check.
        EXPECT_TRUE(node(*m, id).processor()->isEnabled());
    }
    const auto posted = commands(*engine);
    const auto switched = only<EngineCommand::SetNodeEnabled>(posted);
    const auto changed = only<EngineCommand::ToolConfigChanged>(posted);
    ASSERT_EQ(switched.size(), 3u);
    ASSERT_EQ(changed.size(), 3u);
    // Both lists follow the path from input to output. Filtering by type hides how the two kinds
    // of command are interleaved in the queue, so just the order within each kind is checked.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(switched[i], (EngineCommand::SetNodeEnabled{ids[i], false}));
        EXPECT_EQ(changed[i], (EngineCommand::ToolConfigChanged{ids[i], false}));
    }
    EXPECT_EQ(seen, (std::vector<std::pair<UUID, bool>>{{ids[0], false}, {ids[1], false}, {ids[2], false}}));
    EXPECT_EQ(undoDepth(*m), depth);

    // Without an engine the notifications still go out.
    canvasOf(*m)->detach();
    seen.clear();
    // With no engine to post to, the switch is made on the processors directly, and each of the
    // three nodes is still announced.
    model->setChainEnabled(anchor, true, m);
    EXPECT_EQ(seen.size(), 3u);
}

// Syncing a live studio hands each node's configuration to the engine, which
// imports it on its own thread as it switches nodes; never this thread.
TEST_F(ChainsEditing, SyncingImportsConfigurationsOnTheEngineThread) {
    const auto m = studio();
    const auto engine = idle(*m);
    const UUID anchor = chainWith(m, {ToolType::timingClock});
    (void)commands(*engine);
    // Passing false keeps the running engine, so the commands land in the queue that is read next.
    model->syncChainsCanvas(m, false);
    const auto applied = only<EngineCommand::ApplyToolConfigData>(commands(*engine));
    const auto snapshot = graphSnapshot(*m);
    // Built in the snapshot's node order, the order in which the sync walks the nodes. A node
    // without a configuration is left out, as the sync sends none for it.
    std::vector<EngineCommand::ApplyToolConfigData> expected;
    for (const auto& n : snapshot.nodes())
        if (n.configData) expected.push_back({n.id, *n.configData, false});
    // Guards the comparison below, which two empty lists would pass.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(applied, expected);
    EXPECT_EQ(chainIDs(*m, anchor).size(), 3u);
}

TEST_F(ChainsEditing, AfterAnUndoRowsFollowPositionsAndBrokenChainsDrop) {
    const auto m = studio();
    const UUID a = chainWith(m, {});
    const UUID b = chainWith(m, {});
    const UUID c = chainWith(m, {});
    const auto place = [&](const UUID& anchor, double x, double y) { node(*m, anchor).setPosition({x, y}); };
    // In the second case a leads with y 100 against 101, in spite of its larger x. The last case
    // is the reverse: b leads by y although a has the smaller x.
    struct Case {
        double ay, by, ax, bx;
        std::vector<UUID> order;
    };
    // Within 0.5 on y the smaller x leads; beyond it y decides.
    for (const auto& k :
         {Case{100.2, 100.6, 300, 60, {b, a}}, Case{100, 101, 300, 60, {a, b}}, Case{101, 100, 60, 300, {b, a}}}) {
        place(a, k.ax, k.ay);
        place(b, k.bx, k.by);
        // An order that none of the cases expects, so a call that did nothing could not pass.
        m->setChainOrder({c, a, b});
        // The third chain loses its output: its input reaches no MIDI Out.
        const auto ids = chainIDs(*m, c);
        // The first round breaks the chain. In later rounds it no longer resolves, the list is
        // empty and there is nothing left to remove.
        if (!ids.empty()) canvasOf(*m)->removeNode(ids.back());
        model->normalizeChainState(m);
        EXPECT_EQ(m->chainOrder(), k.order) << k.ay << " " << k.by;
    }
    // Outside chains mode the call returns at once, so even an order that names the broken chain
    // is kept.
    m->setDisplayMode(ModularDisplayMode::modular);
    m->setChainOrder({c});
    model->normalizeChainState(m);
    EXPECT_EQ(m->chainOrder(), (std::vector<UUID>{c}));
}

TEST_F(ChainsEditing, SwitchingToModularKeepsTheGraphInTheChainsArrangement) {
    const auto m = studio();
    chainWith(m, {ToolType::transpose});
    chainWith(m, {});
    m->setExpandedNodeIDs({m->chainOrder()[0]});
    const auto graph = graphSnapshot(*m);
    // The remaining fields keep their defaults, which have to agree with the values
    // switchChainsToModular sets; if one side changes, the positions compared below drift apart.
    ChainsLayoutParameters parameters;
    parameters.leadingInset = model->sidebarInset(*m);
    // The same size the switch falls back on when there is no key window.
    parameters.viewportSize = CanvasSize{1000, 600};
    // Computed ahead of the switch, which empties the chain order and expansions.
    const auto expected = computeChainsLayout(*m, parameters);
    ASSERT_TRUE(expected.recommendedCanvasZoom);

    model->switchChainsToModular(m);
    EXPECT_EQ(m->displayMode(), ModularDisplayMode::modular);
    EXPECT_TRUE(m->chainOrder().empty());
    EXPECT_TRUE(m->expandedNodeIDs().empty());
    EXPECT_EQ(graphSnapshot(*m).connections(), graph.connections());
    EXPECT_EQ(graphSnapshot(*m).nodes().size(), graph.nodes().size());
    for (const auto& [id, point] : expected.nodePositions) EXPECT_EQ(node(*m, id).position(), point);
    EXPECT_EQ(m->canvasZoom(), *expected.recommendedCanvasZoom);
    // The canvas on screen shows the fitted view, and saves it.
    ASSERT_TRUE(expected.recommendedCanvasPan);
    // The live canvas is checked apart from the studio, because it holds its own pan and zoom and
    // would save stale ones over the fitted view.
    EXPECT_EQ(canvasOf(*m)->zoom(), *expected.recommendedCanvasZoom);
    EXPECT_EQ(canvasOf(*m)->pan(), *expected.recommendedCanvasPan);
    EXPECT_EQ(eventsNamed("switched_to_modular").size(), 1u);
    // The state file is read right after the call, with no separate save, so the switch itself has
    // to have written it.
    const auto saved = ModularDocument::read(stateFile());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->modulars.back().displayMode, ModularDisplayMode::modular);
    EXPECT_TRUE(saved->modulars.back().chainOrder.empty());
    EXPECT_EQ(saved->modulars.back().canvasZoom, *expected.recommendedCanvasZoom);
}

TEST_F(ChainsEditing, SyncingCopiesTheGraphOrRebuildsTheEngine) {
    const auto m = studio();
    const UUID anchor = chainWith(m, {ToolType::transpose});
    const auto before = DocumentBridge::engineOf(*m);
    model->syncChainsCanvas(m, false);
    // The same engine shows that the nodes were synced in place.
    EXPECT_EQ(DocumentBridge::engineOf(*m), before);
    model->syncChainsCanvas(m, true);
    const auto after = DocumentBridge::engineOf(*m);
    ASSERT_TRUE(after);
    // The old engine is still held by this test, so a new one cannot pass for it by reusing its
    // address.
    EXPECT_NE(after, before);
    EXPECT_TRUE(after->isRunning());
    EXPECT_EQ(chainIDs(*m, anchor).size(), 3u);
    // Modular studios are left alone.
    m->setDisplayMode(ModularDisplayMode::modular);
    model->syncChainsCanvas(m, true);
    // A rebuild was asked for, but the display mode is checked first, so the engine stays.
    EXPECT_EQ(DocumentBridge::engineOf(*m), after);
}

}  // namespace
}  // namespace qv
