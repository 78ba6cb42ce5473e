// Processor headers before Qt's (its `emit` macro).
#include "Quorvane/processors/sequencers/PlayheadsProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/messages/TimingClockProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/NodeHeaderMenus.h"
#include "Quorvane/canvas/view/testing/CanvasMenusFixture.h"
#include "Quorvane/controls/ControlHostingView.h"

namespace qv {
namespace {

using testing::placeNode;
using Button = NodeCALayer::HeaderButton;

// The items of an enabled node, with "---" for a separator. For a disabled node the first one
// reads "Enable".
const std::vector<std::string> kNodeItems{"Disable", "---", "Rename", "---", "Copy", "Duplicate", "---", "Delete Node"};

// Takes the first list by value, so it can be extended and returned without touching the caller's
// copy.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CanvasMenusTest : public testing::CanvasMenusFixture {
protected:
    // The centre of a header button in view coordinates (zoom 1, no pan).
    ui::Point buttonCentre(const CanvasNode& node, Button button) {
        // The button's frame is relative to the node's top left corner, so the node's origin is
        // added. A node's position is its centre: at (300, 200) with size 200 by 100 it covers x
        // 200 to 400 and y 150 to 250.
        const ui::Rect f = view->nodeLayers.at(node.id())->headerButtonFrame(button);
        const ui::Rect r = canvasinput::nodeRect(node);
        return {r.minX() + f.midX(), r.minY() + f.midY()};
    }
    // Loads the posted bytes into a fresh processor of the same type and returns its typed
    // configuration, so tests can compare fields instead of bytes. A command of another kind fails
    // the test and yields the processor's default configuration rather than reading through null.
    template <typename Processor>
    static auto decoded(const EngineCommand& command, std::shared_ptr<Processor> into) {
        const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
        EXPECT_TRUE(apply);
        if (apply) into->importConfig(apply->configData);
        return into->configuration();
    }
};

TEST_F(CanvasMenusTest, ANodeRowFindsTheCanvasAsItsHostAndOpensMenusThroughItsPresenter) {
    showBound();
    const auto node = placeNode(*state, ToolType::transpose, {200, 200}, {200, 100});
    tick();
    // A picker or stepper row looks up its host from its own layer.
    const auto found = findHostingView(*view->nodeLayers.at(node->id()), {10, 40});
    ASSERT_TRUE(found.view);
    EXPECT_EQ(found.view->widget(), view.get());
    found.view->menuPresenter().popUpAndWait(std::make_shared<ui::Menu>("Pick"), 1, 2);
    EXPECT_EQ(menus.popUpCount(), 1);
    // Gone with the canvas: a row kept alive past it finds no host.
    const auto layer = view->nodeLayers.at(node->id());
    // The layer pointer taken above keeps the row alive, so the lookup runs on a real layer whose
    // canvas is gone.
    view.reset();
    EXPECT_FALSE(findHostingView(*layer, {10, 40}).view);
}

TEST_F(CanvasMenusTest, ARightClickSelectsAnUnselectedNodeAndKeepsAMultiSelection) {
    showBound();
    const auto a = placeNode(*state, ToolType::transpose, {200, 200}, {200, 100});
    const auto b = placeNode(*state, ToolType::transpose, {500, 200}, {200, 100});
    tick();
    // In the header, away from every button: only the node's own items.
    rightClick(160, 164);
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{a->id()}));
    EXPECT_EQ(popUpLines(), kNodeItems);
    // Node a covers x 100 to 300 and b x 400 to 600. The second click lands on b, which is already
    // selected, so both must stay selected.
    state->setSelectedNodeIDs({a->id(), b->id()});
    rightClick(460, 230);
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{a->id(), b->id()}));
    // Shown one main-queue turn later, at the click.
    EXPECT_EQ(menus.popUpCount(), 2);
    EXPECT_EQ(view->activeContextMenu, menus.lastPopUp());
}

TEST_F(CanvasMenusTest, OnThePowerButtonTheLearnItemsComeFirst) {
    showBound();
    const auto node = placeNode(*state, ToolType::transpose, {300, 200}, {200, 100});
    tick();
    // The same node offers a longer menu here than elsewhere in its header, so the click has to
    // hit the button itself.
    const ui::Point p = buttonCentre(*node, Button::power);
    rightClick(p.x, p.y);
    EXPECT_EQ(popUpLines(), joined({"MIDI Learn Power", "---"}, kNodeItems));
}

