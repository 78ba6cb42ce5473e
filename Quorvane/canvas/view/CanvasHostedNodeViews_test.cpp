// Processor headers before Qt's (its `emit` macro).
#include "Quorvane/processors/messages/NotesProcessor.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QTextCursor>

#include <nlohmann/json.hpp>

#include "Quorvane/canvas/view/AccessibilityActionProxyView.h"
#include "Quorvane/canvas/view/HostedNodeViewFactory.h"
#include "Quorvane/canvas/view/NotesNodeView.h"
#include "Quorvane/canvas/view/testing/CanvasMenusFixture.h"
#include "Quorvane/nodeviews/AUv3HostNodeView.h"
#include "Quorvane/nodeviews/ChordDetectorNodeView.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using testing::placeNode;

// A plain widget per hosted node, counting what the canvas asks of it.
class FakeSubview final : public SpecialNodeSubview {
public:
    // The canvas is the widget's Qt parent and may destroy it first; the QPointer then turns null
    // instead of dangling. The object name is what findChildren looks for.
    FakeSubview(ToolType kind, QWidget* parent, int& updates) : widget_(new QWidget(parent)), updates_(updates) {
        widget_->setObjectName(kind == ToolType::chordDetector ? "fake-chord" : "fake-unit");
    }
    QWidget* widget() const override { return widget_.data(); }
    void update(const CanvasNode&, const std::shared_ptr<EngineThread>&) override { ++updates_; }

private:
    QPointer<QWidget> widget_;
    // Refers to the factory's counter, so the factory must outlive any update call.
    int& updates_;
};

class FakeFactory final : public SpecialNodeViewFactory {
public:
    int made = 0;
    int updates = 0;
    std::unique_ptr<SpecialNodeSubview> make(ToolType kind, QWidget* parent) override {
        // Refused kinds are not counted, so `made` is exactly the number of subviews handed out.
        if (kind != ToolType::chordDetector && kind != ToolType::auv3Host) return nullptr;
        ++made;
        return std::make_unique<FakeSubview>(kind, parent, updates);
    }
};

QRect rectOf(ui::Rect r) {
    // The cast drops fractions, which loses nothing here because specialSubviewFrame returns whole
    // points.
    return QRect(int(r.minX()), int(r.minY()), int(r.size.width), int(r.size.height));
}

TEST(SpecialSubviewFrame, InsetsMinimumsAndRounding) {
    using canvasgeometry::specialSubviewFrame;
    using canvasgeometry::specialSubviewMinimumSize;
    const auto chord = specialSubviewMinimumSize(ToolType::chordDetector);
    // x = 100 + 6, y = 50 + 28 + 48 + 6 = 132, width 200 - 12 = 188, height 150 - 28 - 48 - 12 =
    // 62, which is above the minimum of 50.
    EXPECT_EQ(rectOf(specialSubviewFrame({{100, 50}, {200, 150}}, 48, chord)), QRect(106, 132, 188, 62));
    // With a node 100 high only 100 - 28 - 48 - 12 = 12 is left, so the minimum of 50 decides the
    // height.
    EXPECT_EQ(rectOf(specialSubviewFrame({{100, 50}, {200, 100}}, 48, chord)), QRect(106, 132, 188, 50));
    // y = 28 + 4 + 6 = 38 and height 100 - 28 - 4 - 12 = 56; both sizes are above the notes'
    // minimum of 40.
    EXPECT_EQ(rectOf(specialSubviewFrame({{0, 0}, {200, 100}}, 4, specialSubviewMinimumSize(ToolType::notes))),
              QRect(6, 38, 188, 56));
    // 100 - 12 = 88 is narrower than the audio unit's minimum, so 120 wins.
    EXPECT_EQ(specialSubviewFrame({{0, 0}, {100, 100}}, 4, specialSubviewMinimumSize(ToolType::auv3Host)).size.width,
              120);
    // Outward to whole points.
    EXPECT_EQ(rectOf(specialSubviewFrame({{0.5, 0.25}, {100.2, 100}}, 4, {40, 40})), QRect(6, 38, 89, 57));
}

