// The main menu: its items, shortcuts and order; what the block and the undo
// history disable; Copy through the focused view or the selected messages;
// the save commands over a real root model; the settings window.
#include "Quorvane/app/main/MainMenu.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>

#include "Quorvane/app/main/AppDelegate.h"
#include "Quorvane/app/main/MainMenuBar.h"
#include "Quorvane/app/main/SettingsWindow.h"
#include "Quorvane/midi/MessageFormatting.h"
#include "Quorvane/session/root/testing/StudioEditingFixture.h"
#include "Quorvane/widgets/PreferencesView.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::app {
namespace {

using ui::testing::ScriptedMenuPresenter;

// The commands reach this state by reference, so a test can flip a flag after the menu is built
// and then call refresh(). The names of the commands that ran collect in `ran`, in order.
struct MenuState {
    bool blocked = false;
    bool canUndo = true;
    bool canRedo = true;
    std::vector<std::string> ran;
};

// Each closure refers to `state`, so the state must outlive the menu. The tests declare it before
// the menu, which makes it the last of the two to be destroyed.
MainMenu::Commands commandsOver(MenuState& state) {
    MainMenu::Commands c;
    c.isBlocked = [&state] { return state.blocked; };
    c.canUndo = [&state] { return state.canUndo; };
    c.canRedo = [&state] { return state.canRedo; };
    // The inner closure copies only the pointer `name`. That holds because the names passed below
    // are string literals, which live as long as the program.
    auto log = [&state](const char* name) { return [&state, name] { state.ran.push_back(name); }; };
    c.about = log("about");
    c.checkForUpdates = log("updates");
    c.settings = log("settings");
    c.quit = log("quit");
    c.newDocument = log("new");
    c.openDocument = log("open");
    c.save = log("save");
    c.saveAs = log("saveAs");
    c.saveAsInit = log("saveAsInit");
    c.undo = log("undo");
    c.redo = log("redo");
    c.copyFallback = log("copy");
    c.minimize = log("minimize");
    c.welcome = log("welcome");
    c.whatsNew = log("whatsNew");
    return c;
}

// The presenter lives only for this call, so a test that also picks items sets up one of its own.
std::vector<std::string> presented(const MainMenu& menu) {
    ScriptedMenuPresenter presenter;
    presenter.setMenuBar(menu.bar());
    return presenter.menuBarLines();
}

TEST(MainMenu, OffersEveryGroupWithItsShortcutsInOrder) {
    MenuState state;
    MainMenu menu(commandsOver(state));
    // The whole listing is compared at once, so a moved item, a lost separator or a changed
    // shortcut fails just as a missing title does.
    const std::vector<std::string> expected{
        "Quorvane  >",
        "Quorvane/About Quorvane",
        "Quorvane/Check for Updates…",
        "Quorvane/---",
        "Quorvane/Settings…  Ctrl+,",
        "Quorvane/---",
        "Quorvane/Quit Quorvane  Ctrl+Q",
        "File  >",
        "File/New…  Ctrl+N",
        "File/Open…  Ctrl+O",
        "File/Save  Ctrl+S",
        "File/Save As…  Ctrl+Shift+S",
        "File/---",
        "File/Save as Init…",
        "Edit  >",
        "Edit/Undo  Ctrl+Z",
        "Edit/Redo  Ctrl+Shift+Z",
        "Edit/---",
        "Edit/Cut  Ctrl+X",
        "Edit/Copy  Ctrl+C",
        "Edit/Paste  Ctrl+V",
        "Edit/Select All  Ctrl+A",
        "Window  >",
        "Window/Minimize  Ctrl+M",
        "Window/---",
        "Window/Welcome Screen",
        "Window/What's New",
    };
    EXPECT_EQ(presented(menu), expected);

    ScriptedMenuPresenter presenter;
    presenter.setMenuBar(menu.bar());
    // A path is the group and the title, without the shortcut. EXPECT_TRUE lets the loop go on
    // after a failure, and the streamed path tells which pick failed.
    for (const char* path : {"Quorvane/About Quorvane", "Quorvane/Check for Updates…", "File/Save as Init…",
                             "Edit/Undo", "Window/Welcome Screen", "Window/What's New"})
        EXPECT_TRUE(presenter.pick(path)) << path;
    EXPECT_EQ(state.ran, (std::vector<std::string>{"about", "updates", "saveAsInit", "undo", "welcome", "whatsNew"}));
}

TEST(MainMenu, TheBlockAndTheUndoHistoryDisableTheirItems) {
    struct Case {
        bool blocked, canUndo, canRedo;
        std::vector<std::string> disabled;
    };
    // The titles stand in menu order because the comparison below depends on order; Undo and Redo
    // come after them, as Edit follows File.
    const std::vector<std::string> file{"New…", "Open…", "Save", "Save As…", "Save as Init…"};
    std::vector<std::string> blockedAll = file;
    blockedAll.insert(blockedAll.end(), {"Undo", "Redo"});
    // The fourth case has both undo and redo available and still expects them disabled: the block
    // wins over the history. The last case expects the same list when neither is available.
    const std::vector<Case> cases{
        {false, true, true, {}},        {false, false, true, {"Undo"}},   {false, true, false, {"Redo"}},
        {true, true, true, blockedAll}, {true, false, false, blockedAll},
    };
    for (const auto& c : cases) {
        // The flags are set before the menu is built, and refresh() is not called, so this checks
        // the states that the items get at construction.
        MenuState state{c.blocked, c.canUndo, c.canRedo, {}};
        MainMenu menu(commandsOver(state));
        std::vector<std::string> disabled;
        for (const auto& line : presented(menu)) {
            const auto mark = line.find("  [disabled]");
            if (mark == std::string::npos) continue;
            // Cuts the bare title out of a line. For "File/Save  Ctrl+S  [disabled]" the slash is
            // at 4 and the mark at 17, so substr(5, 12) gives "Save  Ctrl+S"; the double space at
            // 4 then shortens it to "Save".
            const auto slash = line.find('/');
            auto title = line.substr(slash + 1, mark - slash - 1);
            if (const auto gap = title.find("  "); gap != std::string::npos) title.resize(gap);
            disabled.push_back(title);
        }
        // On failure the three flags print as digits, so 001 means not blocked, no undo, redo
        // available.
        EXPECT_EQ(disabled, c.disabled) << c.blocked << c.canUndo << c.canRedo;
    }
}

TEST(MainMenu, RefreshFollowsTheStateAndDisabledItemsDoNotRun) {
    MenuState state;
    MainMenu menu(commandsOver(state));
    ScriptedMenuPresenter presenter;
    presenter.setMenuBar(menu.bar());
    // The presenter already shows the menu here, so the picks below also prove that refresh()
    // changes the items in place, without setMenuBar() being called again.
    state.blocked = true;
    state.canUndo = false;
    menu.refresh();
    EXPECT_FALSE(presenter.pick("File/Save"));
    EXPECT_FALSE(presenter.pick("Edit/Undo"));
    EXPECT_TRUE(presenter.pick("Quorvane/About Quorvane"));
    EXPECT_TRUE(presenter.pick("Window/What's New"));
    // Only the block is lifted. Undo stays disabled because canUndo is still false, which shows
    // that its two conditions are both needed.
    state.blocked = false;
    menu.refresh();
    EXPECT_TRUE(presenter.pick("File/Save"));
    EXPECT_FALSE(presenter.pick("Edit/Undo"));
    // The refused picks left no entry, so a disabled item did not run its command.
    EXPECT_EQ(state.ran, (std::vector<std::string>{"about", "whatsNew", "save"}));
}

// A view that copies on its own, as the message table does.
class CopyingView : public QWidget, public ui::KeyEquivalentResponder {
public:
    CopyingView() { setFocusPolicy(Qt::StrongFocus); }
    bool performKeyEquivalent(const ui::KeyEvent&) override { return false; }
    // True claims the action and ends the search, so the item's own command does not run; false
    // leaves the action to others.
    bool performStandardAction(std::string_view action) override {
        if (action != "copy") return false;
        ++copies;
        return true;
    }
    int copies = 0;
};

TEST(MainMenu, CopyGoesToTheFocusedViewFirst) {
    MenuState state;
    MainMenu menu(commandsOver(state));
    ui::ActionRouter router;
    const ui::MenuItem* copy = menu.bar()->find(menuitem::copy);
    ASSERT_NE(copy, nullptr);

    QWidget window;
    // The layout makes the three widgets children of `window`, which deletes them when it goes out
    // of scope.
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit("a field of text");
    auto* table = new CopyingView;
    auto* plain = new QWidget;
    plain->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(field);
    column->addWidget(table);
    column->addWidget(plain);
    ASSERT_TRUE(ui::testing::activate(&window, field));
    // Five characters from index 2 of "a field of text" are "field", the text expected on the
    // clipboard.
    field->setSelection(2, 5);
    // Cleared first so that text left by something earlier cannot satisfy the check.
    QApplication::clipboard()->clear();
    router.perform(*copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "field");
    EXPECT_TRUE(state.ran.empty());

    table->setFocus();
    // The same item is performed again with only the focus changed, so the router has to look up
    // the focused view on each call.
    router.perform(*copy);
    EXPECT_EQ(table->copies, 1);
    EXPECT_TRUE(state.ran.empty());

    // This widget is neither a text field nor a KeyEquivalentResponder, so Copy falls through to
    // copyFallback, which logs "copy".
    plain->setFocus();
    router.perform(*copy);
    EXPECT_EQ(state.ran, std::vector<std::string>{"copy"});
}

class MainMenuSession : public testing::RootSessionFixture {
protected:
    // Leaves the delegate and the updater unset, so tests using this should pick only items that
    // need neither. The caller must hold the returned menu, because the observers it keeps end
    // with it.
    std::shared_ptr<MainMenu> menuOver(std::shared_ptr<ui::Pasteboard> pasteboard = nullptr) {
        MainMenuContext context;
        context.model = model;
        context.pasteboard = std::move(pasteboard);
        context.showSettings = [this] { ++settingsShown; };
        auto menu = makeMainMenu(std::move(context));
        presenter.setMenuBar(menu->bar());
        return menu;
    }
    ScriptedMenuPresenter presenter;
    int settingsShown = 0;
};

TEST_F(MainMenuSession, CopyWithoutAResponderWritesTheSelectedMessages) {
    makeSetUp();
    const auto activity = model->tabs()[1];
    model->selectTab(activity);
    const auto input = ports->createInput("Pad In");
    // The routed notes carry this input's name, and the tab's selection of it is in place before
    // they are sent.
    activity->activityState()->setSelectedVirtualInputNames({"Pad In"});
    model->routeVirtualInputBatch({note("Pad In"), note("Pad In"), note("Pad In")});
    // Messages are read only after the virtual clock has moved one display interval, so the test
    // needs no real waiting.
    time.advance(ActivityViewModel::kDisplayInterval);
    const auto shown = model->displayedMessages();
    ASSERT_EQ(shown.size(), 3u);

    auto pasteboard = std::make_shared<ui::testing::MemoryPasteboard>();
    auto menu = menuOver(pasteboard);
    (void)pasteboard->setString("before");
    ASSERT_TRUE(presenter.pick("Edit/Copy"));  // nothing selected: untouched
    EXPECT_EQ(pasteboard->string(), "before");
    // The text alone could not tell an untouched pasteboard from one cleared and rewritten; the
    // zero count rules that out.
    EXPECT_EQ(pasteboard->clearCount(), 0);

    // The IDs are the messages' pointers. The third is given before the first, yet the text below
    // must list the first one first: display order counts, not selection order.
    activity->activityState()->setSelectedMessageIDs({shown[2].get(), shown[0].get()});
    ASSERT_TRUE(presenter.pick("Edit/Copy"));
    const std::string text = pasteboard->string().value_or("");
    // Two rows with the header and the dash line make four lines, so the three newlines counted
    // below mean that none follows the last row.
    EXPECT_EQ(text, messagesTableText({shown[0], shown[2]}));
    // A header, the dash line and one row per message.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_EQ(pasteboard->types(), std::vector<std::string>{std::string(ui::kPlainTextType)});
}

TEST_F(MainMenuSession, SaveAsksForAFileOnceAndSaveAsInitConfirmsOnce) {
    makeSetUp();
    auto menu = menuOver();
    const std::string file = dir + "/mine.quorvane";
    // The answer is queued before the pick, since the save panel is answered from the script while
    // the command runs.
    panels->answerSave(file);
    ASSERT_TRUE(presenter.pick("File/Save"));
    EXPECT_EQ(panels->savePanels().size(), 1u);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(model->currentFileURL(), file);

    // With the file removed, its existence after the next pick proves that the second save wrote
    // it again to the remembered path.
    std::filesystem::remove(file);
    ASSERT_TRUE(presenter.pick("File/Save"));
    EXPECT_EQ(panels->savePanels().size(), 1u);  // no second panel
    EXPECT_TRUE(std::filesystem::exists(file));

    ASSERT_TRUE(presenter.pick("File/Save as Init…"));
    // The alerts are counted from the start of the test, so a single one also shows that neither
    // save raised an alert.
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "Init template saved");
    EXPECT_EQ(alerts->shown()[0].informativeText, "New documents will start from this template.");
    EXPECT_EQ(alerts->shown()[0].buttons, std::vector<std::string>{"OK"});

