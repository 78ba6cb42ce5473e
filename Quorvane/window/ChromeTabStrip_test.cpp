/*
 * Drives the strip in a shown window against a real model: a test sets up tabs, acts through
 * widgets, events or the strip's own methods, then compares the model, the widgets and the
 * accessibility texts. The strip refreshes on a later loop turn, so the event loop has to run
 * between a change and its check. A selection made directly on the model is the exception and
 * needs an explicit refresh. Widgets are found by identifiers that end in the tab's id, and menus
 * go to a scripted presenter that lets a test pick an item after the menu was requested.
 */
#include "Quorvane/window/ChromeTabStrip.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/window/ChromeTabRenameField.h"
#include "Quorvane/window/testing/TabStripFixture.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Popover.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::window {
namespace {

using ui::testing::ScriptedMenuPresenter;

// A widget without an accessibility interface gives an empty string, so a comparison with the
// expected text fails instead of crashing.
std::string accessible(QWidget* w, QAccessible::Text which) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(which).toStdString() : std::string();
}

// A toggle as a screen reader reads it: a check box, checked or not.
bool accessiblyChecked(QWidget* w) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a && a->role() == QAccessible::CheckBox && a->state().checkable && a->state().checked;
}

// Owns the window, the strip and the host's side of the new-tab menu. The presenter is declared
// before the strip, so it outlives it even when members are destroyed in the default order.
class ChromeTabStripTest : public testing::TabStripFixture {
protected:
    // The strip is both held here and a child of the window. Deleting it first takes it out of the
    // window's children; the other way round the window would delete it and the pointer would
    // delete it again.
    void TearDown() override {
        strip.reset();
        window.reset();
        settle();
    }