class CanvasSpecialViewsTest : public testing::CanvasMenusFixture {
protected:
    std::shared_ptr<SpecialNodeViewFactory> specialViews() override { return fake; }
    QWidget* hosted(const char* name) { return view->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly); }
    std::shared_ptr<FakeFactory> fake = std::make_shared<FakeFactory>();
};

TEST_F(CanvasSpecialViewsTest, SubviewsSitBelowHeaderAndControlsAndFollowPanAndZoom) {
    // These control heights give c = 4 + 20 + 24 = 48 for the chord detector; the notes node below
    // has no controls and gets c = 4.
    factory->heights[ToolType::chordDetector] = {20, 24};
    showBound();
    // placeNode takes the centre, then the size: the rectangle starts at (200 - 100, 125 - 75) =
    // (100, 50), as in the frame test above.
    const auto chord = placeNode(*state, ToolType::chordDetector, {200, 125}, {200, 150});
    const auto notes = placeNode(*state, ToolType::notes, {100, 350}, {200, 100});
    const auto unit = placeNode(*state, ToolType::auv3Host, {600, 300}, {100, 200});
    placeNode(*state, ToolType::messageList, {600, 100}, {200, 150});
    placeNode(*state, ToolType::playheads, {400, 500}, {200, 100});
    tick();
    ASSERT_EQ(view->chordDetectorViews.size(), 1u);
    QWidget* chordView = view->chordDetectorViews.at(chord->id())->widget();
    EXPECT_EQ(chordView->geometry(), QRect(106, 132, 188, 62));
    ASSERT_EQ(view->notesViews.size(), 1u);
    // The node starts at (0, 300), so the editor's top is 300 + 28 + 4 + 6 = 338.
    EXPECT_EQ(view->notesViews.at(notes->id())->geometry(), QRect(6, 338, 188, 56));
    ASSERT_EQ(view->auv3HostViews.size(), 1u);
    EXPECT_EQ(view->auv3HostViews.at(unit->id())->widget()->width(), 120);
    // The chord detector and the audio unit make two; the notes editor is built by the canvas
    // itself and does not go through the factory.
    EXPECT_EQ(fake->made, 2);  // messageList and playheads get none

    state->setPan({15, -5});
    tick();
    // The pan moves the widget by (15, -5) from (106, 132) and leaves its size alone.
    EXPECT_EQ(chordView->geometry(), QRect(121, 127, 188, 62));
    state->setPan({0, 0});
    state->setZoom(2);
    tick();
    // R doubles: (200, 100, 400, 300); the insets do not.
    EXPECT_EQ(chordView->geometry(), QRect(206, 182, 388, 212));
    EXPECT_EQ(view->chordDetectorViews.at(chord->id())->widget(), chordView);  // reused
    EXPECT_EQ(fake->made, 2);
}

TEST_F(CanvasSpecialViewsTest, ADeletedOrUndoneNodeLosesItsViewAtTheNextTick) {
    showBound();
    const UUID chord = state->addNode(ToolType::chordDetector, {500, 200});
    const UUID notes = state->addNode(ToolType::notes, {150, 150});
    tick();
    ASSERT_EQ(view->notesViews.size(), 1u);
    ASSERT_EQ(view->chordDetectorViews.size(), 1u);
    // A QPointer, because the canvas deletes the editor later and a plain pointer would dangle by
    // the check below.
    QPointer<NotesNodeView> text = view->notesViews.at(notes);
    state->setSelectedNodeIDs({notes});
    state->deleteSelection();
    tick();
    EXPECT_TRUE(view->notesViews.empty());
    // Holds both before and after the deferred deletion: the editor is either gone or already
    // unparented.
    EXPECT_TRUE(!text || text->parentWidget() != view.get());
    state->undoManager().undo(*state, nullptr);  // the notes come back ...
    state->undoManager().undo(*state, nullptr);  // ... and again: the notes' addition goes
    state->undoManager().undo(*state, nullptr);  // the chord detector's addition goes
    tick();
    EXPECT_TRUE(view->notesViews.empty());
    EXPECT_TRUE(view->chordDetectorViews.empty());
    // Looks at the canvas's children as well as the maps: an erased entry whose widget stayed
    // parented would still be drawn.
    EXPECT_EQ(view->findChildren<QWidget*>("fake-chord", Qt::FindDirectChildrenOnly).size(), 0);
    (void)chord;
}

