// The channel route editor and the note map editor's parts: the rows as
// built, their menus, the drafts, and the route lists the posted records
// decode to once the engine has applied them.
#include "Quorvane/controls/messages/ChannelRouteEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/notes/NoteMapEditor.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv {
namespace {

using Destination = ChannelRouteDestination;
// Destinations for the expected lists. Channel indices count from 0, so toChannel(3) is what the
// rows call "Ch 4".
const Destination kBlock{Destination::Block{}};
Destination toChannel(std::uint8_t index) {
    return Destination{Destination::Channel{index}};
}

// A view the rows' layers hang in: its presenter records the pop-ups (at
// points of the root layer) and may run something before it picks.
class MenuRoot final : public ControlHostingView {
public:
    class Presenter final : public ui::testing::ScriptedMenuPresenter {
    public:
        std::function<void()> beforePick;
        void popUpAndWait(std::shared_ptr<ui::Menu> menu, double x, double y) override {
            // The exchange empties the hook before calling it, so it runs for one pop-up only.
            if (beforePick) std::exchange(beforePick, nullptr)();
            ScriptedMenuPresenter::popUpAndWait(std::move(menu), x, y);
        }
    };

    // The view is attached after construction because attachHostingView takes the shared pointer,
    // which does not exist inside the constructor.
    static std::shared_ptr<MenuRoot> make() {
        auto root = std::make_shared<MenuRoot>();
        attachHostingView(root->layer, root);
        return root;
    }
    // Lays the row out at (0, y) in the root.
    void place(NodeControl& row, double y, double width = 220) {
        // Hanging the row under the root is what lets a click reach this presenter. A row that is
        // only laid out opens no menu.
        layer->addSublayer(row.layer());
        row.layout(y, width);
    }

    ui::MenuPresenter& menuPresenter() override { return presenter; }
    // Screen and root coordinates are the same here, so expected pop-up points can be worked out
    // from the layout alone.
    ui::Point screenPoint(ui::Point p) const override { return p; }

    std::shared_ptr<ui::Layer> layer = ui::Layer::make();
    Presenter presenter;
};

// Shared by the channel and note map tests. Posted edits wait in the engine's queue until
// applyPosted drains them, so a test decides when a configuration changes.
class RouteEditorTest : public ::testing::Test {
protected:
    // Pending edits are kept per node outside the fixture, so both ids are cleared for the tests
    // that follow.
    ~RouteEditorTest() override {
        forgetPendingConfigEdits(node);
        forgetPendingConfigEdits(other);
    }

    // The posted route lists, applied as the engine would; each asks for a rebuild.
    int applyPosted(ToolProcessor& processor) {
        // Draining empties the queue, so each call sees only what was posted since the one before.
        const auto commands = engine->drainCommandQueueForTesting();
        for (const auto& command : commands) {
            const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
            EXPECT_TRUE(apply);
            if (!apply) continue;
            EXPECT_EQ(apply->nodeID, node);
            EXPECT_TRUE(apply->needsRebuild);
            processor.importConfig(apply->configData);
        }
        // Counts every drained command, even one of the wrong type, so 0 means that nothing at all
        // was posted.
        return static_cast<int>(commands.size());
    }

    // Each row as text: headings in <>, routes and hints as they read, the
    // add row as "from | to".
    static std::vector<std::string> describe(const NodeControlList& rows) {
        // The casts go to the shared row base classes, so the same text form serves the note map's
        // rows. An unknown row gives "?" and fails the comparison instead of being dropped.
        std::vector<std::string> out;
        for (const auto& row : rows) {
            if (const auto* s = dynamic_cast<const SeparatorControl*>(row.get()))
                out.push_back("<" + s->title().value_or("") + ">");
            else if (const auto* r = dynamic_cast<const RouteRemapRow*>(row.get()))
                out.push_back(r->textLayer()->string());
            else if (const auto* h = dynamic_cast<const RouteHintRow*>(row.get()))
                out.push_back("hint: " + h->text());
            else if (dynamic_cast<const RouteDividerRow*>(row.get()))
                out.push_back("---");
            else if (const auto* a = dynamic_cast<const RouteAddRow*>(row.get()))
                out.push_back(a->fromTextLayer()->string() + " | " + a->toTextLayer()->string());
            else
                out.push_back("?");
        }
        return out;
    }

