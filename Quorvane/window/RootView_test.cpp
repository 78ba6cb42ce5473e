// The main window's content: the root view with the version notice, the
// tabbed content and its pane area, the new-tab menu and the empty state.
#include "Quorvane/window/RootView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include <filesystem>

#include "Quorvane/app/VersionGate.h"
#include "Quorvane/app/VersionGateView.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "Quorvane/window/ContentView.h"
#include "Quorvane/window/EmptyTabsView.h"
#include "Quorvane/window/NewTabMenu.h"
#include "Quorvane/window/TabContentView.h"
#include "platform/defaults/Defaults.h"
#include "platform/paths/Paths.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/PaneHostView.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using ui::testing::click;
using ui::testing::find;

// Sends the enter event straight to the widget without a real pointer, so a test decides the order
// of enters and leaves itself.
void hover(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(w, &enter);
}
void unhover(QWidget* w) {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
}
// Several passes give work queued during one pass a chance to run in the next.
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Gives each test a real version gate with its own defaults and marker directory under dir, and
// replaces the helper process with two flags and a log of calls.
class RootViewTest : public testing::RootSessionFixture {
protected:
    void SetUp() override {
        makeSetUp();  // "Studio 1" (selected) and "Activity"
        gateDefaults = std::make_shared<Defaults>(dir, "gate.json");
        app::VersionGate::Services s;
        s.defaults = gateDefaults;
        // The same version that block() writes into the marker file; the two must be changed
        // together.
        s.runningVersion = "2.1.0";
        s.markerDirectory = dir + "/gate-cache";
        gate = app::VersionGate::create(std::move(s));
    }
    // The lambdas read the flags when they are called, so a test sets them before it shows the
    // window. They capture the fixture, which outlives the windows because those are locals of the
    // test bodies.
    RootView::Services rootServices() {
        RootView::Services s;
        s.gate = gate.get();
        s.isHelperEnabled = [this] { return helperEnabled; };
        s.isHelperRunning = [this] { return helperRunning; };
        s.seedWatchedSources = [this] { calls.push_back("seed"); };
        s.launchHelper = [this] { calls.push_back("launch"); };
        s.terminateHelper = [this] { calls.push_back("terminate"); };
        return s;
    }
    // Writes a marker holding the running version and has the gate check again. A failed ASSERT
    // here leaves only this helper and not the test that called it.
    void block() {
        std::filesystem::create_directories(dir + "/gate-cache");
        ASSERT_TRUE(paths::writeFileAtomically(dir + "/gate-cache/.qvsc", std::string("2.1.0")).ok());
        gate->check();
        ASSERT_TRUE(gate->isBlocked());
    }
    // Works through the stored defaults alone; the marker file is not removed here.
    void unblock() {
        // A fresh allowing answer lifts the marker's block at the next check.
        const auto& d = gateDefaults;
        (void)d->setString(app::VersionGate::kVersionKey, "2.1.0");
        (void)d->setBoolean(app::VersionGate::kBlockedKey, false);
        (void)d->setDouble(app::VersionGate::kDateKey, 4e9);
        gate->check();
    }
    // setCentralWidget takes ownership, so a view created in the call is deleted with the window.
    // The window is returned unshown, which lets a test look at the state before the first show.
    std::unique_ptr<QMainWindow> window(QWidget* content) {
        auto w = std::make_unique<QMainWindow>();
        w->setCentralWidget(content);
        w->resize(1000, 640);
        return w;
    }

    std::shared_ptr<app::VersionGate> gate;
    std::shared_ptr<Defaults> gateDefaults;
    bool helperEnabled = true;
    bool helperRunning = false;
    // Order matters in this log: the expected start is "seed" followed by "launch".
    std::vector<std::string> calls;
};

