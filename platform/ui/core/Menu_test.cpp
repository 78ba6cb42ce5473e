/*
 * Checks the menu model both directly and through a scripted presenter that lists items as text
 * lines and picks them by path. The fixture's handlers append to a shared list, so a test sees
 * which ones ran and in what order. The remaining tests need no fixture: one shows a pop-up menu,
 * the other checks shortcut text.
 */
#include "platform/ui/core/Menu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ui/core/Events.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv::ui {
namespace {

using ::testing::ElementsAre;

// The menus are shared pointers, so a test can alter the edit menu after the bar has taken it, and
// the bar sees the change.
struct EditMenuFixture : ::testing::Test {
    std::shared_ptr<Menu> bar = std::make_shared<Menu>();
    std::shared_ptr<Menu> edit = std::make_shared<Menu>("Edit");
    std::vector<std::string> ran;
    testing::ScriptedMenuPresenter presenter;

    void SetUp() override {
        edit->addAction(
            "Undo", [this] { ran.push_back("undo"); }, command(keycode::z));
        edit->addAction(
            "Redo", [this] { ran.push_back("redo"); }, command(keycode::z, modifier::shift));
        edit->addSeparator();
        MenuItem copy;
        copy.title = "Copy";
        copy.shortcut = command(keycode::c);
        copy.standardAction = "copy";
        copy.handler = [this] { ran.push_back("copy"); };
        edit->add(std::move(copy));
        MenuItem grid;
        // With an id set, updates use "grid" as the key, while presenter paths use the visible
        // title, as in "Edit/Show Grid".
        grid.id = "grid";
        grid.title = "Show Grid";
        grid.checked = true;
        grid.handler = [this] { ran.push_back("grid"); };
        edit->add(std::move(grid));
        bar->addSubmenu(edit);
        presenter.setMenuBar(bar);
    }
};

TEST_F(EditMenuFixture, ScriptedPresenterRecordsItemsSeparatorsShortcutsAndStates) {
    // Done after the bar was handed over, so the expected "[disabled]" shows that the lines follow
    // later changes.
    edit->setEnabled("Redo", false);
    EXPECT_THAT(presenter.menuBarLines(),
                ElementsAre("Edit  >", "Edit/Undo  Ctrl+Z", "Edit/Redo  Ctrl+Shift+Z  [disabled]", "Edit/---",
                            "Edit/Copy  Ctrl+C", "Edit/Show Grid  [checked]"));
    ASSERT_NE(presenter.item("Edit/Copy"), nullptr);
    EXPECT_EQ(presenter.item("Edit/Copy")->standardAction, "copy");
    EXPECT_EQ(presenter.item("Edit/Paste"), nullptr);
}

TEST_F(EditMenuFixture, PickingRunsTheHandlerOnlyOfAnEnabledAction) {
    EXPECT_TRUE(presenter.pick("Edit/Undo"));
    edit->setEnabled("Undo", false);
    EXPECT_FALSE(presenter.pick("Edit/Undo"));
    EXPECT_FALSE(presenter.pick("Edit"));       // a submenu is not an action
    EXPECT_FALSE(presenter.pick("Edit/Nope"));  // missing
    EXPECT_TRUE(presenter.pick("Edit/Show Grid"));
    // The three refused picks leave no entry, and neither does the second try at Undo after it was
    // disabled.
    EXPECT_THAT(ran, ElementsAre("undo", "grid"));
}

TEST_F(EditMenuFixture, ChangesNotifyOnlyWhenSomethingChanged) {
    int changes = 0;
    auto sub = edit->subscribe([&] { ++changes; });
    EXPECT_TRUE(edit->setEnabled("Undo", true));  // already enabled
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(edit->setEnabled("Undo", false));
    EXPECT_TRUE(edit->setChecked("grid", false));
    EXPECT_FALSE(edit->setChecked("missing", true));
    // Two of the four calls count: disabling Undo and unchecking the grid. The repeated enable
    // succeeds without notifying, and the missing key fails without notifying.
    EXPECT_EQ(changes, 2);
    // Renaming keeps the old key working.
    EXPECT_TRUE(edit->setTitle("Copy", "Copy Messages"));
    EXPECT_TRUE(edit->setEnabled("Copy", false));
    // The rename stored "Copy" as the item's id, so the old key finds the item under its new
    // title.
    EXPECT_EQ(edit->find("Copy")->title, "Copy Messages");
    // Updates reach items of submenus through the bar.
    EXPECT_TRUE(bar->setEnabled("Redo", false));
    // The bar has no Redo of its own, so both the update and this lookup have to descend into the
    // edit menu.
    EXPECT_FALSE(bar->find("Redo")->enabled);
}

TEST_F(EditMenuFixture, AHandlerMayRebuildItsOwnMenu) {
    edit->addAction("Rebuild", [this] {
        // Clearing destroys the stored handler while it runs, yet the next line still reads the
        // captured pointer. That holds only when a copy is being run, as Menu::perform() does.
        edit->clear();
        ran.push_back("rebuilt");
    });
    EXPECT_TRUE(presenter.pick("Edit/Rebuild"));
    EXPECT_THAT(ran, ElementsAre("rebuilt"));
    EXPECT_TRUE(edit->items().empty());
}

TEST(MenuPopUp, RecordsWhereAndPicksByTitle) {
    testing::ScriptedMenuPresenter presenter;
    auto menu = std::make_shared<Menu>();
    bool quit = false;
    // The chain works because each add call returns the same menu; a copy would not even compile,
    // as Menu can't be copied.
    menu->addAction("Open Quorvane…", [] {})
        .addAction("Settings…", [] {})
        .addSeparator()
        .addAction(
            "Quit Kestrul", [&] { quit = true; }, command(keycode::q));
    presenter.popUp(menu, 10, 24);
    EXPECT_EQ(presenter.lastPopUpLocation(), (Point{10, 24}));
    EXPECT_THAT(presenter.popUpLines(), ElementsAre("Open Quorvane…", "Settings…", "---", "Quit Kestrul  Ctrl+Q"));
    EXPECT_TRUE(presenter.pickInPopUp("Quit Kestrul"));
    EXPECT_TRUE(quit);
}

TEST(Shortcut, TextNamesModifiersAsThisPlatformDoes) {
    EXPECT_EQ((Shortcut{keycode::s, modifier::command | modifier::option}.text()), "Ctrl+Alt+S");
    EXPECT_EQ((Shortcut{keycode::leftArrow, modifier::control}.text()), "Meta+Left");
    // Code 200 is not in the name table, so the number stands in for the name.
    EXPECT_EQ((Shortcut{200, 0}.text()), "#200");
}

}  // namespace
}  // namespace qv::ui