    // The list must not be empty, and the reference is good only while a list still holds the row.
    // A row of another type makes the cast throw std::bad_cast, which fails the test.
    template <typename Row>
    static Row& last(const NodeControlList& rows) {
        return dynamic_cast<Row&>(*rows.back());
    }
    // The row's sublayer frames are in its own coordinates, which mouseDown takes too, so this
    // works wherever the row sits in the root.
    static ui::Point middle(const ui::Layer& layer) { return {layer.frame().midX(), layer.frame().midY()}; }

    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    // Fresh ids keep tests apart in the draft store, which is shared by the whole process.
    UUID node = UUID::random();
    UUID other = UUID::random();
    std::shared_ptr<ChannelRouterProcessor> router = std::make_shared<ChannelRouterProcessor>();
};

// With no routes the hint takes the place of the route rows, and a node without a draft shows the
// default pair.
TEST_F(RouteEditorTest, AnEmptyRouterShowsTheHintAndTheDefaultDraft) {
    const auto rows = makeChannelRouterControls(router, node, engine);
    EXPECT_EQ(describe(rows),
              (std::vector<std::string>{"<Active Routes>", "hint: Create a route below, then press Add.", "---",
                                        "<Create Route>", "Ch 1 | Ch 2"}));
    rows[1]->layout(0, 220);
    const auto items = rows[1]->accessibilityTextItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].identifier, "channel-router-empty-state");
    EXPECT_EQ(items[0].value, "Create a route below, then press Add.");
    // The text is inset by 8 on both sides: 220 - 16 = 204.
    EXPECT_EQ(items[0].frame, (ui::Rect{{8, 4}, {204, 14}}));
    std::vector<double> heights;
    for (const auto& row : rows) heights.push_back(row->height());
    // In row order: heading, hint, divider, heading, add row.
    EXPECT_EQ(heights, (std::vector<double>{12, 22, 14, 12, 32}));
    // Neither another kind of processor nor a null one yields rows, not even the headings.
    EXPECT_TRUE(makeChannelRouterControls(std::make_shared<KeyMapperProcessor>(), node, engine).empty());
    EXPECT_TRUE(makeChannelRouterControls(nullptr, node, engine).empty());
}

// Follows one add from the click through the queue to the rebuilt panel, then repeats it to meet
// the duplicate case.
TEST_F(RouteEditorTest, AddPostsTheRouteAndTheRebuiltPanelKeepsTheDraft) {
    auto root = MenuRoot::make();
    auto rows = makeChannelRouterControls(router, node, engine);
    auto* add = &last<ChannelRouteAddControl>(rows);
    root->place(*add, 0);
    // No menu was used, so this adds the default pair, indices 0 and 1.
    EXPECT_TRUE(add->mouseDown(middle(*add->addBgLayer()), {}));
    EXPECT_EQ(applyPosted(*router), 1);
    EXPECT_EQ(router->configuration().routes(), (std::vector<ChannelRoute>{{0, toChannel(1)}}));

    rows = makeChannelRouterControls(router, node, engine);  // as the canvas does once applied
    EXPECT_EQ(describe(rows), (std::vector<std::string>{"<Active Routes>", "Ch 1 \u2192 Ch 2", "---", "<Create Route>",
                                                        "Ch 1 | Ch 2"}));
    // Assigning rows released the old add row, so the pointer has to be fetched again before it is
    // used.
    add = &last<ChannelRouteAddControl>(rows);
    root->place(*add, 0);
    // Already there: the same one-route list again.
    EXPECT_TRUE(add->mouseDown(middle(*add->addBgLayer()), {}));
    // The duplicate is still posted, with the rebuild flag set; only the list's length shows that
    // nothing was added.
    EXPECT_EQ(applyPosted(*router), 1);
    EXPECT_EQ(router->configuration().routes().size(), 1u);
}