TEST_F(CanvasMenusTest, OnASplitMenuButtonTheOptionsComeFirstWithTheirMarks) {
    attachEngine();
    showBound();
    const auto node = addNode(ToolType::split, {300, 200});
    // Sets one of the two options, so the expected list shows a marked and an unmarked item side
    // by side.
    std::static_pointer_cast<SplitProcessor>(node->processor())->modifyConfiguration([](SplitProcessorConfig& c) {
        c.transposeMoved = true;
    });
    tick();
    const ui::Point p = buttonCentre(*node, Button::menu);
    rightClick(p.x, p.y);
    EXPECT_EQ(popUpLines(), joined({"From Channel Only", "Transpose  [checked]", "---"}, kNodeItems));
}

TEST_F(CanvasMenusTest, TheEmptyCanvasOffersThePaletteThenPasteAndSelectAll) {
    showBound();
    const auto node = placeNode(*state, ToolType::transpose, {300, 200}, {200, 100});
    state->setSelectedNodeIDs({node->id()});
    tick();
    // Well outside the node, which ends at x 400 and y 250. A right click on empty canvas leaves
    // the selection as it was.
    rightClick(800, 500);
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{node->id()}));
    const auto lines = popUpLines();
    // The flattened lines include submenu entries as paths such as "Control/Voice Filter". The
    // order of the top level is therefore checked on the menu's own items.
    std::vector<std::string> top;
    for (const auto& item : menus.lastPopUp()->items())
        top.push_back(item.kind == ui::MenuItem::Kind::separator ? "---" : item.title);
    ASSERT_GE(top.size(), 4u);
    EXPECT_EQ(top.front(), "I/O");
    // Checks just the two ends of the palette, its first title and the last four entries, so tools
    // can be added in between without breaking the test.
    EXPECT_EQ(std::vector<std::string>(top.end() - 4, top.end()),
              (std::vector<std::string>{"NRPN / RPN", "---", "Paste", "Select All"}));
    // Neither title may turn up at any depth, which is why the flattened lines are searched and
    // not the top level.
    for (const auto& line : lines) {
        EXPECT_EQ(line.find("Bounce Arp"), std::string::npos) << line;
        EXPECT_EQ(line.find("AUv3"), std::string::npos) << line;
    }
    // A match at position 0 means the line starts with "Control/", so this finds the first entry
    // of that submenu.
    const auto control =
        std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Control/", 0) == 0; });
    ASSERT_NE(control, lines.end());
    EXPECT_EQ(*control, "Control/Voice Filter");
    // Paste is never disabled; with nothing copied it changes nothing.
    const std::size_t before = state->nodes().size();
    EXPECT_TRUE(menus.pickInPopUp("Paste"));
    EXPECT_EQ(state->nodes().size(), before);
    EXPECT_TRUE(menus.pickInPopUp("Select All"));
    EXPECT_EQ(state->selectedNodeIDs().size(), 1u);
}

TEST_F(CanvasMenusTest, AToolItemCentresItsNodeOnTheClickedPointAtAnyPanAndZoom) {
    showBound();
    state->setZoom(2);
    state->setPan({40, -30});
    tick();
    // The pan is taken off before dividing by the zoom: (440 - 40) / 2 = 200 and (370 + 30) / 2 =
    // 200.
    rightClick(440, 370);  // canvas (200, 200)
    // Changing the zoom while the menu is open shows that the canvas point was fixed at the click.
    // Converting the click only now would give (800, 800).
    state->setZoom(0.5);   // where the item is chosen no longer matters
    const ui::MenuItem* item = menus.lastPopUp()->find("Transpose");
    ASSERT_TRUE(item && item->handler);
    item->handler();
    ASSERT_EQ(state->nodeOrder().size(), 1u);
    const auto node = state->node(state->nodeOrder().front());
    EXPECT_EQ(node->toolType(), ToolType::transpose);
    // The position is the node's centre, so it equals the clicked point with no half size to allow
    // for.
    EXPECT_DOUBLE_EQ(node->position().x, 200);
    EXPECT_DOUBLE_EQ(node->position().y, 200);
}