// --- the notes editor ---------------------------------------------------------------------

class NotesViewTest : public testing::CanvasMenusFixture {
protected:
    // Null both when the id has no entry and when the entry's widget has been destroyed.
    NotesNodeView* notesView(const UUID& id) {
        const auto it = view->notesViews.find(id);
        return it == view->notesViews.end() ? nullptr : it->second.data();
    }
    static std::string postedText(const EngineCommand& command) {
        const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
        EXPECT_TRUE(apply);
        // EXPECT_TRUE records the failure but goes on, and ASSERT_TRUE cannot be used in a
        // function that returns a value, so this return prevents the null dereference.
        if (!apply) return {};
        // A text edit has to reach the engine without asking for a rebuild.
        EXPECT_FALSE(apply->needsRebuild);
        return nlohmann::json::parse(apply->configData).at("text").get<std::string>();
    }
};

TEST_F(NotesViewTest, EachTypedCharacterPostsTheWholeText) {
    attachEngine();
    showBound();
    const auto node = addNode(ToolType::notes, {200, 150});
    // Sets the text in the processor directly, so the editor first learns of it when the tick
    // configures it.
    std::static_pointer_cast<NotesProcessor>(node->processor())->modifyConfiguration([](NotesProcessorConfig& c) {
        c.text = "Verse";
    });
    tick();
    (void)drain();
    NotesNodeView* notes = notesView(node->id());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->textView()->toPlainText(), "Verse");
    EXPECT_EQ(ui::accessibilityIdentifier(notes->textView()), "notes-text");
    EXPECT_EQ(notes->textView()->accessibleName(), "Notes Text");
    EXPECT_EQ(ui::accessibilityIdentifier(notes->scrollView()), "notes-scroll");
    EXPECT_EQ(notes->textView()->font().family(), ui::Fonts::qfont(ui::Font::monospaced(12)).family());
    // Puts the caret at the end whatever loading the text did to it; at the start, the key would
    // give "!Verse".
    notes->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(notes->textView(), "!");
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].as<EngineCommand::ApplyToolConfigData>()->nodeID, node->id());
    EXPECT_EQ(postedText(commands[0]), "Verse!");
    EXPECT_EQ(undoCount(), 1u);  // the addition only
    // The engine has not applied it yet: a pass now keeps what was typed.
    state->setPan({1, 0});
    tick();
    EXPECT_EQ(notes->textView()->toPlainText(), "Verse!");
    // Loading text into the editor must not count as typing, or passes would post commands of
    // their own.
    EXPECT_TRUE(drain().empty());
}

TEST_F(NotesViewTest, ConfiguringWithTheSameTextKeepsTheCaret) {
    showBound();
    const auto node = addNode(ToolType::notes, {200, 150});
    std::static_pointer_cast<NotesProcessor>(node->processor())->modifyConfiguration([](NotesProcessorConfig& c) {
        c.text = "one two";
    });
    NotesNodeView notes;
    // A null engine is accepted, so the editor can be configured without anything to post to.
    notes.configure(*node, nullptr);
    QTextCursor cursor = notes.textView()->textCursor();
    // Between "one" and the space: neither the start nor the end, where a reset caret would land.
    cursor.setPosition(3);
    notes.textView()->setTextCursor(cursor);
    // Twice, since the canvas configures the editor again on every pass.
    notes.configure(*node, nullptr);
    notes.configure(*node, nullptr);
    EXPECT_EQ(notes.textView()->textCursor().position(), 3);
    // A node of another kind leaves it as it was.
    const auto other = addNode(ToolType::transpose, {500, 150});
    notes.configure(*other, nullptr);
    EXPECT_EQ(notes.nodeID(), node->id());
}