// Uses one add row throughout, so each step starts from the pick the step before it left.
TEST_F(RouteEditorTest, PicksGoThroughMenusAtTheFieldsLowerLeftCorner) {
    auto root = MenuRoot::make();
    auto rows = makeChannelRouterControls(router, node, engine);
    auto& add = last<ChannelRouteAddControl>(rows);
    root->place(add, 40);
    auto& presenter = root->presenter;

    presenter.chooseInNextPopUp("Ch 5");
    EXPECT_TRUE(add.mouseDown(middle(*add.fromBgLayer()), {}));
    // The row sits at y 40 and the field spans 5 to 27 inside it, so its lower edge is at 67 in
    // the root. The x of 8 is the field's left edge.
    EXPECT_EQ(presenter.lastPopUpLocation(), (ui::Point{8, 40 + 27}));
    presenter.chooseInNextPopUp("Ch 5");
    EXPECT_TRUE(add.mouseDown(middle(*add.toBgLayer()), {}));
    EXPECT_EQ(presenter.lastPopUpLocation(), (ui::Point{add.toBgLayer()->frame().minX(), 40 + 27}));
    EXPECT_EQ(describe({rows.back()}), (std::vector<std::string>{"Ch 5 | Ch 5"}));
    // The second pick stored both fields, not just the one that changed. "Ch 5" is index 4.
    EXPECT_EQ(ChannelRouteDraftStore::shared().draft(node), (ChannelRouteDraft{4, toChannel(4)}));
    // A channel routed to itself: nothing posted, the pick stays.
    EXPECT_TRUE(add.mouseDown(middle(*add.addBgLayer()), {}));
    EXPECT_EQ(applyPosted(*router), 0);
    // The add answers its input pair even when it refuses, so the source is still index 4.
    EXPECT_EQ(add.fromChannel(), 4);

    // Blocking is no self-route.
    presenter.chooseInNextPopUp("Ch 1");
    add.mouseDown(middle(*add.fromBgLayer()), {});
    presenter.chooseInNextPopUp("Block");
    add.mouseDown(middle(*add.toBgLayer()), {});
    EXPECT_EQ(add.toTextLayer()->string(), "Block");
    // Source Ch 1 with Block has no channel to compare with the source, so it passes the
    // self-route check.
    EXPECT_TRUE(add.mouseDown(middle(*add.addBgLayer()), {}));
    EXPECT_EQ(applyPosted(*router), 1);
    EXPECT_EQ(router->configuration().routes(), (std::vector<ChannelRoute>{{0, kBlock}}));

    // A dismissed menu changes nothing.
    add.mouseDown(middle(*add.fromBgLayer()), {});
    EXPECT_EQ(add.fromChannel(), 0);
    EXPECT_EQ(ChannelRouteDraftStore::shared().draft(node), (ChannelRouteDraft{0, kBlock}));
    // Between the fields and outside: not handled.
    EXPECT_FALSE(add.mouseDown({add.arrowLayer()->frame().midX(), 16}, {}));
    EXPECT_FALSE(add.mouseDown({2, 16}, {}));
}

// Builds the menus directly, without a pop-up, and reads the check marks from their text form.
TEST_F(RouteEditorTest, TheToMenuMarksTheCurrentDestination) {
    const auto lines = [](const ChannelRouteAddControl& add) {
        auto picked = std::make_shared<std::optional<int>>();
        return ui::testing::ScriptedMenuPresenter::describe(*add.makeToMenu(picked));
    };
    // Empty callbacks are enough, because building a menu calls neither of them.
    const ChannelRouteAddControl toFour(0, toChannel(3), {}, {});
    const auto four = lines(toFour);
    // 16 channels, one separator and Block make 18 lines.
    ASSERT_EQ(four.size(), 18u);
    EXPECT_EQ(four[3], "Ch 4  [checked]");
    EXPECT_EQ(four[16], "---");
    EXPECT_EQ(four[17], "Block");
    const ChannelRouteAddControl blocked(0, kBlock, {}, {});
    const auto block = lines(blocked);
    // Exactly one mark in the whole menu: with Block current, no channel may be checked as well.
    EXPECT_EQ(std::count_if(block.begin(), block.end(), [](const auto& l) { return l.ends_with("[checked]"); }), 1);
    EXPECT_EQ(block[17], "Block  [checked]");
    auto picked = std::make_shared<std::optional<int>>();
    const auto from = ui::testing::ScriptedMenuPresenter::describe(*toFour.makeFromMenu(picked));
    // The source menu has neither separator nor Block, as a route must start at a channel.
    ASSERT_EQ(from.size(), 16u);
    EXPECT_EQ(from[0], "Ch 1  [checked]");
}