TEST_F(RootViewTest, TheFirstShowingMirrorsBothTabsAndTheMenuClosesBeforeItsTabIsMade) {
    auto w = window(new RootView(model, rootServices()));
    auto* root = static_cast<RootView*>(w->centralWidget());
    ContentView& content = *root->content();
    EXPECT_EQ(content.paneArea()->currentWidget(), content.paneArea()->emptyContent());  // inert until shown
    w->show();
    settle();
    // The map leads from a model tab's id to the id the pane area knows it by, and the checks
    // below use it to cross from one to the other.
    ASSERT_EQ(content.tabBridge().tabIDMap().size(), 2u);
    const auto selectedKit = content.tabBridge().tabIDMap().at(model->tabs()[0]->id());
    // The cast gives null if the empty content is still showing, so the ASSERT catches that case
    // before the pointer is used.
    auto* shown = dynamic_cast<TabContentView*>(content.paneArea()->currentWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown, content.paneArea()->contentOf(selectedKit));
    EXPECT_EQ(shown->appTab(), model->tabs()[0].get());
    EXPECT_FALSE(monitor::testing::grabDark(w.get(), "root-view-two-tabs").empty());

    // Selecting in the strip shows the other tab's content; the first stays alive.
    click(find(root, "tab-" + model->tabs()[1]->id().string()));
    settle();
    EXPECT_EQ(model->selectedTab(), model->tabs()[1]);
    EXPECT_EQ(content.paneArea()->currentWidget(),
              content.paneArea()->contentOf(content.tabBridge().tabIDMap().at(model->tabs()[1]->id())));
    // The id taken while the first tab was selected must still lead to a content widget, although
    // the other tab is now current.
    EXPECT_NE(content.paneArea()->contentOf(selectedKit), nullptr);

    // The menu: open, then "Studio" closes it before the tab is added.
    click(find(root, "new-tab-button"));
    ASSERT_TRUE(content.showNewTabMenu());
    QWidget* menu = find(nullptr, "newtab-menu");
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(monitor::testing::grabDark(menu->window(), "new-tab-menu").empty());
    // An optional tells three outcomes apart: nullopt if the observer did not run, true if the
    // menu was still open, false if it had closed. Only the last passes, so a tab that is not
    // added cannot pass unnoticed.
    std::optional<bool> menuOpenWhenAdded;
    auto sub = model->observeTabs([&](const auto&) { menuOpenWhenAdded = content.showNewTabMenu(); });
    click(find(menu, "newtab-modular"));
    // Checked before settle(), so the tab has to be added by the time the click returns.
    EXPECT_EQ(menuOpenWhenAdded, false);
    settle();
    ASSERT_EQ(model->tabs().size(), 3u);
    EXPECT_FALSE(model->tabs()[2]->isActivity());
    EXPECT_EQ(content.tabBridge().tabIDMap().size(), 3u);
    EXPECT_EQ(model->selectedTab(), model->tabs()[2]);
    EXPECT_EQ(content.paneArea()->currentWidget(),
              content.paneArea()->contentOf(content.tabBridge().tabIDMap().at(model->tabs()[2]->id())));

    // Renaming follows into the kit; a cancelled import opens nothing.
    model->tabs()[2]->setTitle("Bass rig");
    settle();
    // The title is read from the pane host through the id map, not from the model tab that was
    // just renamed.
    EXPECT_EQ(content.tabBridge().paneHost()->tab(content.tabBridge().tabIDMap().at(model->tabs()[2]->id()))->title,
              "Bass rig");
    // A separate menu, owned by this local and independent of the one opened from the button.
    auto importMenu = content.makeNewTabMenu();
    click(find(importMenu.get(), "newtab-import"));
    settle();
    // Still the two starting tabs plus the studio added above.
    EXPECT_EQ(model->tabs().size(), 3u);
}