TEST_F(CanvasMenusTest, TheNodeCommandsActOnTheClickedNodeAlone) {
    showBound();
    const auto a = placeNode(*state, ToolType::transpose, {200, 200}, {200, 100});
    const auto b = placeNode(*state, ToolType::transpose, {500, 200}, {200, 100});
    state->setSelectedNodeIDs({a->id(), b->id()});
    tick();
    // The right click on a keeps both nodes selected; it is the chosen command that narrows the
    // selection to the clicked one.
    rightClick(160, 230);
    ASSERT_TRUE(menus.pickInPopUp("Copy"));
    ASSERT_TRUE(state->clipboard());
    // One node, not two: Copy works on the clicked node even though both were selected when the
    // menu opened.
    EXPECT_EQ(state->clipboard()->nodes.size(), 1u);
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{a->id()}));
    ASSERT_TRUE(menus.pickInPopUp("Disable"));
    EXPECT_FALSE(state->node(a->id())->isEnabled());
    EXPECT_EQ(topUndo(), "Disable Transpose");
    rightClick(160, 230);
    // A new right click builds a new menu, so its first item follows the node's present state.
    EXPECT_EQ(popUpLines().front(), "Enable");
    ASSERT_TRUE(menus.pickInPopUp("Rename"));
    EXPECT_FALSE(view->renamingNodeID);  // one main-queue turn later
    scheduler.runPending();
    EXPECT_EQ(view->renamingNodeID, a->id());
    // Ends the rename before the next click, so that the menu for b is opened with no name field
    // active.
    view->commitInlineRename();
    rightClick(460, 230);
    ASSERT_TRUE(menus.pickInPopUp("Delete Node"));
    EXPECT_FALSE(state->node(b->id()));
    EXPECT_TRUE(state->node(a->id()));
}

TEST_F(CanvasMenusTest, AnInactiveCanvasShowsNoMenu) {
    showBound();
    placeNode(*state, ToolType::transpose, {300, 200}, {200, 100});
    tick();
    view->setActive(false);
    // One click on the node's body and one on empty canvas, since the two open different menus
    // when the canvas is active.
    rightClick(300, 230);
    rightClick(800, 500);
    EXPECT_EQ(menus.popUpCount(), 0);
}

TEST_F(CanvasMenusTest, MenuDidCloseForgetsOnlyItsOwnMenu) {
    showBound();
    rightClick(800, 500);
    const auto shown = view->activeContextMenu;
    ASSERT_TRUE(shown);
    // Menus are told apart by identity: closing some other menu must not make the view forget the
    // one on screen.
    view->menuDidClose(std::make_shared<ui::Menu>());
    EXPECT_EQ(view->activeContextMenu, shown);
    view->menuDidClose(shown);
    EXPECT_FALSE(view->activeContextMenu);
}

// --- header menus -----------------------------------------------------------------------

TEST_F(CanvasMenusTest, AClockShowsItsThreeOptionsMarkedByTheirFields) {
    attachEngine();
    showBound();
    const auto node = addNode(ToolType::timingClock, {300, 200});
    std::static_pointer_cast<TimingClockProcessor>(node->processor())
        ->modifyConfiguration([](TimingClockProcessorConfig& c) {
            c.sendStart = true;
            c.sendStop = false;
            c.roundLiveBpm = true;
        });
    const auto menu = view->nodeHeaderMenu(node->id());
    ASSERT_TRUE(menu);
    // Sets the three fields to on, off, on, so a mark wired to a neighbouring field would show up.
    // The order of the items is part of the check.
    EXPECT_EQ(ui::testing::ScriptedMenuPresenter::describe(*menu),
              (std::vector<std::string>{"Send Start  [checked]", "Send Stop", "Round Learned BPM  [checked]"}));
    EXPECT_EQ(view->activeContextMenu, menu);
    for (const auto& item : menu->items()) EXPECT_TRUE(item.enabled);
}

TEST_F(CanvasMenusTest, ForwardMidiOnPlayheadsPostsOnlyThatFieldInvertedWithoutRebuildOrUndo) {
    attachEngine();
    showBound();
    const auto node = addNode(ToolType::playheads, {300, 200});
    tick();
    (void)drain();
    // Taken after the node was added, so that step is not counted against the toggle.
    const std::size_t undos = undoCount();
    const auto before = std::static_pointer_cast<PlayheadsProcessor>(node->processor())->configuration();
    // The left click on the menu button pops the menu up on the next turn.
    const ui::Point p = buttonCentre(*node, Button::menu);
    // A full click: the press on the button asks for the menu without starting a node drag, so the
    // release has nothing to move.
    view->mouseDown(mouse(ui::MouseEvent::Kind::down, p.x, p.y));
    view->mouseUp(mouse(ui::MouseEvent::Kind::up, p.x, p.y));
    scheduler.runPending();
    ASSERT_TRUE(menus.pickInPopUp("Forward MIDI"));
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    const auto* apply = commands[0].as<EngineCommand::ApplyToolConfigData>();
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->nodeID, node->id());
    EXPECT_FALSE(apply->needsRebuild);
    // Comparing the whole configuration, with just this field flipped, also catches any other
    // field that changed along the way.
    auto expected = before;
    expected.forwardIn = !before.forwardIn;
    EXPECT_EQ(decoded(commands[0], std::make_shared<PlayheadsProcessor>()), expected);
    EXPECT_EQ(undoCount(), undos);
}