// Covers the display order, the hit area of the remove button, and removing a route that is
// present and one that is not.
TEST_F(RouteEditorTest, RoutesShowSortedAndRemovesPostTheRestInStoredOrder) {
    router->modifyConfiguration([](auto& c) {
        // Given out of display order on purpose, with two sources and with a block between channel
        // destinations, so each step of the comparison is needed.
        c = ChannelRouterProcessorConfig({{1, kBlock}, {0, toChannel(2)}, {0, kBlock}, {0, toChannel(1)}});
    });
    const auto rows = makeChannelRouterControls(router, node, engine);
    EXPECT_EQ(describe(rows),
              (std::vector<std::string>{"<Active Routes>", "Ch 1 \u2192 Ch 2", "Ch 1 \u2192 Ch 3", "Ch 1 \u2192 Block",
                                        "Ch 2 \u2192 Block", "---", "<Create Route>", "Ch 1 | Ch 2"}));
    // Row 0 is the heading, so rows[2] is the second route as sorted: Ch 1 to Ch 3.
    auto& second = dynamic_cast<ChannelRouteRemapControl&>(*rows[2]);
    second.layout(0, 220);
    const ui::Rect body = second.removeBgLayer()->frame();
    // The 18 wide button ends 8 before the right edge: 220 - 8 - 18 = 194.
    EXPECT_EQ(body, (ui::Rect{{194, 2}, {18, 18}}));
    EXPECT_FALSE(second.mouseDown({20, 10}, {}));                          // the route's text
    EXPECT_FALSE(second.mouseDown({body.minX() - 4.5, body.midY()}, {}));  // beyond the slop
    // The button reacts a little outside its frame: 3.5 beyond it on both axes still hits, while
    // 4.5 to the left did not.
    EXPECT_TRUE(second.mouseDown({body.minX() - 3.5, body.maxY() + 3.5}, {}));
    EXPECT_EQ(applyPosted(*router), 1);
    const auto expected = std::vector<ChannelRoute>{{0, toChannel(1)}, {0, kBlock}, {1, kBlock}};
    EXPECT_EQ(router->configuration().routes(), expected);
    // Removing a route that is gone posts the list unchanged.
    EXPECT_TRUE(postChannelRouteRemove(router, engine, node, {0, toChannel(2)}));
    EXPECT_EQ(applyPosted(*router), 1);
    EXPECT_EQ(router->configuration().routes(), expected);
    // Even the highest channel index sorts before a block with the same source.
    EXPECT_TRUE(channelRouteShowsBefore({0, toChannel(15)}, {0, kBlock}));
    // A route never sorts before itself; a comparison that said so would break the sort's
    // contract.
    EXPECT_FALSE(channelRouteShowsBefore({0, kBlock}, {0, kBlock}));
}

// Two nodes share the router here, so only the node id can tell their drafts apart.
TEST_F(RouteEditorTest, DraftsBelongToTheirNode) {
    auto root = MenuRoot::make();
    const auto rowsA = makeChannelRouterControls(router, node, engine);
    auto& addA = last<ChannelRouteAddControl>(rowsA);
    root->place(addA, 0);
    root->presenter.chooseInNextPopUp("Ch 9");
    addA.mouseDown(middle(*addA.fromBgLayer()), {});
    // Building a new panel reads the store again, which shows that the pick was saved without
    // pressing Add.
    EXPECT_EQ(describe({makeChannelRouterControls(router, node, engine).back()}),
              (std::vector<std::string>{"Ch 9 | Ch 2"}));
    // The other node has no entry and falls back to the default pair.
    EXPECT_EQ(describe({makeChannelRouterControls(router, other, engine).back()}),
              (std::vector<std::string>{"Ch 1 | Ch 2"}));
}

