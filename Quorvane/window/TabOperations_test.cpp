// The Qt-free tab operations: enabling, the options menu, renaming and the
// drag reordering delegate, against a real root model.
#include <gtest/gtest.h>

#include "Quorvane/window/ChromeTabReorderDelegate.h"
#include "Quorvane/window/TabOptionsMenu.h"
#include "Quorvane/window/TabRenameRules.h"
#include "Quorvane/window/testing/TabStripFixture.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"

namespace qv::window {
namespace {

using ui::testing::ScriptedMenuPresenter;

class TabOperations : public testing::TabStripFixture {};

// The first tab here is a studio and the second an activity tab; the toggle has to reach both by
// id alone.
TEST_F(TabOperations, ToggleFindsTheTabByIdAndLeavesAGoneTabAlone) {
    auto tabs = useTabs({"A"}, 1);
    EXPECT_TRUE(toggleTabEnabled(*model, tabs[0]->id()));
    // Read from the modular rather than the tab, which shows that the toggle passes through to the
    // studio.
    EXPECT_FALSE(tabs[0]->modular()->isEnabled());
    EXPECT_TRUE(toggleTabEnabled(*model, tabs[1]->id()));
    EXPECT_FALSE(tabs[1]->isEnabled());
    EXPECT_TRUE(toggleTabEnabled(*model, tabs[1]->id()));
    EXPECT_TRUE(tabs[1]->isEnabled());
    // A fresh random id matches no tab, so the search runs to its end and reports false.
    EXPECT_FALSE(toggleTabEnabled(*model, UUID::random()));
}

// The whole list of titles is compared, so an extra item, a missing separator or a changed order
// fails too.
TEST_F(TabOperations, StudioMenusOfferExportActivityMenusDoNot) {
    auto tabs = useTabs({"A"}, 1);
    int renames = 0;
    auto studio = makeTabOptionsMenu(model, tabs[0], [&] { ++renames; });
    EXPECT_EQ(ScriptedMenuPresenter::describe(*studio),
              (std::vector<std::string>{"Disable", "Rename", "---", "Export as patch\u2026"}));
    // Disabled before the menu is built, because the first item's title is fixed at that time.
    tabs[1]->setEnabled(false);
    auto activity = makeTabOptionsMenu(model, tabs[1], [&] { ++renames; });
    EXPECT_EQ(ScriptedMenuPresenter::describe(*activity), (std::vector<std::string>{"Enable", "Rename"}));
    EXPECT_TRUE(activity->perform("Enable"));
    EXPECT_TRUE(tabs[1]->isEnabled());
    // Both menus share the counter, but only the studio's item is performed, so it ends at 1.
    EXPECT_TRUE(studio->perform("Rename"));
    EXPECT_EQ(renames, 1);
    // Export goes to the model's save panel, which the test's panels cancel.
    EXPECT_TRUE(studio->perform("Export as patch\u2026"));
    EXPECT_EQ(panels->savePanels().size(), 1u);
}

TEST_F(TabOperations, RenameTrimsSpacesAndTabsOnlyAndRenamesTheStudio) {
    struct Case {
        std::string typed;
        std::string trimmed;
    };
    // In "\nKeys " only the trailing space goes: trimming stops at the first character that is
    // neither a space separator nor a tab, so a line break also shields whatever lies behind it.
    const Case cases[] = {
        {"  Synth  ", "Synth"},
        {"\tBass\t ", "Bass"},
        {"\u00A0\u2003Lead\u3000", "Lead"},
        {"Pad\n", "Pad\n"},
        {"\nKeys ", "\nKeys"},
        {"   ", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trimmedTabTitle(c.typed), c.trimmed) << c.typed;

    auto tabs = useTabs({"A"}, 1);
    EXPECT_TRUE(commitTabRename(*model, tabs[0]->id(), "  Synth  "));
    // The title and the modular's name are checked apart, as the commit writes them with two
    // separate calls.
    EXPECT_EQ(tabs[0]->title(), "Synth");
    EXPECT_EQ(tabs[0]->modular()->name(), "Synth");
    EXPECT_TRUE(model->isDirty());
    EXPECT_NE(stateText().find("Synth"), std::string::npos);

    // Clears the mark left by the first rename; otherwise the check after the blank rename could
    // not tell whether that one had set it.
    model->setIsDirty(false);
    EXPECT_FALSE(commitTabRename(*model, tabs[0]->id(), "  \t "));
    EXPECT_EQ(tabs[0]->title(), "Synth");
    EXPECT_FALSE(model->isDirty());
    // The line break survives the whole commit, not just the trimming.
    EXPECT_TRUE(commitTabRename(*model, tabs[1]->id(), "Monitor\n"));
    EXPECT_EQ(tabs[1]->title(), "Monitor\n");
    EXPECT_FALSE(commitTabRename(*model, UUID::random(), "Gone"));
}

// Keeps the drag state outside the delegates, behind a binding, so that it lasts from one
// short-lived delegate to the next.
class TabReorder : public testing::TabStripFixture {
protected:
    std::shared_ptr<AppTab> dragged;
    ui::Binding<std::shared_ptr<AppTab>> binding{[this] { return dragged; },
                                                 [this](std::shared_ptr<AppTab> t) { dragged = std::move(t); }};
    // Each target tab gets a fresh delegate; `dragged` alone links one step of a drag to the
    // following one.
    ChromeTabReorderDelegate on(const std::shared_ptr<AppTab>& tab) {
        return ChromeTabReorderDelegate(tab, *model, binding);
    }
};

TEST_F(TabReorder, EnteringEachTabMovesTheDraggedOneStepByStep) {
    auto tabs = useTabs({"A", "B", "C"});
    dragged = tabs[0];
    // A at index 0 enters B at index 1 and takes its place, which gives B, A, C.
    EXPECT_TRUE(on(tabs[1]).dropEntered());
    EXPECT_EQ(titles(), (std::vector<std::string>{"B", "A", "C"}));
    EXPECT_FALSE(on(tabs[0]).dropEntered());  // over itself
    EXPECT_EQ(on(tabs[0]).dropUpdated(), ChromeTabReorderDelegate::DropOperation::move);
    // A, now at index 1, enters C at index 2 and ends up last.
    EXPECT_TRUE(on(tabs[2]).dropEntered());
    EXPECT_EQ(titles(), (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_TRUE(model->isDirty());
    // The drop only ends the drag.
    EXPECT_TRUE(on(tabs[2]).performDrop());
    // The delegate clears the drag through the binding's setter; the order was already settled by
    // the entries.
    EXPECT_EQ(dragged, nullptr);
    EXPECT_EQ(titles(), (std::vector<std::string>{"B", "C", "A"}));
    // A text drag from elsewhere finds no dragged tab.
    EXPECT_FALSE(on(tabs[1]).dropEntered());
    EXPECT_EQ(titles(), (std::vector<std::string>{"B", "C", "A"}));
}

// Covers both ways a tab can be missing, first as the dragged one and then as the target.
TEST_F(TabReorder, ATabThatLeftTheModelMovesNothing) {
    auto tabs = useTabs({"A", "B"});
    auto stray = AppTab::make(UUID::random(), AppTab::ActivityKind{});
    dragged = stray;
    EXPECT_FALSE(on(tabs[0]).dropEntered());
    dragged = tabs[0];
    EXPECT_FALSE(on(stray).dropEntered());
    EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B"}));
    // The animation wrapper runs the move.
    int animated = 0;
    // The move arrives as a function that the wrapper has to call itself; counting the calls shows
    // that it is handed over once.
    ChromeTabReorderDelegate delegate(tabs[1], *model, binding, [&](const std::function<void()>& change) {
        ++animated;
        change();
    });
    EXPECT_TRUE(delegate.dropEntered());
    EXPECT_EQ(animated, 1);
    EXPECT_EQ(titles(), (std::vector<std::string>{"B", "A"}));
}

}  // namespace
}  // namespace qv::window