TEST_F(NotesViewTest, AnInvalidatedViewPostsNothing) {
    attachEngine();
    const auto node = addNode(ToolType::notes, {200, 150});
    (void)drain();
    QWidget parent;
    auto* notes = new NotesNodeView(&parent);
    notes->configure(*node, engine);
    // This is what the canvas does when it takes an editor out, so edits made before the deferred
    // deletion must not reach the engine either.
    notes->setParent(nullptr);  // out of its parent
    EXPECT_TRUE(notes->isInvalidated());
    EXPECT_FALSE(notes->nodeID());
    notes->textView()->setPlainText("lost");
    // Configuring again does not revive the view, which is why the canvas replaces an invalidated
    // one.
    notes->configure(*node, engine);
    notes->textView()->setPlainText("still lost");
    EXPECT_TRUE(drain().empty());
    // Without a parent no other object deletes it, so the test must.
    delete notes;
}

TEST_F(NotesViewTest, AfterTheCanvasLeavesItsWindowAndReturnsTypingStillPosts) {
    attachEngine();
    showBound();
    const auto node = addNode(ToolType::notes, {200, 150});
    tick();
    (void)drain();
    // The next tick replaces this editor and queues its deletion, so it is held by a QPointer.
    QPointer<NotesNodeView> first = notesView(node->id());
    ASSERT_TRUE(first);
    // Hiding the canvas is enough to invalidate its editors, though their entries stay in
    // notesViews until the next pass.
    view->hide();
    EXPECT_TRUE(first->isInvalidated());
    view->show();
    tick();
    NotesNodeView* second = notesView(node->id());
    ASSERT_TRUE(second);
    // The pass after the return saw the dead entry and made a new editor under the same id.
    EXPECT_NE(second, first.data());
    EXPECT_FALSE(second->isInvalidated());
    QTest::keyClicks(second->textView(), "x");
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(postedText(commands[0]), "x");
}

TEST_F(NotesViewTest, GrabOfANotesNode) {
    attachEngine();
    view->resize(420, 260);
    showBound();
    const auto node = addNode(ToolType::notes, {200, 120});
    node->setSize({300, 180});
    std::static_pointer_cast<NotesProcessor>(node->processor())->modifyConfiguration([](NotesProcessorConfig& c) {
        c.text = "Intro: pads only\nVerse: bass enters at bar 9\nTODO: check the hats' velocity";
    });
    state->setNode(node);
    tick();
    ASSERT_TRUE(notesView(node->id()));
    // Checks only that a picture came out; its content is not compared with anything here.
    EXPECT_FALSE(ui::testing::grabPng(view.get(), "canvas-notes-node", QUORVANE_TEST_ARTIFACTS).empty());
}

// --- the application's node views -----------------------------------------------------------

TEST_F(NotesViewTest, TheApplicationHostsTheChordDisplayWithItsTextsAndTheUnitPicker) {
    // Replaces the fixture's canvas before showBound, so the state is bound to the new one.
    view = std::make_unique<ModularCanvasNSView>(nullptr, ModularCanvasNSView::Services{&scheduler, nullptr, factory});
    view->setMenuPresenter(&menus);
    view->resize(900, 600);
    showBound();
    const auto chord = addNode(ToolType::chordDetector, {200, 200});
    const auto unit = addNode(ToolType::auv3Host, {600, 200});
    tick();
    ASSERT_EQ(view->chordDetectorViews.size(), 1u);
    EXPECT_TRUE(dynamic_cast<ChordDetectorNodeView*>(view->chordDetectorViews.at(chord->id())->widget()));
    ASSERT_EQ(view->auv3HostViews.size(), 1u);
    EXPECT_TRUE(dynamic_cast<AUv3HostNodeView*>(view->auv3HostViews.at(unit->id())->widget()));
    const std::string id = chord->id().string();
    auto* text = view->accessibilityElement("chord-detector-chord-" + id);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->semanticRole, AccessibilityActionProxyView::SemanticRole::staticText);
    const auto children = view->accessibilityChildIdentifiers(chord->id());
    ASSERT_EQ(children.size(), 6u);
    EXPECT_EQ(children[0], "chord-detector-chord-" + id);
    EXPECT_EQ(children[4], "power-" + id);
    const auto expected = view->accessibilityControlIdentifiers(chord->id());
    // Compared as sets, so order does not matter here; the checks above fix only the first and
    // fifth places.
    EXPECT_EQ(std::set<std::string>(children.begin(), children.end()),
              std::set<std::string>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace qv
