/*
 * Drives EndpointVirtualRowView with synthetic mouse, key and focus events and checks what comes
 * back through its callbacks. A harness puts one row in a shown window and records selections,
 * deletions and new names, so a test can tell a single report from a missing or doubled one. Click
 * positions come from the same endpointrow geometry, named by action. Tests about the keyboard or
 * focus start a rename first and then activate its field, because the field is there just while
 * the row is editing.
 */
#include "Quorvane/endpoints/EndpointVirtualRowView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "platform/ui/LocalEventMonitor.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using endpointrow::VirtualAction;
using endpointrow::VirtualRowMode;

// One virtual row of a given width in a window, with what it reported.
struct VirtualRowHarness {
    QWidget window;
    EndpointVirtualRowView* row;
    int selects = 0;
    int deletes = 0;
    std::vector<std::string> renames;

    explicit VirtualRowHarness(int width = 300, std::string title = "Port A") {
        // Hover is computed from the real pointer position, so the pointer is parked far away to
        // keep it from hovering the row by chance.
        QCursor::setPos(5000, 5000);
        row = new EndpointVirtualRowView(
            {"vin-7", std::move(title), "Other apps send MIDI to this port", EndpointRowKind::virtualPort(7)}, false,
            [this] { ++selects; }, [this](const std::string& name) { renames.push_back(name); }, [this] { ++deletes; });
        // From here the window owns the row and deletes it. The new parent also sends
        // ParentChange, on which the base class looks for a scroll area and works out its hover
        // state.
        row->setParent(&window);
        row->setGeometry(0, 0, width, 44);
        window.resize(width, 44);
        window.show();
    }
    int w() const { return row->width(); }
    // Centres of the action areas, in the row's y-down space.
    QPoint at(VirtualAction action) const {
        const ui::Rect a = endpointrow::flippedRowRect(endpointrow::actionArea(action, w(), 44), 44);
        return {static_cast<int>(a.midX()), static_cast<int>(a.midY())};
    }
    void click(QPoint p) {
        QTest::mousePress(row, Qt::LeftButton, {}, p);
        QTest::mouseRelease(row, Qt::LeftButton, {}, p);
    }
    void startRename() { click(at(VirtualAction::edit)); }
    void setName(const QString& text) { row->nameField()->setText(text); }
};

TEST(EndpointVirtualRowView, TheRenameClickNeitherSelectsNorSavesThoughItsReleaseIsOverSave) {
    VirtualRowHarness h;
    // "Save" of the editing mode lies within the span of "Rename".
    const QPoint rename = h.at(VirtualAction::edit);
    // Press and release are sent separately so the mode can be checked between them: the press
    // already starts editing, and the release then arrives over the new buttons.
    QTest::mousePress(h.row, Qt::LeftButton, {}, rename);
    ASSERT_TRUE(h.row->isEditing());
    ASSERT_NE(h.row->nameField(), nullptr);
    EXPECT_EQ(h.row->nameField()->text(), "Port A");
    QTest::mouseRelease(h.row, Qt::LeftButton, {}, rename);
    EXPECT_TRUE(h.row->isEditing()) << "the swallowed release did not save";
    EXPECT_EQ(h.selects, 0);
    EXPECT_TRUE(h.renames.empty());

    // While editing, presses and releases outside the field and buttons do nothing.
    h.click({20, 22});
    EXPECT_TRUE(h.row->isEditing());
    EXPECT_EQ(h.selects, 0);

    h.setName("  New name \n");
    // This second click has a fresh press over "Save", so its release counts, unlike the release
    // that ended the click on "Rename".
    h.click(h.at(VirtualAction::save));
    EXPECT_FALSE(h.row->isEditing());
    EXPECT_EQ(h.row->nameField(), nullptr);
    EXPECT_EQ(h.renames, std::vector<std::string>{"New name"}) << "blanks and line breaks trimmed, once";
}