TEST_F(CanvasMenusTest, OnlySplitAndTransposeChannelOptionsRebuild) {
    attachEngine();
    showBound();
    const auto split = addNode(ToolType::split, {200, 200});
    const auto transpose = addNode(ToolType::transpose, {500, 200});
    const auto clock = addNode(ToolType::timingClock, {200, 450});
    (void)drain();
    struct Case {
        std::shared_ptr<CanvasNode> node;
        std::string key;
        bool rebuild;
    };
    // The queue is drained in every round, so the single command counted belongs to that toggle.
    // Toggling split twice is fine, as the rebuild flag depends on the option and not on its
    // value.
    for (const Case& c : std::vector<Case>{{split, "fromChannelOnly", true},
                                           {split, "transposeMoved", true},
                                           {transpose, "fromChannelOnly", true},
                                           {clock, "sendStart", false}}) {
        view->toggleNodeHeaderMenuItem(c.node->id(), c.key);
        const auto commands = drain();
        ASSERT_EQ(commands.size(), 1u) << c.key;
        EXPECT_EQ(commands[0].as<EngineCommand::ApplyToolConfigData>()->needsRebuild, c.rebuild) << c.key;
    }
    // An unknown key finds no option and must not post an unchanged configuration either.
    view->toggleNodeHeaderMenuItem(clock->id(), "noSuchKey");
    EXPECT_TRUE(drain().empty());
}

TEST_F(CanvasMenusTest, ASecondQuickToggleStartsFromTheFirstOnesResult) {
    attachEngine();
    showBound();
    const auto node = addNode(ToolType::timingClock, {300, 200});
    (void)drain();
    // Sent before anything has applied the first command, so the processor itself still holds the
    // old values.
    view->toggleNodeHeaderMenuItem(node->id(), "sendStop");
    // Before the engine applied it, the menu already shows the new value.
    EXPECT_EQ(ui::testing::ScriptedMenuPresenter::describe(*view->nodeHeaderMenu(node->id()))[1], "Send Stop");
    view->toggleNodeHeaderMenuItem(node->id(), "sendStart");
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 2u);
    // Each command carries a complete configuration. Had the second toggle started from the
    // processor's values, it would have switched sendStop on again; both must be off in the last
    // one.
    const auto last = decoded(commands[1], std::make_shared<TimingClockProcessor>());
    EXPECT_FALSE(last.sendStop);  // the first toggle is not brought back
    EXPECT_FALSE(last.sendStart);
}

TEST_F(CanvasMenusTest, WithoutEngineOrOptionsNothingHappens) {
    showBound();
    const auto clock = addNode(ToolType::timingClock, {200, 200});
    const auto arp = addNode(ToolType::arp, {500, 200});
    // Makes sure the processor exists, so the toggle below does nothing for lack of an engine and
    // not for lack of a configuration.
    ASSERT_TRUE(clock->processor());
    const auto before = std::static_pointer_cast<TimingClockProcessor>(clock->processor())->configuration();
    view->toggleNodeHeaderMenuItem(clock->id(), "sendStart");
    EXPECT_EQ(std::static_pointer_cast<TimingClockProcessor>(clock->processor())->configuration(), before);
    EXPECT_FALSE(nodeHeaderMenuItems(*arp));
    EXPECT_FALSE(view->nodeHeaderMenu(arp->id()));
    EXPECT_FALSE(toggledConfigData(*arp, "forwardClock"));
    // Building the toggled data needs no engine; posting it does. An option of another tool's menu
    // gives nothing, as the last check shows.
    EXPECT_TRUE(toggledConfigData(*clock, "sendStart"));
    EXPECT_FALSE(toggledConfigData(*clock, "forwardClock"));
    // A menu kind without its processor shows no menu.
    const auto bare = placeNode(*state, ToolType::timingClock, {500, 450}, {200, 100});
    EXPECT_FALSE(view->nodeHeaderMenu(bare->id()));
}

}  // namespace
}  // namespace qv