    // The strip in a window of its own, beside a field that can take the focus.
    ChromeTabStrip& makeStrip(int width = 1000) {
        // The pointer is nowhere near the strip, so no tab starts hovered.
        QCursor::setPos(5000, 5000);
        window = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        // The binding reads and writes menuShown, which plays the host's flag, and the content
        // callback counts how often the menu is built.
        strip = std::make_unique<ChromeTabStrip>(
            *model, ui::Binding<bool>([this] { return menuShown; }, [this](bool v) { menuShown = v; }), [this] {
                ++menusBuilt;
                return std::make_unique<QLabel>("New-tab menu");
            });
        strip->setMenuPresenter(&menus);
        // Adding a widget to the window's layout makes it the window's child. With no margins, the
        // strip gets the window's full width, which the expected geometry relies on.
        column->addWidget(strip.get());
        other = new QLineEdit();
        column->addWidget(other);
        window->resize(width, 80);
        window->show();
        settle();
        return *strip;
    }
    static void settle() {
        // One pass can queue more work, as when a refresh changes the layout or a popover opens,
        // so a few passes are run rather than one.
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    // In the strip's window or in a popover's.
    QWidget* find(const std::string& id) const {
        if (QWidget* w = ui::findByIdentifier(window.get(), id)) return w;
        return ui::findByIdentifier(nullptr, id);
    }
    QAbstractButton* button(const std::string& prefix, const AppTab& tab) const {
        // Null when no widget has the identifier and also when the widget found is not a button.
        return qobject_cast<QAbstractButton*>(find(prefix + tab.id().string()));
    }
    QWidget* tabWidget(const AppTab& tab) const { return strip->tabWidget(tab.id()); }
    void hover(const AppTab& tab) {
        strip->setHoveredID(tab.id());
        settle();
    }
    // A null widget is recorded as a failure, but the assertion returns from this helper alone, so
    // the calling test goes on.
    void click(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        settle();
    }
    // False both for a button that does not exist and for one that is hidden. Tests that need to
    // tell the two apart look the identifier up with find() instead.
    bool visibleButton(const std::string& prefix, const AppTab& tab) const {
        auto* b = button(prefix, tab);
        return b && b->isVisible();
    }

    bool menuShown = false;
    int menusBuilt = 0;
    ScriptedMenuPresenter menus;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ChromeTabStrip> strip;
    QLineEdit* other = nullptr;
};

TEST_F(ChromeTabStripTest, TabsShareTheWidthAndTheNewTabButtonFollows) {
    useTabs({"A"});
    makeStrip();
    EXPECT_EQ(strip->height(), 41);
    ASSERT_EQ(strip->tabWidgets().size(), 1u);
    EXPECT_EQ(strip->tabWidgets()[0]->geometry(), QRect(8, 0, 255, 41));
    // The button follows the last tab with 2 of padding: 8 + 255 + 2 = 265.
    EXPECT_EQ(strip->newTabButton()->geometry(), QRect(8 + 255 + 2, 6, 28, 28));

    useTabs({"A", "B", "C", "D", "E"});
    settle();
    EXPECT_DOUBLE_EQ(strip->currentTabWidth(), 168.4);
    EXPECT_EQ(strip->tabWidgets()[1]->x(), 176);  // 8 + 168.4, rounded

    // Eight tabs would get 842 / 8 = 105.25 each, so the minimum of 120 applies and the last one
    // starts at 8 + 840 = 848.
    useTabs({"1", "2", "3", "4", "5", "6", "7", "8"});
    settle();
    EXPECT_DOUBLE_EQ(strip->currentTabWidth(), 120);
    EXPECT_EQ(strip->tabWidgets()[7]->geometry(), QRect(8 + 7 * 120, 0, 120, 41));

    model->setTabs({});
    settle();
    EXPECT_TRUE(strip->tabWidgets().empty());
    // With no tabs the row ends at the leading gap, so the button sits at 8 + 2.
    EXPECT_EQ(strip->newTabButton()->x(), 10);
    EXPECT_EQ(accessible(strip->newTabButton(), QAccessible::Name), "New Tab");
    EXPECT_EQ(strip->newTabButton()->toolTip(), "New Tab");
}

TEST_F(ChromeTabStripTest, TheNewTabButtonTogglesTheHostsMenuInAPopoverBelowIt) {
    useTabs({"A"});
    makeStrip();
    // The click reaches the host's flag through the binding, and the menu's content is built once
    // for this opening.
    click(find("new-tab-button"));
    EXPECT_TRUE(menuShown);
    EXPECT_EQ(menusBuilt, 1);
    auto* popover = strip->newTabButton()->findChild<ui::Popover*>();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(popover->arrowEdge(), ui::Edge::bottom);
    // The host closes it (a menu item was chosen).
    menuShown = false;
    // The flag is a plain variable that notifies nobody, so the strip has to be told to read it
    // again.
    strip->syncNewTabMenu();
    EXPECT_FALSE(popover->isShown());
}

TEST_F(ChromeTabStripTest, HoverAndSelectionDecideDividersAndControls) {
    auto tabs = useTabs({"A", "B", "C"});
    makeStrip();
    const auto dividers = [this] {
        std::vector<bool> out;
        for (QWidget* tab : strip->tabWidgets()) out.push_back(tab->property("showsDivider").toBool());
        return out;
    };
    // The first two dividers also show that no tab is selected yet, since a selected tab would
    // have removed at least one of them.
    EXPECT_EQ(dividers(), (std::vector<bool>{true, true, false}));
    // Unselected, unhovered: neither options nor close button, but the
    // power switch, and the close area is kept.
    EXPECT_FALSE(visibleButton("tab-close-", *tabs[0]));
    EXPECT_EQ(find("tab-options-" + tabs[0]->id().string()), nullptr);
    EXPECT_TRUE(visibleButton("tab-enabled-", *tabs[0]));
    const int powerX = button("tab-enabled-", *tabs[0])->x();
    // The hidden close button still takes up its room to the right of the switch, which puts the
    // switch at 255 - 12 - 16 - 5 - 16 = 206.
    EXPECT_EQ(powerX, 255 - 12 - 16 - 5 - 16);

    hover(*tabs[1]);
    // Hovering B removes its own divider and the one A draws towards it; C is last and has none.
    EXPECT_EQ(dividers(), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(visibleButton("tab-close-", *tabs[1]));
    EXPECT_NE(find("tab-options-" + tabs[1]->id().string()), nullptr);
    EXPECT_FALSE(visibleButton("tab-close-", *tabs[0]));
    strip->setHoveredID(std::nullopt);
    settle();
    EXPECT_EQ(find("tab-options-" + tabs[1]->id().string()), nullptr);

    model->selectTab(tabs[2]);
    // The strip does not follow a selection made on the model from elsewhere, so the test
    // refreshes it by hand. B then loses its divider because C, its next tab, is selected.
    strip->refresh();
    EXPECT_EQ(dividers(), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(visibleButton("tab-close-", *tabs[2]));
    EXPECT_EQ(accessible(tabWidget(*tabs[2]), QAccessible::Value), "Selected, Enabled");
    EXPECT_EQ(accessible(tabWidget(*tabs[0]), QAccessible::Value), "Enabled");
}

TEST_F(ChromeTabStripTest, EachTabIsOneAccessibilityElementWithItsControlsAsChildren) {
    auto tabs = useTabs({"Studio"});
    makeStrip();
    QWidget* tab = find("tab-" + tabs[0]->id().string());
    // Looking up by identifier and asking the strip by id must lead to the same widget, so the tab
    // itself is the accessibility element.
    ASSERT_EQ(tab, tabWidget(*tabs[0]));
    EXPECT_EQ(accessible(tab, QAccessible::Name), "Studio tab");
    EXPECT_EQ(tab->toolTip(), "Double-tap to select this tab");  // the kit's hint
    EXPECT_TRUE(tab->isAncestorOf(button("tab-enabled-", *tabs[0])));
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(tab);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->actionInterface(), nullptr);
    EXPECT_TRUE(a->actionInterface()->actionNames().contains("Toggle Enabled"));
    // The action flips the tab without selecting it: the value below is a bare "Disabled". The
    // power switch, by contrast, also selects its tab.
    a->actionInterface()->doAction("Toggle Enabled");
    settle();
    EXPECT_FALSE(tabs[0]->isEnabled());
    EXPECT_EQ(accessible(tab, QAccessible::Value), "Disabled");
    model->selectTab(tabs[0]);
    strip->refresh();
    EXPECT_EQ(accessible(tab, QAccessible::Value), "Selected, Disabled");
}

TEST_F(ChromeTabStripTest, ThePowerSwitchFlipsTheTabAndSelectsIt) {
    auto tabs = useTabs({"A"}, 1);
    makeStrip();
    // The second tab is the activity tab that the count of 1 adds after the titled studios.
    auto* power = button("tab-enabled-", *tabs[1]);
    EXPECT_EQ(accessible(power, QAccessible::Name), "Enabled");
    EXPECT_TRUE(accessiblyChecked(power));
    click(power);
    EXPECT_FALSE(tabs[1]->isEnabled());
    EXPECT_EQ(model->selectedTabID(), tabs[1]->id());
    // The name is the current state, not the action, so it changes along with the checked state.
    EXPECT_EQ(accessible(power, QAccessible::Name), "Disabled");
    EXPECT_FALSE(accessiblyChecked(power));
    click(button("tab-enabled-", *tabs[0]));
    // For a studio tab the flag is read from the studio itself, to show that the click got through
    // the tab to it.
    EXPECT_FALSE(tabs[0]->modular()->isEnabled());
}

TEST_F(ChromeTabStripTest, CloseAsksInAPopoverAndCloseSkipsTheModelsQuestion) {
    auto tabs = useTabs({"A", "B", "C"});
    makeStrip();
    // An unselected tab shows its close button just while hovered, so the hover has to come before
    // the click.
    hover(*tabs[1]);
    click(button("tab-close-", *tabs[1]));
    // A click on x of a hovered, unselected tab selects it too.
    EXPECT_EQ(model->selectedTabID(), tabs[1]->id());
    EXPECT_EQ(strip->confirmingCloseID(), tabs[1]->id());
    EXPECT_EQ(accessible(button("tab-close-", *tabs[1]), QAccessible::Name), "Close tab confirmation");
    ASSERT_NE(find("tab-close-confirm-" + tabs[1]->id().string()), nullptr);

    // A's x while B's confirmation is open: B's closes, A's opens.
    hover(*tabs[0]);
    // This pointer is used again after the cancel below; it stays valid because the strip reuses a
    // tab's widgets for as long as its id remains.
    auto* closeA = button("tab-close-", *tabs[0]);
    ASSERT_TRUE(closeA->isVisible());
    click(closeA);
    EXPECT_EQ(strip->confirmingCloseID(), tabs[0]->id());
    // A closed popover may still exist as a child of its button, so being present is not enough:
    // it must also be showing.
    const auto shown = [this](const AppTab& tab) {
        auto* popover = button("tab-close-", tab)->findChild<ui::Popover*>();
        return popover && popover->isShown();
    };
    EXPECT_FALSE(shown(*tabs[1]));
    EXPECT_TRUE(shown(*tabs[0]));
    EXPECT_EQ(accessible(button("tab-close-", *tabs[1]), QAccessible::Name), "Close tab");

    click(find("tab-close-cancel-" + tabs[0]->id().string()));
    EXPECT_EQ(strip->confirmingCloseID(), std::nullopt);
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C"}));

    click(closeA);
    click(find("tab-close-confirm-" + tabs[0]->id().string()));
    EXPECT_EQ(titles(), (std::vector<std::string>{"B", "C"}));
    // The popover has already asked, so the model must close the tab without raising an alert of
    // its own.
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_EQ(strip->confirmingCloseID(), std::nullopt);
    EXPECT_EQ(strip->tabWidgets().size(), 2u);
}

TEST_F(ChromeTabStripTest, ClosingTheOnlyTabShowsTheFreshOneInItsPlace) {
    auto tabs = useTabs({"Solo"});
    makeStrip();
    // Setting the id opens the confirmation directly, without the hover and click a user would
    // need.
    strip->setConfirmingCloseID(tabs[0]->id());
    settle();
    click(find("tab-close-confirm-" + tabs[0]->id().string()));
    // The model keeps the id but hands in a new tab and studio.
    ASSERT_EQ(model->tabs().size(), 1u);
    ASSERT_NE(model->tabs()[0], tabs[0]);
    ASSERT_EQ(strip->tabWidgets().size(), 1u);
    // Dropping the test's reference to the old tab makes sure the checks below cannot pass by way
    // of it. The widget is kept for the unchanged id, so it has to be bound to the new tab and
    // follow the new studio's changes.
    tabs[0].reset();
    model->tabs()[0]->modular()->setEnabled(false);
    settle();
    EXPECT_EQ(accessible(strip->tabWidgets()[0], QAccessible::Name), model->tabs()[0]->title() + " tab");
    EXPECT_EQ(accessible(strip->tabWidgets()[0], QAccessible::Value), "Selected, Disabled");
}

TEST_F(ChromeTabStripTest, ViewModeTogglesFlipTheTabsFlagsAndReportIt) {
    auto tabs = useTabs({"Studio"}, 1);
    makeStrip();
    EXPECT_EQ(find("tab-log-" + tabs[0]->id().string()), nullptr);  // studios have none
    auto* log = button("tab-log-", *tabs[1]);
    auto* live = button("tab-live-", *tabs[1]);
    ASSERT_NE(log, nullptr);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(accessible(log, QAccessible::Value), "On");
    EXPECT_TRUE(accessiblyChecked(log));
    click(log);
    EXPECT_FALSE(tabs[1]->activityState()->showTable());
    // Each toggle changes its own flag: turning the log off leaves the dashboard on.
    EXPECT_TRUE(tabs[1]->activityState()->showDashboard());
    EXPECT_EQ(accessible(log, QAccessible::Value), "Off");
    EXPECT_FALSE(accessiblyChecked(log));
    // The runtime now wants no table.
    EXPECT_FALSE(tabs[1]->activityState()->runtime().wantsTable());
    // Live is turned off while the log is already off, so both can be off together. The events
    // carry the state after the click, which is why both report false.
    click(live);
    const auto events = eventsNamed("activity_mode_toggled");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].properties.at("mode"), UsageValue("log"));
    EXPECT_EQ(events[0].properties.at("enabled"), UsageValue(false));
    EXPECT_EQ(events[1].properties.at("mode"), UsageValue("live"));
    EXPECT_EQ(events[1].properties.at("enabled"), UsageValue(false));
    EXPECT_EQ(log->toolTip(), "Log");
}