TEST_F(RootViewTest, TheNewTabMenuHighlightsOneRowAndLabelsItsRows) {
    std::vector<std::string> ran;
    // The constructor takes activity, modular, import, while the rows run modular, activity,
    // import. Each callback logs its own name, so two swapped ones would show up in the final
    // comparison.
    NewTabMenu menu([&] { ran.push_back("activity"); }, [&] { ran.push_back("modular"); },
                    [&] { ran.push_back("import"); });
    EXPECT_EQ(menu.width(), 200);
    struct Row {
        const char* id;
        const char* label;
        const char* hint;
    };
    // The labels are "New " + title + " Tab", which is why the import row reads "New Import Studio
    // Tab".
    for (const Row& r : {Row{"newtab-modular", "New Studio Tab", "Build a processing chain"},
                         Row{"newtab-activity", "New Activity Tab", "Inspect MIDI messages"},
                         Row{"newtab-import", "New Import Studio Tab", "Open a saved patch file"}}) {
        QWidget* row = find(&menu, r.id);
        ASSERT_NE(row, nullptr) << r.id;
        EXPECT_EQ(row->accessibleName().toStdString(), r.label);
        // The hint may sit in the description, the tool tip or the "what's this" text; the test
        // does not depend on which of them carries it.
        EXPECT_EQ(row->accessibleDescription().toStdString().find(r.hint) != std::string::npos ||
                      row->toolTip().toStdString() == r.hint || row->whatsThis().toStdString() == r.hint,
                  true)
            << r.id;
    }
    hover(find(&menu, "newtab-modular"));
    EXPECT_EQ(menu.hoveredItem(), "modular");
    hover(find(&menu, "newtab-activity"));
    unhover(find(&menu, "newtab-modular"));  // the leave of the old row arrives late
    // The late leave compares its own key "modular" with the current "activity" and changes
    // nothing.
    EXPECT_EQ(menu.hoveredItem(), "activity");
    unhover(find(&menu, "newtab-activity"));
    EXPECT_EQ(menu.hoveredItem(), std::nullopt);
    menu.show();
    click(find(&menu, "newtab-activity"));
    click(find(&menu, "newtab-import"));
    // The exact list also proves that neither click ran the modular callback and that hovering ran
    // none.
    EXPECT_EQ(ran, (std::vector<std::string>{"activity", "import"}));
}

// Uses ContentView on its own, so neither the gate nor the helper takes part.
TEST_F(RootViewTest, TheEmptyPaneOffersBothKindsAndReturnOpensAStudio) {
    auto w = window(new ContentView(model));
    auto* content = static_cast<ContentView*>(w->centralWidget());
    w->show();
    settle();
    // The tab list and the selection are set separately, so both are cleared to reach the empty
    // state.
    model->setTabs({});
    model->setSelectedTabID(std::nullopt);
    settle();
    auto* empty = dynamic_cast<EmptyTabsView*>(content->paneArea()->currentWidget());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(content->tabBridge().tabIDMap().size(), 0u);
    // The labels are recognised by their text. The flags accumulate over the loop, so the order in
    // which findChildren returns them does not matter.
    bool title = false, text = false;
    for (auto* label : empty->findChildren<QLabel*>()) {
        title = title || label->text() == "No tabs open";
        text =
            text || label->text() ==
                        "Open an Activity tab to inspect MIDI messages,\nor a Studio tab to build a processing chain.";
    }
    EXPECT_TRUE(title);
    EXPECT_TRUE(text);
    EXPECT_EQ(empty->activityButton()->text(), "Activity");
    EXPECT_EQ(empty->activityButton()->accessibleName(), "New Activity Tab");
    EXPECT_EQ(empty->studioButton()->text(), "Studio");
    EXPECT_EQ(empty->studioButton()->accessibleName(), "New Studio Tab");
    EXPECT_TRUE(empty->studioButton()->isDefault());
    EXPECT_FALSE(monitor::testing::grabDark(w.get(), "empty-pane").empty());

    // Focus goes to the pane itself and not to one of its buttons, so Return is tested as the
    // pane's own key.
    empty->setFocus();
    ui::testing::sendKey(empty, Qt::Key_Return);
    settle();
    ASSERT_EQ(model->tabs().size(), 1u);
    EXPECT_FALSE(model->tabs()[0]->isActivity());
    EXPECT_NE(content->paneArea()->currentWidget(), content->paneArea()->emptyContent());
    // The empty view is no longer the current widget here, but it still exists and its button
    // still adds a tab.
    click(empty->activityButton());
    settle();
    ASSERT_EQ(model->tabs().size(), 2u);
    EXPECT_TRUE(model->tabs()[1]->isActivity());
}