    ASSERT_TRUE(presenter.pick("Quorvane/Settings…"));
    EXPECT_EQ(settingsShown, 1);
}

class MainMenuStudio : public testing::StudioEditingFixture {};

TEST_F(MainMenuStudio, UndoAndRedoFollowTheStudiosHistory) {
    const auto m = studio();
    (void)idle(*m);
    MainMenuContext context;
    context.model = model;
    auto menu = makeMainMenu(std::move(context));
    ScriptedMenuPresenter presenter;
    presenter.setMenuBar(menu->bar());
    menu->refresh();
    EXPECT_FALSE(presenter.item("Edit/Undo")->enabled);  // nothing to undo yet
    EXPECT_FALSE(presenter.item("Edit/Redo")->enabled);
    EXPECT_TRUE(presenter.item("File/Save")->enabled);

    model->addChain(m);  // one undo step
    ASSERT_TRUE(model->canUndo());
    // The undo history gives no notification and no MainMenuBar is here to refresh on input, so
    // the test calls refresh() after each change before it reads the items.
    menu->refresh();
    EXPECT_TRUE(presenter.item("Edit/Undo")->enabled);
    ASSERT_TRUE(presenter.pick("Edit/Undo"));
    menu->refresh();
    // The expected value comes from the model, so the check holds whether or not a further step is
    // left to undo.
    EXPECT_EQ(presenter.item("Edit/Undo")->enabled, model->canUndo());
    EXPECT_TRUE(presenter.item("Edit/Redo")->enabled);
    ASSERT_TRUE(presenter.pick("Edit/Redo"));
    menu->refresh();
    EXPECT_TRUE(presenter.item("Edit/Undo")->enabled);
    EXPECT_FALSE(presenter.item("Edit/Redo")->enabled);
}

