/*
 * Drives an inline rename from its start to Return, Escape, loss of focus or a start on another
 * node, and checks the stored name and the undo steps. The fixture places two named nodes and its
 * begin() also runs the queued scheduler turn, because the field takes the focus only there. One
 * test leaves that turn out to look at the state in between. Most steps call the canvas's command
 * handler directly, while some send a real Return key through the field. The last test grabs
 * pictures of the open field, the renamed node and its context menu.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "Quorvane/canvas/view/testing/CanvasMenusFixture.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using testing::placeNode;

class CanvasRenameTest : public testing::CanvasMenusFixture {
protected:
    void SetUp() override {
        CanvasMenusFixture::SetUp();
        showBound();
        // Centre and size put this node's corner at (100, 150), which the right click in the last
        // test adds to the button's frame.
        a = placeNode(*state, ToolType::transpose, {200, 200}, {200, 100}, {}, "Alt");
        b = placeNode(*state, ToolType::transpose, {500, 200}, {200, 100}, {}, "Bass");
        tick();
    }
    void begin(const std::shared_ptr<CanvasNode>& node) {
        view->beginInlineRename(node->id());
        scheduler.runPending();  // the field takes the focus one turn later
    }
    QLineEdit& field() { return *view->inlineRenameField(); }
    std::string nameOf(const std::shared_ptr<CanvasNode>& node) { return state->node(node->id())->name(); }

    std::shared_ptr<CanvasNode> a, b;
};

TEST_F(CanvasRenameTest, ReturnStoresTheTrimmedNameInOneGroupThatUndoRestores) {
    begin(a);
    EXPECT_FALSE(view->renameActivationPending);
    EXPECT_EQ(field().text(), "Alt");
    EXPECT_EQ(state->selectedNodeIDs(), (std::set<UUID>{a->id()}));
    const std::size_t before = undoCount();
    // Trims to "Neu", so the stored name shows that the outer whitespace went.
    field().setText("  Neu \n");
    EXPECT_TRUE(view->renameFieldDoCommand("insertNewline:"));
    EXPECT_EQ(nameOf(a), "Neu");
    EXPECT_EQ(undoCount(), before + 1);
    EXPECT_EQ(topUndo(), "Rename");
    EXPECT_FALSE(view->renamingNodeID);
    EXPECT_FALSE(field().isVisible());
    state->undoManager().undo(*state, nullptr);
    EXPECT_EQ(nameOf(a), "Alt");
}

TEST_F(CanvasRenameTest, UnchangedOrBlankTextAddsNoGroupAndEscapeKeepsTheName) {
    const std::size_t before = undoCount();
    // The same name, spaces that trim to nothing and empty text each take the path that closes
    // without recording.
    for (const char* text : {"Alt", "   ", ""}) {
        begin(a);
        field().setText(text);
        EXPECT_TRUE(view->renameFieldDoCommand("insertNewline:"));
        EXPECT_EQ(nameOf(a), "Alt") << text;
    }
    begin(a);
    field().setText("Changed");
    EXPECT_FALSE(view->renameFieldDoCommand("moveLeft:"));  // the field's own
    EXPECT_TRUE(view->renamingNodeID);
    EXPECT_TRUE(view->renameFieldDoCommand("cancelOperation:"));
    EXPECT_EQ(nameOf(a), "Alt");
    EXPECT_FALSE(view->renamingNodeID);
    EXPECT_EQ(undoCount(), before);
    // A name another node carries is accepted.
    begin(a);
    field().setText("Bass");
    // A real key press, so this also covers the signal connections that the direct calls pass by.
    QTest::keyClick(&field(), Qt::Key_Return);
    EXPECT_EQ(nameOf(a), "Bass");
}

TEST_F(CanvasRenameTest, StartingOnAnotherNodeCommitsTheFirst) {
    begin(a);
    field().setText("Arp");
    // The second start commits "Arp" before it loads "Bass" into the same field.
    begin(b);
    EXPECT_EQ(nameOf(a), "Arp");
    EXPECT_EQ(view->renamingNodeID, b->id());
    EXPECT_EQ(field().text(), "Bass");
}

TEST_F(CanvasRenameTest, TheFirstEndOfEditingIsIgnored) {
    view->beginInlineRename(a->id());
    field().setText("Early");
    // Swallowed by the one-shot flag; the next call gets past it and is stopped by the pending
    // flag.
    view->renameFieldDidEndEditing();  // the start's own
    EXPECT_EQ(view->renamingNodeID, a->id());
    view->renameFieldDidEndEditing();  // still activating: ignored
    EXPECT_EQ(view->renamingNodeID, a->id());
    scheduler.runPending();
    view->renameFieldDidEndEditing();  // a real loss of focus commits
    EXPECT_EQ(nameOf(a), "Early");
    EXPECT_FALSE(view->renamingNodeID);
}

TEST_F(CanvasRenameTest, GrabsOfAnOpenRenameAndANodesContextMenu) {
    view->resize(700, 330);
    begin(a);
    field().setText("Lead Line");
    view->renderTick();
    EXPECT_FALSE(ui::testing::grabPng(view.get(), "canvas-rename-open", QUORVANE_TEST_ARTIFACTS).empty());
    QTest::keyClick(&field(), Qt::Key_Return);
    tick();
    EXPECT_FALSE(ui::testing::grabPng(view.get(), "canvas-renamed-node", QUORVANE_TEST_ARTIFACTS).empty());
    // The Qt presenter's menu for the right click on the power button.
    const ui::Rect f = view->nodeLayers.at(a->id())->headerButtonFrame(NodeCALayer::HeaderButton::power);
    // The button's frame is relative to the node, so the node's corner (100, 150) is added to
    // reach the canvas point.
    rightClick(100 + f.midX(), 150 + f.midY());
    ASSERT_TRUE(menus.lastPopUp());
    ui::ActionRouter router;
    ui::QtMenuPresenter qt(router, nullptr);
    QMenu* menu = qt.makeMenu(menus.lastPopUp(), nullptr);
    menu->adjustSize();
    EXPECT_FALSE(ui::testing::grabPng(menu, "canvas-node-context-menu", QUORVANE_TEST_ARTIFACTS).empty());
    // Made without a parent, so the test deletes it.
    delete menu;
}

}  // namespace
}  // namespace qv