TEST_F(ChromeTabStripTest, ContextAndOptionsMenusOfferTheTabsOperations) {
    auto tabs = useTabs({"A"}, 1);
    makeStrip();
    // The event is sent straight to the tab, with a global position that matches the local one,
    // since the menu is placed on the screen.
    QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(20, 20),
                              tabWidget(*tabs[0])->mapToGlobal(QPoint(20, 20)));
    QApplication::sendEvent(tabWidget(*tabs[0]), &context);
    // The first item names what it will do, so an enabled tab offers "Disable". The export item is
    // there for a studio and absent from the activity tab's menu further down.
    EXPECT_EQ(menus.popUpLines(), (std::vector<std::string>{"Disable", "Rename", "---", "Export as patch\u2026"}));
    // Rename from the context menu begins at once.
    EXPECT_TRUE(menus.pickInPopUp("Rename"));
    EXPECT_EQ(strip->renamingTabID(), tabs[0]->id());
    // Ends this rename so that the checks on the second tab start with none in progress.
    strip->cancelRename();
    settle();

    tabs[1]->setEnabled(false);
    // Selecting the tab brings up its options button without a hover.
    model->selectTab(tabs[1]);
    strip->refresh();
    auto* options = button("tab-options-", *tabs[1]);
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->size(), QSize(16, 16));
    EXPECT_EQ(options->toolTip(), "Tab options");
    click(options);
    EXPECT_EQ(menus.popUpLines(), (std::vector<std::string>{"Enable", "Rename"}));
    // The menu opens at the button's left edge, 4 below its bottom: 16 high plus the gap.
    const QPoint expected = options->mapToGlobal(QPoint(0, 16 + 4));
    EXPECT_EQ(menus.lastPopUpLocation(), (ui::Point{double(expected.x()), double(expected.y())}));
    // From the options menu, rename waits for the next loop turn.
    EXPECT_TRUE(menus.pickInPopUp("Rename"));
    EXPECT_EQ(strip->renamingTabID(), std::nullopt);
    settle();
    EXPECT_EQ(strip->renamingTabID(), tabs[1]->id());
}