TEST(SettingsWindow, OneWindowOnThePreferencesThatTheHelperFinds) {
    SettingsWindow settings;
    QWidget* window = settings.show();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Quorvane Settings");
    EXPECT_NE(window->findChild<widgets::PreferencesView*>(), nullptr);
    EXPECT_EQ(settings.show(), window);  // brought forward, not rebuilt
    EXPECT_FALSE(ui::testing::grabPng(window, "settings_window", QUORVANE_TEST_ARTIFACTS "/app-main").empty());

    // The services take plain pointers to the scheduler and the alerts. Declaring both before the
    // delegate keeps them alive until it is destroyed.
    ui::VirtualScheduler scheduler;
    ui::testing::ScriptedAlerts alerts;
    AppDelegate::Services s;
    s.scheduler = &scheduler;
    s.alerts = &alerts;
    s.activate = [] {};
    s.showSettingsWindow = [&settings] { settings.show(); };
    auto delegate = AppDelegate::create(std::move(s));
    delegate->showSettingsFromHelper();
    // Moves the virtual clock on so that work the delegate has put off can run before the checks.
    scheduler.advance(0.2);
    // A null fallback shows that the delegate used the supplied showSettingsWindow and built no
    // window of its own.
    EXPECT_EQ(delegate->fallbackSettingsWindow(), nullptr);
    EXPECT_EQ(settings.window(), window);
    settings.close();
}