TEST(EndpointVirtualRowView, ARenameReportsOnlyANewNonBlankNameAndOnlyOnce) {
    struct Case {
        const char* typed;
        bool commit;  // Return, else Escape
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"Other", true, {"Other"}},
        {"Port A", true, {}},      // unchanged
        {"  Port A  ", true, {}},  // unchanged once trimmed
        {"   \n\t ", true, {}},    // blanks and line breaks only
        {"", true, {}},
        {"Other", false, {}},  // Escape cancels
    };
    for (const Case& c : cases) {
        VirtualRowHarness h;
        h.startRename();
        h.setName(QString::fromUtf8(c.typed));
        QLineEdit* field = h.row->nameField();
        ASSERT_TRUE(ui::testing::activate(&h.window, field));
        ui::KeyEvent key;
        key.keyCode = c.commit ? ui::keycode::returnKey : ui::keycode::escape;
        // The key is handed straight to the row. It counts as used even when the name is rejected:
        // for blanks only, keyDown still returns true and editing ends, but nothing is reported.
        EXPECT_TRUE(h.row->keyDown(key)) << c.typed;
        EXPECT_FALSE(h.row->isEditing());
        // Whatever the leaving field still sends finds no rename in progress.
        h.row->controlTextDidEndEditing();
        // Runs queued events before the comparison, so a late second report would show up in it.
        QApplication::processEvents();
        EXPECT_EQ(h.renames, c.reported) << c.typed;
    }
}