// popUpAndWait returns only after the menu is done, and the row may be destroyed in between. The
// pick must then be dropped, not applied to a dead row.
TEST_F(RouteEditorTest, APickIsAppliedOnlyWhileTheRowExists) {
    auto root = MenuRoot::make();
    auto rows = makeChannelRouterControls(router, node, engine);
    // Watches the row without keeping it alive, so clearing the list really destroys it.
    std::weak_ptr<NodeControl> weak = rows.back();
    auto& add = last<ChannelRouteAddControl>(rows);
    root->place(add, 0);
    // The panel is rebuilt while the menu is open: the old row goes.
    root->presenter.beforePick = [&] { rows.clear(); };
    root->presenter.chooseInNextPopUp("Ch 7");
    // The row dies during this call, so add must not be used after it.
    EXPECT_TRUE(add.mouseDown(middle(*add.fromBgLayer()), {}));
    EXPECT_TRUE(weak.expired());
    // An empty draft proves that the pick's callback never ran; it would have stored Ch 7.
    EXPECT_FALSE(ChannelRouteDraftStore::shared().draft(node));

    // Without a hosting view no menu opens; the click still counts.
    auto loose = makeChannelRouterControls(router, node, engine);
    auto& alone = last<ChannelRouteAddControl>(loose);
    alone.layout(0, 220);
    EXPECT_TRUE(alone.mouseDown(middle(*alone.toBgLayer()), {}));
    // Still 1 from the first pop-up, as the loose row was never placed under this root.
    EXPECT_EQ(root->presenter.popUpCount(), 1);
}

// The canvas's side: a node layer whose rows the dispatcher rebuilds when
// the route list's signature changes.
class RouterNodeLayer final : public NodeControlLayer {
public:
    NodeControlHost* controlHost() const override { return host_.get(); }
    std::optional<std::int64_t> dynamicInlineControlSignature() const override { return signature_; }
    void setDynamicInlineControlSignature(std::optional<std::int64_t> s) override { signature_ = s; }
    bool isResizable() const override { return true; }
    // The signature is stored along with the rows it was computed for; a later refresh compares
    // against it to decide whether to rebuild.
    void installControlHost(NodeControlList controls, std::optional<std::int64_t> s) override {
        // Replacing the host releases the old one, and its rows go too unless someone else holds
        // them.
        host_ = std::make_unique<NodeControlHost>();
        host_->setControls(std::move(controls));
        signature_ = s;
    }

private:
    std::unique_ptr<NodeControlHost> host_;
    std::optional<std::int64_t> signature_;
};

// Runs the whole cycle through the dispatcher: build, add, refresh before the engine applies the
// edit, apply, refresh again.
TEST_F(RouteEditorTest, TheCanvasRebuildsThePanelOnceTheEngineAppliedAnAdd) {
    const auto canvasNode = CanvasNode::make(node, ToolType::channelRouter, "Ch. Router", {0, 0}, {160, 100}, true,
                                             true, false, {}, router);
    RouterNodeLayer layer;
    // The layer has neither host nor signature yet, so this first refresh installs the panel.
    refreshDynamicInlineControls(canvasNode, layer, engine);
    ASSERT_TRUE(layer.controlHost());
    // A copy of the list, which keeps these rows alive and lets the later check compare them with
    // the current ones.
    const auto built = layer.controlHost()->controls();
    ASSERT_EQ(describe(built).back(), "Ch 1 | Ch 2");
    auto& add = last<ChannelRouteAddControl>(built);
    // Laying the row out is enough for the Add button, which needs no hosting view because it
    // opens no menu.
    add.layout(0, 220);
    EXPECT_TRUE(add.mouseDown(middle(*add.addBgLayer()), {}));
    refreshDynamicInlineControls(canvasNode, layer, engine);  // not applied yet: kept
    // The elements are pointers, so this compares identity: rows rebuilt with the same text would
    // fail.
    EXPECT_EQ(layer.controlHost()->controls(), built);
    EXPECT_EQ(applyPosted(*router), 1);
    refreshDynamicInlineControls(canvasNode, layer, engine);
    EXPECT_EQ(
        describe(layer.controlHost()->controls()),
        (std::vector<std::string>{"<Active Routes>", "Ch 1 \u2192 Ch 2", "---", "<Create Route>", "Ch 1 | Ch 2"}));
}