// Blocks the gate after the window is up, so the notice has to arrive through the gate's
// subscriptions and not from the constructor.
TEST_F(RootViewTest, WhileBlockedTheContentTakesNothingAndTheNoticeButtonWorks) {
    int updateChecks = 0;
    gate->setCheckForUpdatesAction([&] { ++updateChecks; });
    auto w = window(new RootView(model, rootServices()));
    auto* root = static_cast<RootView*>(w->centralWidget());
    w->show();
    settle();
    EXPECT_EQ(root->notice(), nullptr);
    block();
    // No settle() in between: the notice must already exist when the gate's check returns.
    ASSERT_NE(root->notice(), nullptr);
    EXPECT_FALSE(root->content()->isEnabled());
    EXPECT_EQ(root->notice()->geometry(), root->rect());
    EXPECT_FALSE(ui::testing::grabPng(w.get(), "root-view-blocked", QUORVANE_TEST_ARTIFACTS "/window").empty());

    const auto before = model->selectedTab();
    auto* otherTab = find(root, "tab-" + model->tabs()[1]->id().string());
    // A tab click and a Return key are both tried on the disabled content. Neither the selection
    // nor the number of tabs may change.
    click(otherTab);
    ui::testing::sendKey(root->content(), Qt::Key_Return);
    settle();
    EXPECT_EQ(model->selectedTab(), before);
    EXPECT_EQ(model->tabs().size(), 2u);
    click(root->notice()->updateButton());
    EXPECT_EQ(updateChecks, 1);

    // The notice was built while an action was installed. The count staying at 1 shows that it
    // asks the gate again at each click.
    gate->setCheckForUpdatesAction(nullptr);
    click(root->notice()->updateButton());  // no action installed: nothing
    EXPECT_EQ(updateChecks, 1);

    unblock();
    settle();
    EXPECT_EQ(root->notice(), nullptr);
    EXPECT_TRUE(root->content()->isEnabled());
    // The same click that was ignored during the block now selects the tab, so it was the block
    // that stopped it before.
    click(find(root, "tab-" + model->tabs()[1]->id().string()));
    EXPECT_EQ(model->selectedTab(), model->tabs()[1]);
}

// Runs each combination of flags in a new window on the same model, then shows one more window
// after all of them have closed.
TEST_F(RootViewTest, ShowingStartsTheHelperOnlyWhenNeededAndClosingStopsIt) {
    struct Case {
        const char* name;
        bool enabled;
        bool running;
        // The calls expected from showing the window; closing is expected to log the same single
        // entry in every case.
        std::vector<std::string> onShow;
    };
    const Case cases[] = {
        {"switched on, not running", true, false, {"seed", "launch"}},
        {"already running", true, true, {}},
        {"switched off", false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        helperEnabled = c.enabled;
        helperRunning = c.running;
        // Drops what the previous case logged, so that the next comparison covers only this
        // window's showing.
        calls.clear();
        auto w = window(new RootView(model, rootServices()));
        w->show();
        settle();
        EXPECT_EQ(calls, c.onShow);
        EXPECT_TRUE(model->isSetUp());
        // Cleared before minimising, so the comparison below covers the minimise and the close
        // together.
        calls.clear();
        w->showMinimized();  // minimising is no close
        settle();
        w->close();
        settle();
        // "terminate" is expected even with the helper switched off, since disappeared() does not
        // look at the flags.
        EXPECT_EQ(calls, std::vector<std::string>{"terminate"});
    }
    // A rebuilt window shows again: the helper is started again.
    helperEnabled = true;
    helperRunning = false;
    calls.clear();
    // A new view starts with onScreen_ false, so its first show runs the whole start sequence
    // again, although the model is the one used before.
    auto again = window(new RootView(model, rootServices()));
    again->show();
    settle();
    EXPECT_EQ(calls, (std::vector<std::string>{"seed", "launch"}));
}

}  // namespace
}  // namespace qv