TEST(MainMenuBar, ShowsTheMenuInTheWindowsMenuBar) {
    MenuState state;
    state.canRedo = false;
    auto menu = std::make_shared<MainMenu>(commandsOver(state));
    QMainWindow window;
    window.resize(640, 200);
    auto* quit = new QAction("Quit Quorvane", &window);
    quit->setObjectName("quitAction");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    window.addAction(quit);
    // The quit action must already have its object name and its parent, because the constructor
    // looks for it once. Being declared after `window`, the bar is also destroyed before the
    // QMenuBar it presents into.
    MainMenuBar bar(menu, window.menuBar(), &window);
    EXPECT_TRUE(quit->shortcut().isEmpty());  // the menu's Quit holds Ctrl+Q
    QStringList titles;
    for (QAction* action : window.menuBar()->actions()) titles << action->text();
    EXPECT_EQ(titles, (QStringList{"Quorvane", "File", "Edit", "Window"}));
    window.show();
    EXPECT_FALSE(ui::testing::grabPng(&window, "main_menu_bar", QUORVANE_TEST_ARTIFACTS "/app-main").empty());
    for (QAction* action : window.menuBar()->actions()) {
        QMenu* qmenu = action->menu();
        ASSERT_NE(qmenu, nullptr);
        qmenu->popup(window.mapToGlobal(QPoint(0, 0)));
        // Lets Qt handle the pending show and paint events before the picture is taken.
        QApplication::processEvents();
        EXPECT_FALSE(ui::testing::grabPng(qmenu, "main_menu_" + action->text().toStdString(),
                                          QUORVANE_TEST_ARTIFACTS "/app-main")
                         .empty());
        qmenu->hide();
    }
}

}  // namespace
}  // namespace qv::app