// Of the 220 width, margins take 16, the button 54, the arrow 18 and three gaps of 6 another 18.
// That leaves 114, or 57 for each field.
TEST_F(RouteEditorTest, AddRowLayout) {
    ChannelRouteAddControl add(0, toChannel(1), {}, {});
    add.layout(0, 220);
    EXPECT_EQ(add.fromBgLayer()->frame(), (ui::Rect{{8, 5}, {57, 22}}));
    EXPECT_EQ(add.arrowLayer()->frame(), (ui::Rect{{71, 9}, {18, 14}}));
    EXPECT_EQ(add.toBgLayer()->frame(), (ui::Rect{{95, 5}, {57, 22}}));
    EXPECT_EQ(add.addBgLayer()->frame(), (ui::Rect{{158, 5}, {54, 22}}));
    EXPECT_EQ(add.addTextLayer()->string(), "Add");
    // The same sum at 120 leaves 14, or 7 for each field, so the minimum applies.
    add.layout(0, 120);  // fields never narrower than 48
    EXPECT_EQ(add.fromBgLayer()->frame().size.width, 48);
}

// Draws a panel with two channel routes and a block. The check asks only that the grab is not
// empty, and compares no picture.
TEST_F(RouteEditorTest, RouterPanelGrab) {
    router->modifyConfiguration([](auto& c) {
        c = ChannelRouterProcessorConfig({{0, toChannel(1)}, {2, toChannel(9)}, {3, kBlock}});
    });
    testing::NodeControlTestHost view(220);
    view.setControls(makeChannelRouterControls(router, node, engine));
    EXPECT_FALSE(view.grab("channel-router-panel", QUORVANE_TEST_ARTIFACTS).empty());
}

// MARK: - Note map

class NoteMapTest : public RouteEditorTest {
protected:
    // The base fixture's engine, node and applyPosted are used as they are; only the processor
    // differs.
    std::shared_ptr<KeyMapperProcessor> mapper = std::make_shared<KeyMapperProcessor>();
};

// Twelve notes make an octave, and note 0 lies in octave -1. Note 59 gives 59 / 12 - 1 = 3, so B3,
// and 60 starts C4; 127 gives octave 9 and remainder 7, a G.
TEST_F(NoteMapTest, NoteNames) {
    const std::vector<std::pair<int, std::string>> names{{0, "C-1"}, {11, "B-1"}, {12, "C0"}, {59, "B3"},
                                                         {60, "C4"}, {61, "C#4"}, {69, "A4"}, {127, "G9"}};
    for (const auto& [note, name] : names) EXPECT_EQ(midiNoteName(static_cast<std::uint8_t>(note)), name);
    EXPECT_EQ(NoteMapRemapControl(64, 65, {}).textLayer()->string(), "E4 \u2192 F4");
}