TEST(EndpointVirtualRowView, ReturnInTheFieldCommitsOnceAndFocusLeavingCommitsToo) {
    VirtualRowHarness h;
    h.startRename();
    ASSERT_TRUE(ui::testing::activate(&h.window, h.row->nameField()));
    h.setName("Typed");
    // Return commits, and removing the field can also look like the end of editing. Exactly one
    // entry shows that the two paths do not both report.
    QTest::keyClick(h.row->nameField(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(h.renames, std::vector<std::string>{"Typed"});

    VirtualRowHarness other;
    // A second focusable widget in the same window, so focus can leave the name field while the
    // window stays active.
    auto* elsewhere = new QLineEdit(&other.window);
    elsewhere->setGeometry(0, 0, 10, 10);
    elsewhere->show();
    other.startRename();
    ASSERT_TRUE(ui::testing::activate(&other.window, other.row->nameField()));
    other.setName("Left");
    elsewhere->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
    EXPECT_EQ(other.renames, std::vector<std::string>{"Left"}) << "the end of editing commits";
    EXPECT_FALSE(other.row->isEditing());
}

TEST(EndpointVirtualRowView, EscapeInTheFieldCancelsTheEditBeforeThePopoverSeesIt) {
    VirtualRowHarness h;
    // Stands in for the popover's monitor, which closes on Escape.
    int popoverSawEscape = 0;
    // Installed before the rename begins, so the row has to get ahead of a monitor that was
    // already in place.
    ui::LocalEventMonitor popover({QEvent::KeyPress}, [&](QObject*, QEvent* e) {
        if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) ++popoverSawEscape;
        return false;
    });
    h.startRename();
    ASSERT_TRUE(ui::testing::activate(&h.window, h.row->nameField()));
    h.setName("Other");
    QTest::keyClick(h.row->nameField(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(h.row->isEditing());
    EXPECT_TRUE(h.renames.empty());
    EXPECT_EQ(popoverSawEscape, 0);
    // Outside editing, Escape goes on as usual.
    QTest::keyClick(h.row, Qt::Key_Escape);
    // At least one rather than exactly one: Qt passes an unaccepted key press on to the parent
    // widget, so the monitor may see the same press again.
    EXPECT_GE(popoverSawEscape, 1);
}

TEST(EndpointVirtualRowView, DeleteAsksFirstAndOnlyRemoveReports) {
    VirtualRowHarness h;
    const QPoint del = h.at(VirtualAction::remove);
    QTest::mousePress(h.row, Qt::LeftButton, {}, del);
    ASSERT_TRUE(h.row->isConfirmingDelete());
    // Its release lands on "Remove" and is swallowed.
    QTest::mouseRelease(h.row, Qt::LeftButton, {}, del);
    EXPECT_EQ(h.deletes, 0);

    h.click({20, 22});  // elsewhere in the prompt: nothing, not even a selection
    EXPECT_EQ(h.selects, 0);
    EXPECT_TRUE(h.row->isConfirmingDelete());

    h.click(h.at(VirtualAction::confirmCancel));
    EXPECT_FALSE(h.row->isConfirmingDelete());
    EXPECT_EQ(h.deletes, 0);

    // Cancelling brought back the normal mode, so the "Delete" area answers again. The press of
    // this click opens the prompt and its release is swallowed; the next click alone makes the
    // count 1.
    h.click(h.at(VirtualAction::remove));
    h.click(h.at(VirtualAction::confirmRemove));
    EXPECT_EQ(h.deletes, 1);
    EXPECT_TRUE(h.row->isConfirmingDelete()) << "the controller replaces the row";

    // Elsewhere in normal mode selects.
    VirtualRowHarness plain;
    plain.click({20, 22});
    EXPECT_EQ(plain.selects, 1);
}

TEST(EndpointVirtualRowView, LeavingTheWindowWhileEditingOrConfirmingReportsNothing) {
    VirtualRowHarness editing;
    editing.startRename();
    ASSERT_TRUE(ui::testing::activate(&editing.window, editing.row->nameField()));
    editing.setName("Unsaved");
    // Hiding the window sends the row a Hide event, which the base class turns into
    // viewWillLeaveWindow. The field loses focus as well, yet "Unsaved" must not be committed the
    // way it is when focus moves to another widget.
    editing.window.hide();
    QApplication::processEvents();
    EXPECT_FALSE(editing.row->isEditing());
    EXPECT_EQ(editing.row->nameField(), nullptr);
    EXPECT_TRUE(editing.renames.empty());

    VirtualRowHarness confirming;
    confirming.click(confirming.at(VirtualAction::remove));
    ASSERT_TRUE(confirming.row->isConfirmingDelete());
    // Detaching reaches the same viewWillLeaveWindow hook as hiding does, this time dropping an
    // open removal prompt.
    confirming.row->setParent(nullptr);
    EXPECT_FALSE(confirming.row->isConfirmingDelete());
    EXPECT_EQ(confirming.deletes, 0);
    // Without a parent the row no longer belongs to the window, so the test has to delete it.
    delete confirming.row;
}

TEST(EndpointVirtualRowView, HoverPicksTheActionUnderThePointerAndANarrowRowKeepsItsFieldBox) {
    VirtualRowHarness h;
    h.row->handleMouseMoved({static_cast<double>(h.at(VirtualAction::remove).x()), 22});
    EXPECT_EQ(h.row->hoveredAction(), VirtualAction::remove);
    h.row->handleMouseMoved({20, 22});
    EXPECT_EQ(h.row->hoveredAction(), std::nullopt);
    h.row->handleMouseMoved({static_cast<double>(h.at(VirtualAction::edit).x()), 22});
    // Leaving clears the action by itself, with no further move needed.
    h.row->handleMouseExited();
    EXPECT_EQ(h.row->hoveredAction(), std::nullopt);

    VirtualRowHarness narrow(150);
    narrow.startRename();
    ASSERT_NE(narrow.row->nameField(), nullptr);
    // At a row width of 150 the field is still 24 wide, and its y of 12 is (44 - 20) / 2, which
    // centres it in the row.
    EXPECT_EQ(narrow.row->nameField()->geometry(), QRect(42, 12, 24, 20));
}

}  // namespace
}  // namespace qv
