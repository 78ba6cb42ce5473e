// The studio tab's layout, its sidebar and the tab content that picks a
// layout, over a real root model whose studios run their own engines.
#include "Quorvane/window/ModularLayout.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/view/ModularCanvasBridge.h"
#include "Quorvane/canvas/view/ModularEmptyState.h"
#include "Quorvane/canvas/view/ToolPaletteView.h"
#include "Quorvane/chains/ChainsLayout.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/PresetTemplate.h"
#include "Quorvane/widgets/GlassPanel.h"
#include "Quorvane/window/CollapsedSidebarStrip.h"
#include "Quorvane/window/ModularPaletteFilter.h"
#include "Quorvane/window/ModularSidebarContent.h"
#include "Quorvane/window/SidebarSymbolButton.h"
#include "Quorvane/window/TabContentView.h"
#include "Quorvane/window/TemplatePickerView.h"
#include "Quorvane/window/testing/TabLayoutFixture.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::window {
namespace {

// Gives each test its own model and the helpers to build a layout, count nodes and work the
// template sheet. Layouts built here hold a reference to the model, so they must go first; as
// locals of a test body they do.
class ModularLayoutTest : public qv::testing::TabLayoutFixture {
protected:
    ModularLayoutTest() { make(services()); }
    // The expected rectangles in the tests rest on this 1000 by 680 size. With show false the
    // caller gets a layout that has refreshed only while not visible.
    std::unique_ptr<ModularLayout> layoutFor(const std::shared_ptr<AppTab>& tab, bool show = true) {
        auto view = std::make_unique<ModularLayout>(*model, tab, tab->modular());
        view->resize(1000, 680);
        if (show) view->show();
        // Lets queued work run, such as a refresh posted by scheduleRefresh(), before the test
        // looks at the result.
        settle();
        return view;
    }
    // Gives 0 for a studio without a canvas as well as for an empty one, so a zero alone does not
    // prove that a canvas exists.
    static std::size_t nodeCount(const Modular& m) {
        const auto canvas = DocumentBridge::canvasOf(m);
        return canvas ? canvas->nodes().size() : 0;
    }
    // The picker in the shown sheet.
    static TemplatePickerView* picker(ModularLayout& view) {
        // Null while the sheet is closed, so callers assert on the result before using it.
        if (!view.templateSheet()->isShown()) return nullptr;
        return view.templateSheet()->dialog()->findChild<TemplatePickerView*>();
    }
    // Works only while the hint is there: once the canvas has a node, emptyState() is null.
    // Callers settle afterwards, then look for the picker.
    static void browse(ModularLayout& view) {
        static_cast<QAbstractButton*>(ui::testing::find(view.emptyState(), "modular_empty_browse_templates_button"))
            ->click();
    }
};

// Follows one tab from expanded to collapsed and back, checking the geometry, the stored width and
// the events at each stage.
TEST_F(ModularLayoutTest, AStoredWidthOf350IsDrawnAs300AndTheHintClearsTheSidebarsRoom) {
    const auto tab = model->createTab(true, true);
    tab->setSidebarWidth(350);
    auto view = layoutFor(tab);
    EXPECT_TRUE(view->isSelected());
    EXPECT_EQ(view->panelWidth(), 300);
    EXPECT_EQ(view->inset(), 312);
    ASSERT_NE(view->panel(), nullptr);
    // The panel's frame is as wide as the inset, 312, so the hint begins where the frame ends and
    // keeps 1000 - 312 = 688.
    EXPECT_EQ(view->panel()->geometry(), QRect(0, 0, 312, 680));
    EXPECT_EQ(view->panel()->edge(), ui::Edge::leading);
    ASSERT_NE(view->emptyState(), nullptr);
    EXPECT_EQ(view->emptyState()->geometry(), QRect(312, 0, 1000 - 312, 680));
    EXPECT_EQ(tab->sidebarWidth(), 350);  // drawn clamped, never rewritten
    monitor::testing::grabDark(view.get(), "studio-tab-palette-and-hint");

    // The chevron collapses the panel without an event; the hint moves to 24.
    auto* chevron = static_cast<SidebarSymbolButton*>(view->sidebar()->collapseButton());
    EXPECT_EQ(chevron->look().symbol, "chevron.left");
    EXPECT_EQ(chevron->accessibleName(), "Collapse panel");
    chevron->click();
    // The click only writes the tab and queues a refresh; the panel gives way to the strip when
    // that refresh runs.
    settle();
    EXPECT_TRUE(tab->sidebarCollapsed());
    EXPECT_EQ(view->panel(), nullptr);
    ASSERT_NE(view->collapsedStrip(), nullptr);
    EXPECT_EQ(view->inset(), 24);
    EXPECT_EQ(view->emptyState()->x(), 24);
    EXPECT_TRUE(eventsNamed("sidebar_toggled").empty());
    monitor::testing::grabDark(view.get(), "studio-tab-collapsed");

    view->collapsedStrip()->click();
    settle();
    EXPECT_FALSE(tab->sidebarCollapsed());
    ASSERT_NE(view->sidebar(), nullptr);
    // Expanding builds a new sidebar, so its search starts out empty.
    EXPECT_TRUE(view->sidebar()->toolSearchText().empty());
    // Exactly one event for the whole round trip: the strip's click sends it, while the chevron's
    // sent none.
    EXPECT_EQ(eventsNamed("sidebar_toggled").size(), 1u);
}

TEST_F(ModularLayoutTest, AStudioWithoutACanvasIsStartedWhenShownAndThenShowsItsCanvas) {
    const auto tab = model->createTab(true, true);
    const auto studio = tab->modular();
    // Takes the canvas away, so that the layout meets a studio that has yet to be started.
    DocumentBridge::deactivateModular(*studio);
    ASSERT_FALSE(studio->canvasState());
    auto view = layoutFor(tab, false);
    // The constructor's refresh ran while the widget was not visible, so buildCanvas() made only
    // the fill and left the studio alone.
    EXPECT_NE(view->startFill(), nullptr);
    EXPECT_EQ(view->canvas(), nullptr);
    EXPECT_FALSE(studio->canvasState());

    // The show event refreshes again, now visible, which starts the studio and replaces the fill
    // with the canvas.
    view->show();
    settle();
    ASSERT_TRUE(studio->canvasState());
    ASSERT_TRUE(studio->engineThread());
    EXPECT_EQ(view->startFill(), nullptr);
    ASSERT_NE(view->canvas(), nullptr);
    // Compares identity: the view must show the studio's own canvas, not just some canvas.
    EXPECT_EQ(view->canvas()->canvasState(), DocumentBridge::canvasOf(*studio));
}

TEST_F(ModularLayoutTest, AHiddenStudioIgnoresThePointerUntilSelectedWithoutARebuild) {
    const auto hiddenTab = model->createTab(false, true);
    const auto shownTab = model->createTab(true, true);
    // The widget is shown although its tab is not the selected one, which proves that the
    // selection and not visibility decides about pointer and canvas.
    auto view = layoutFor(hiddenTab);
    EXPECT_FALSE(view->isSelected());
    ASSERT_NE(view->canvas(), nullptr);
    EXPECT_FALSE(view->canvas()->isActive());
    EXPECT_TRUE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
    // Kept to check below that selecting the tab reuses this same view.
    auto* canvas = view->canvas();

    model->selectTab(hiddenTab);
    // The test stands in for the pane area, which calls refresh() when the selection moves.
    view->refresh();
    EXPECT_TRUE(view->isSelected());
    EXPECT_EQ(view->canvas(), canvas);
    EXPECT_TRUE(canvas->isActive());
    EXPECT_FALSE(view->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// Goes through the three ways out of the picker in turn. The first two must leave the studio empty
// and the hint in place, since the next browse() clicks that hint again.
TEST_F(ModularLayoutTest, TheHintOpensThePickerAndAChosenTemplateFillsTheStudio) {
    const auto tab = model->createTab(true, true);
    const auto studio = tab->modular();
    auto view = layoutFor(tab);
    ASSERT_NE(view->emptyState(), nullptr);
    ASSERT_NE(ui::testing::find(view->emptyState(), "modular_empty_browse_templates_button"), nullptr);

    browse(*view);
    settle();
    EXPECT_TRUE(view->showTemplatePicker());
    ASSERT_NE(picker(*view), nullptr);
    // Reports no template, so the layout's callback returns before it touches the studio.
    picker(*view)->startEmpty();
    settle();
    // The layout's flag has to follow the sheet when it closes; if it stayed true, the flag and
    // the sheet would disagree.
    EXPECT_FALSE(view->showTemplatePicker());
    EXPECT_EQ(nodeCount(*studio), 0u);
    EXPECT_NE(view->emptyState(), nullptr);

    // The close button leaves the studio empty too.
    browse(*view);
    settle();
    ASSERT_NE(picker(*view), nullptr);
    picker(*view)->closeSheet();
    settle();
    EXPECT_FALSE(view->showTemplatePicker());
    EXPECT_NE(view->emptyState(), nullptr);

    browse(*view);
    settle();
    ASSERT_NE(picker(*view), nullptr);
    picker(*view)->select(PresetTemplate::builtIn().front());
    settle();
    EXPECT_FALSE(view->showTemplatePicker());
    EXPECT_GT(nodeCount(*studio), 0u);
    // The first node removes the hint, through the same refresh that re-reads the canvas.
    EXPECT_EQ(view->emptyState(), nullptr);
    ASSERT_NE(view->canvas(), nullptr);
    // Applying a template must not leave the view on a canvas the studio no longer uses.
    EXPECT_EQ(view->canvas()->canvasState(), DocumentBridge::canvasOf(*studio));
}

TEST_F(ModularLayoutTest, TheTabContentFollowsTheKindAndSwapsLayoutsWhenTheModeChanges) {
    // Without a tab there is nothing to lay out, and layoutView() stays null.
    TabContentView none(nullptr, *model);
    EXPECT_EQ(none.layoutView(), nullptr);

    const auto tab = model->createTab(true, false);
    const auto studio = tab->modular();
    // Set before the content view is built, so that it starts with the chains layout and the later
    // change is a real swap.
    studio->setDisplayMode(ModularDisplayMode::chains);
    TabContentView content(tab.get(), *model);
    content.resize(1000, 680);
    content.show();
    settle();
    EXPECT_NE(qobject_cast<ChainsLayout*>(content.layoutView()), nullptr);

    // Changes the mode under a live view; the swap is looked for only after settle().
    studio->setDisplayMode(ModularDisplayMode::modular);
    settle();
    auto* modular = qobject_cast<ModularLayout*>(content.layoutView());
    ASSERT_NE(modular, nullptr);
    EXPECT_TRUE(modular->isSelected());
    // Swapping layouts must not move the selection.
    EXPECT_EQ(model->selectedTabID(), tab->id());

    const auto activity = model->createActivityTab(true);
    TabContentView activityContent(activity.get(), *model);
    // The cast only proves that a layout exists; the object name below tells which kind it is.
    EXPECT_NE(qobject_cast<QWidget*>(activityContent.layoutView()), nullptr);
    EXPECT_EQ(activityContent.layoutView()->objectName(), "activity-layout");
}

// Drives the sidebar by typing, focus and double-clicks, and checks what reaches the model and the
// studio.
TEST_F(ModularLayoutTest, ThePalettesSearchFocusAndDoubleClickReachTheRootModel) {
    const auto tab = model->createTab(true, true);
    const auto studio = tab->modular();
    // A real window hosts the layout, because focus has to move between two of its widgets. It
    // owns the layout as its child, so the layout goes with it at the end.
    QWidget window;
    window.resize(1000, 680);
    auto* view = new ModularLayout(*model, tab, studio, false, false, &window);
    view->resize(1000, 680);
    window.show();
    settle();
    auto* sidebar = view->sidebar();
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->searchField()->placeholderText(), QString::fromUtf8("Search\u2026"));
    EXPECT_EQ(sidebar->searchField()->accessibleName(), "Search tools");
    EXPECT_EQ(sidebar->palette()->sections(), paletteSections(std::nullopt));

    EXPECT_TRUE(sidebar->clearSearchButton()->isHidden());
    ui::testing::typeText(sidebar->searchField(), "b");
    EXPECT_FALSE(sidebar->clearSearchButton()->isHidden());
    EXPECT_EQ(sidebar->clearSearchButton()->accessibleName(), "Clear search");
    // Typed after the "b" above, so the field holds "ball", which leaves the single row bounceArp.
    ui::testing::typeText(sidebar->searchField(), "all");
    EXPECT_EQ(sidebar->palette()->sections(), modularPaletteSections("ball"));
    ASSERT_EQ(sidebar->palette()->rows().size(), 1u);
    EXPECT_EQ(sidebar->palette()->rows()[0]->type(), ToolType::bounceArp);
    sidebar->clearSearchButton()->click();
    EXPECT_TRUE(sidebar->toolSearchText().empty());
    EXPECT_TRUE(sidebar->clearSearchButton()->isHidden());

    // Focus is only delivered in an active window, hence the assert before the flag is checked.
    ASSERT_TRUE(ui::testing::activate(&window, sidebar->searchField()));
    settle();
    EXPECT_TRUE(sidebar->searchFieldFocused());
    EXPECT_TRUE(model->isTextFieldFocused);
    // Moving to the palette takes the focus out of the field, and the model's flag must drop with
    // it.
    sidebar->palette()->setFocus();
    settle();
    EXPECT_FALSE(model->isTextFieldFocused);

    // A double-click adds to the current studio, and nothing without one.
    ui::testing::typeText(sidebar->searchField(), "transpose");
    ASSERT_EQ(sidebar->palette()->rows().size(), 1u);
    auto* row = sidebar->palette()->rows()[0];
    EXPECT_EQ(row->toolTip(), "Double-click or drag onto canvas");
    // The layout still shows this studio, yet the double-click must add nothing: the target is the
    // model's current studio, not the one on screen.
    model->setCurrentModular(nullptr);
    QTest::mouseDClick(row, Qt::LeftButton);
    EXPECT_EQ(nodeCount(*studio), 0u);
    model->setCurrentModular(studio);
    QTest::mouseDClick(row, Qt::LeftButton);
    settle();
    // One and not two: the double-click made without a current studio must not be added late.
    EXPECT_EQ(nodeCount(*studio), 1u);
    EXPECT_EQ(view->emptyState(), nullptr);
}

}  // namespace
}  // namespace qv::window