// The configuration holds an octave shift beside the routes, so an edit of the routes has to carry
// it through.
TEST_F(NoteMapTest, AddFromTheDefaultDraftPostsTheRouteWithTheOctaveKept) {
    // A value other than zero, so that an edit which reset the shift would show.
    mapper->modifyConfiguration([](auto& c) { c.octaveShift = 2; });
    const auto draft = NoteMapDraftStore::shared().draftOrDefault(node);
    EXPECT_EQ(draft, (NoteMapDraft{60, 62}));
    auto root = MenuRoot::make();
    // The row is wired by hand here, with the same two closures the channel panel gives its add
    // row.
    auto add = NoteMapAddControl::make(
        draft.from, draft.to,
        [this](std::uint8_t from, std::uint8_t to) {
            NoteMapDraftStore::shared().setDraft(node, {from, to});
        },
        [this](std::uint8_t from, std::uint8_t to) { return postNoteMapAdd(mapper, engine, node, from, to); });
    root->place(*add, 0);
    EXPECT_EQ(describe({add}), (std::vector<std::string>{"C4 | D4"}));
    EXPECT_TRUE(add->mouseDown(middle(*add->addBgLayer()), {}));
    EXPECT_EQ(applyPosted(*mapper), 1);
    EXPECT_EQ(mapper->configuration().routes, (std::vector<NoteRoute>{{60, 62}}));
    EXPECT_EQ(mapper->configuration().octaveShift, 2);
    // No menu was opened before this point, so it was pressing Add that stored the draft.
    EXPECT_EQ(NoteMapDraftStore::shared().draft(node), (NoteMapDraft{60, 62}));

    // C4 → C4 through the menu: nothing posted.
    root->presenter.chooseInNextPopUp("C4");
    add->mouseDown(middle(*add->toBgLayer()), {});
    const auto lines = root->presenter.popUpLines();
    // One line for each note from 0 to 127, with no separator and no Block, so a line's index is
    // its note number.
    ASSERT_EQ(lines.size(), 128u);
    EXPECT_EQ(lines.front(), "C-1");
    EXPECT_EQ(lines.back(), "G9");
    // The lines show the menu as it was opened, so the mark is on the old pick D4 and not on the
    // C4 just chosen.
    EXPECT_EQ(lines[62], "D4  [checked]");
    EXPECT_EQ(add->toNote(), 60);
    EXPECT_EQ(NoteMapDraftStore::shared().draft(node), (NoteMapDraft{60, 60}));
    EXPECT_TRUE(add->mouseDown(middle(*add->addBgLayer()), {}));
    EXPECT_EQ(applyPosted(*mapper), 0);
    EXPECT_EQ(NoteMapDraftStore::shared().draft(other), std::nullopt);
}

// Two routes share source 60, so the removal must match the destination as well as the source.
TEST_F(NoteMapTest, RemoveTakesTheRouteAndKeepsTheOthersInOrder) {
    mapper->modifyConfiguration([](auto& c) {
        c.routes = {{60, 62}, {60, 64}, {64, 65}};
        c.octaveShift = -1;
    });
    NoteMapRemapControl row(60, 64, [this] { postNoteMapRemove(mapper, engine, node, {60, 64}); });
    row.layout(0, 200);
    EXPECT_EQ(row.route(), (NoteRoute{60, 64}));
    EXPECT_TRUE(row.mouseDown(middle(*row.removeBgLayer()), {}));
    EXPECT_EQ(applyPosted(*mapper), 1);
    EXPECT_EQ(mapper->configuration().routes, (std::vector<NoteRoute>{{60, 62}, {64, 65}}));
    EXPECT_EQ(mapper->configuration().octaveShift, -1);
    // Starts out true, so that false afterwards can only have been written by the call.
    bool posted = true;
    // The pair comes back even though nothing could be posted, so an add row would keep its pick.
    EXPECT_EQ(postNoteMapAdd(mapper, nullptr, node, 1, 2, &posted), (std::pair<std::uint8_t, std::uint8_t>{1, 2}));
    EXPECT_FALSE(posted);  // no engine
}

// Unlike the channel router's hint, this one offers no accessibility item, though its text is
// drawn the same way.
TEST_F(NoteMapTest, TheHintHasNoAccessibilityText) {
    NoteMapHintControl hint(kNoteMapHintText);
    hint.layout(0, 200);
    EXPECT_EQ(hint.text(), "Create a remap below, then press Add.");
    EXPECT_TRUE(hint.accessibilityTextItems().empty());
    // Hint, divider and add row have the same heights as in the channel panel: 22, 14 and 32.
    EXPECT_EQ(hint.height(), 22);
    EXPECT_EQ(NoteMapDividerControl().height(), 14);
    EXPECT_EQ(NoteMapAddControl(0, 1, {}, {}).height(), 32);
}

}  // namespace
}  // namespace qv