TEST_F(ChromeTabStripTest, RenameCommitsTheTrimmedTextOnReturn) {
    auto tabs = useTabs({"Studio 1"});
    makeStrip();
    strip->beginRename(tabs[0]->id());
    settle();
    // The identifier carries no tab id, as the strip holds a single renaming tab at a time.
    auto* field = qobject_cast<QLineEdit*>(find("tab-rename-field"));
    ASSERT_NE(field, nullptr);
    // The old title is selected, so typing replaces it.
    EXPECT_EQ(field->text(), "Studio 1");
    EXPECT_EQ(field->selectedText(), "Studio 1");
    EXPECT_TRUE(field->hasFocus());
    QTest::keyClicks(field, "  Synth  ");
    // The strip keeps the text as typed, spaces included; trimming happens at the commit.
    EXPECT_EQ(strip->renameText(), "  Synth  ");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(tabs[0]->title(), "Synth");
    // The new title has to reach the studio's own name as well, and the change marks the model as
    // dirty.
    EXPECT_EQ(tabs[0]->modular()->name(), "Synth");
    EXPECT_TRUE(model->isDirty());
    EXPECT_EQ(strip->renamingTabID(), std::nullopt);
    EXPECT_EQ(find("tab-rename-field"), nullptr);
}

TEST_F(ChromeTabStripTest, EscapeCancelsAndNoCommitFollowsWhenTheFieldGoes) {
    auto tabs = useTabs({"Keep"});
    makeStrip();
    strip->beginRename(tabs[0]->id());
    settle();
    auto* field = qobject_cast<QLineEdit*>(find("tab-rename-field"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "Other");
    QTest::keyClick(field, Qt::Key_Escape);
    // The focus leaves the field before it is taken down.
    other->setFocus();
    settle();
    EXPECT_EQ(tabs[0]->title(), "Keep");
    EXPECT_FALSE(model->isDirty());
    EXPECT_EQ(find("tab-rename-field"), nullptr);
}

TEST_F(ChromeTabStripTest, AClickElsewhereCommitsAndSpacesOnlyKeepTheTitle) {
    auto tabs = useTabs({"First"}, 1);
    makeStrip();
    strip->beginRename(tabs[1]->id());
    settle();
    auto* field = qobject_cast<QLineEdit*>(find("tab-rename-field"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "Monitor");
    // Losing the focus is itself a commit; no key is pressed.
    other->setFocus();
    settle();
    EXPECT_EQ(tabs[1]->title(), "Monitor");

    strip->beginRename(tabs[0]->id());
    settle();
    // The field is looked up again because each rename has its own and the previous one has been
    // taken down.
    field = qobject_cast<QLineEdit*>(find("tab-rename-field"));
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, "   ");
    // Tab moves the focus away and so tries to commit. The text trims to nothing, so the rename
    // ends and the old title stays.
    QTest::keyClick(field, Qt::Key_Tab);
    settle();
    EXPECT_EQ(tabs[0]->title(), "First");
    EXPECT_EQ(strip->renamingTabID(), std::nullopt);
}

TEST_F(ChromeTabStripTest, DraggingReordersLiveAndTheDragAlwaysEnds) {
    auto tabs = useTabs({"A", "B", "C"});
    makeStrip();
    // Sends one drag-enter to a tab and tells whether it was accepted. sendEvent delivers at once,
    // so the local mime data lives long enough.
    const auto enter = [this](const AppTab& over, const QString& text) {
        QMimeData mime;
        mime.setText(text);
        QWidget* target = tabWidget(over);
        QDragEnterEvent event(QPoint(10, 10), Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    QString carried;
    // Stands in for the blocking drag: while it runs the strip has a dragged tab, so the enter and
    // drop events are played from inside it.
    strip->setDragRunner([&](QWidget*, QMimeData* mime) {
        carried = mime->text();
        EXPECT_EQ(strip->draggedTab(), tabs[0]);
        EXPECT_TRUE(enter(*tabs[1], mime->text()));
        // The tab moves in the model on entering another, before any drop. Over B, A takes its
        // place and gives B, A, C; over C it moves on to the end.
        EXPECT_EQ(titles(), (std::vector<std::string>{"B", "A", "C"}));
        enter(*tabs[0], mime->text());  // over itself
        enter(*tabs[2], mime->text());
        EXPECT_EQ(titles(), (std::vector<std::string>{"B", "C", "A"}));
        // The drop only ends the drag.
        QDropEvent drop(QPointF(10, 10), Qt::MoveAction, mime, Qt::LeftButton, {});
        QApplication::sendEvent(tabWidget(*tabs[2]), &drop);
        EXPECT_EQ(strip->draggedTab(), nullptr);
    });
    // A press and a move of more than a point start the drag.
    QWidget* a = tabWidget(*tabs[0]);
    QTest::mousePress(a, Qt::LeftButton, {}, QPoint(60, 20));
    // A move event names no button of its own but lists the left one as held. It lies 3 to the
    // right of the press, enough to start the drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(63, 20), a->mapToGlobal(QPointF(63, 20)), Qt::NoButton, Qt::LeftButton,
                     {});
    QApplication::sendEvent(a, &move);
    QTest::mouseRelease(a, Qt::LeftButton, {}, QPoint(63, 20));
    settle();
    // The drag carries the tab's id as text. An empty string here would mean that the runner, and
    // the checks in it, did not run.
    EXPECT_EQ(carried.toStdString(), tabs[0]->id().string());
    EXPECT_EQ(titles(), (std::vector<std::string>{"B", "C", "A"}));
    // The tabs follow the model's order.
    EXPECT_EQ(strip->tabWidgets()[2], tabWidget(*tabs[0]));
}

TEST_F(ChromeTabStripTest, AnAbandonedTabDragLeavesNoTabForAForeignTextDrag) {
    auto tabs = useTabs({"A", "B", "C"});
    makeStrip();
    // The drag ends outside every tab: no drop reaches the strip.
    strip->setDragRunner([](QWidget*, QMimeData*) {});
    strip->startDrag(tabs[0]->id());
    // The runner returned without a drop, so the strip itself has to forget the tab once the drag
    // has ended.
    EXPECT_EQ(strip->draggedTab(), nullptr);
    QMimeData mime;
    // Text from elsewhere passes the check for text, so a dragged tab left over from before would
    // now be moved by it.
    mime.setText("text from another program");
    QDragEnterEvent event(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(tabWidget(*tabs[2]), &event);
    settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_FALSE(model->isDirty());
    // Drops without text are refused.
    QMimeData image;
    image.setData("image/png", "x");
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &image, Qt::LeftButton, {});
    QApplication::sendEvent(tabWidget(*tabs[2]), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// Saves pictures of the strip for viewing. The assertions just require that each grab gives a
// result; nothing is compared with a reference image.
TEST_F(ChromeTabStripTest, Grabs) {
    auto tabs = useTabs({"Studio 1", "Bass Rig", "Drums", "Ambient"}, 1);
    tabs[2]->setEnabled(false);
    tabs[3]->setIsDirty(true);
    tabs[4]->activityState()->setShowTable(false);
    makeStrip(1000);
    model->selectTab(tabs[0]);
    // One picture combines a selected, a disabled and a dirty studio with a hovered activity tab
    // whose table is off.
    strip->setHoveredID(tabs[4]->id());
    settle();
    EXPECT_FALSE(ui::testing::grabPng(strip.get(), "chrome-tab-strip", QUORVANE_TEST_ARTIFACTS).empty());

    strip->setHoveredID(std::nullopt);
    strip->beginRename(tabs[1]->id());
    settle();
    EXPECT_FALSE(ui::testing::grabPng(strip.get(), "chrome-tab-strip-renaming", QUORVANE_TEST_ARTIFACTS).empty());
    strip->cancelRename();
    settle();

    // The first tab is selected, so its close button is showing without a hover.
    click(button("tab-close-", *tabs[0]));
    auto* popover = button("tab-close-", *tabs[0])->findChild<ui::Popover*>();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(popover->isShown());
    // The popover has a window of its own, so a grab of the strip would miss it.
    EXPECT_FALSE(
        ui::testing::grabPng(popover->window(), "chrome-tab-close-confirmation", QUORVANE_TEST_ARTIFACTS).empty());

    // Nine tabs at 120 need 8 + 1080 = 1088, more than the 1000 available, so the row runs past
    // the strip's edge.
    useTabs({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
    settle();
    EXPECT_FALSE(ui::testing::grabPng(strip.get(), "chrome-tab-strip-crowded", QUORVANE_TEST_ARTIFACTS).empty());
    model->setTabs({});
    settle();
    EXPECT_FALSE(ui::testing::grabPng(strip.get(), "chrome-tab-strip-empty", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv::window
