/*
 * Drives the preferences view and its General section through their widgets. A test acts by click,
 * by chooseOption or by writing to the store, then compares the widgets, the stored keys and the
 * recorded usage events. The event lists are compared whole, so an event too many fails as surely
 * as a missing one. Two tests also save pictures of the view.
 */
#include "Quorvane/widgets/PreferencesView.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Quorvane/widgets/ColorsPrefs.h"
#include "Quorvane/widgets/EditableStepper.h"
#include "Quorvane/widgets/GeneralPrefs.h"
#include "Quorvane/widgets/LayoutPrefs.h"
#include "Quorvane/widgets/MenuBarPrefs.h"
#include "Quorvane/widgets/PrefBlocks.h"
#include "Quorvane/widgets/SidebarItem.h"
#include "Quorvane/widgets/testing/PrefsTestSupport.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::widgets {
namespace {

using testing::UsageEvent;
using ui::testing::grabPng;

// Imitates a user's choice. Setting the index in code does not emit activated, the signal that
// pickers write on, so it is emitted by hand. A text that is not found ends this helper, but the
// calling test goes on.
void chooseOption(QComboBox* combo, const QString& text) {
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

struct PreferencesViewTest : testing::PrefsFixture {
    std::unique_ptr<PreferencesView> view;

    // The sections read the store as they are built, so a test that wants other values on opening
    // has to store them before this call.
    void make() {
        view = std::make_unique<PreferencesView>(services());
        testing::applyAppPalette(view.get());
    }
    // Null while another section is shown, because the cast fails for any other class.
    GeneralPrefs* general() const { return qobject_cast<GeneralPrefs*>(view->sectionView()); }
};

TEST_F(PreferencesViewTest, AFixedWindowWithTheFourSectionsInOrderOpensOnGeneral) {
    QWidget host;
    // Larger than the view on both sides, so the size check below shows that the view keeps its
    // own 620 x 460.
    host.resize(980, 760);
    make();
    view->setParent(&host);
    host.show();
    EXPECT_EQ(view->size(), QSize(620, 460));
    EXPECT_EQ(view->sidebar()->width(), 185);
    std::vector<QString> titles;
    // Children are listed in the order they were added, so this compares the sidebar's order as
    // well as its titles.
    for (auto* item : view->sidebar()->findChildren<SidebarItem*>()) titles.push_back(item->text());
    EXPECT_EQ(titles, (std::vector<QString>{"General", "Layout", "Display", "Menu Bar"}));
    EXPECT_EQ(view->selectedSection(), PrefSection::general);
    EXPECT_TRUE(view->sidebarItem(PrefSection::general)->isSelected());
    EXPECT_FALSE(view->sidebarItem(PrefSection::layout)->isSelected());
    ASSERT_NE(general(), nullptr);
    EXPECT_EQ(general()->modePicker()->currentText(), "Activity");
    EXPECT_EQ(general()->maxMessagesStepper()->field()->text(), "1000");
    EXPECT_EQ(standard->jsonText("defaultAppMode"), std::nullopt);  // showing stores nothing
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"settings_opened", {}}}));
    grabPng(view.get(), "preferences_general", QUORVANE_TEST_ARTIFACTS);
    // Takes the view back from the host, whose destructor would otherwise delete it while the
    // fixture's unique_ptr still owns it.
    view->setParent(nullptr);
}

TEST_F(PreferencesViewTest, EveryShowSendsOpenedAndEveryRealTabChangeItsTitle) {
    make();
    view->show();
    view->hide();
    // The second show of the same view, which accounts for the second settings_opened entry below.
    view->show();
    ui::testing::click(view->sidebarItem(PrefSection::layout));
    EXPECT_NE(qobject_cast<LayoutPrefs*>(view->sectionView()), nullptr);
    EXPECT_TRUE(view->sidebarItem(PrefSection::layout)->isSelected());
    EXPECT_FALSE(view->sidebarItem(PrefSection::general)->isSelected());
    ui::testing::click(view->sidebarItem(PrefSection::layout));  // already selected: nothing
    ui::testing::click(view->sidebarItem(PrefSection::general));
    EXPECT_NE(general(), nullptr);
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"settings_opened", {}},
                                                 {"settings_opened", {}},
                                                 {"settings_tab_changed", {{"tab", "Layout"}}},
                                                 {"settings_tab_changed", {{"tab", "General"}}}}));
}

TEST_F(PreferencesViewTest, SidebarItemsAreButtonsNamedByTitleAndSelectedWhileChosen) {
    make();
    view->show();
    // Asks for the interface that assistive tools would use, so the test sees the item as they do.
    QAccessibleInterface* layout = QAccessible::queryAccessibleInterface(view->sidebarItem(PrefSection::layout));
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->role(), QAccessible::Button);
    EXPECT_EQ(layout->text(QAccessible::Name), "Layout");
    EXPECT_FALSE(layout->state().selected);
    view->select(PrefSection::layout);
    // The interface was fetched before the selection, so state() has to answer from the item as it
    // is now.
    EXPECT_TRUE(layout->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(view->sidebarItem(PrefSection::general))->state().selected);
}

TEST_F(PreferencesViewTest, LeavingASectionDropsItsViewAndReturningReadsTheStoreAgain) {
    make();
    view->show();
    // Becomes null when the view is destroyed. The check below runs without turning the event
    // loop, so the deletion has to happen within select() itself.
    QPointer<QWidget> first = view->sectionView();
    view->select(PrefSection::menuBar);
    EXPECT_TRUE(first.isNull());
    // Written while no General view exists, so the picker can show it only by reading the store
    // when the section is built again.
    ASSERT_TRUE(standard->setString("defaultAppMode", "modular"));
    view->select(PrefSection::general);
    EXPECT_EQ(general()->modePicker()->currentText(), "Modular");
    // Two steps up, from the section view to its page and from the page to the viewport.
    EXPECT_EQ(view->sectionView()->parentWidget()->parentWidget(), view->contentArea()->viewport());
}

TEST_F(PreferencesViewTest, ATallSectionScrollsInsideTheFixedWindow) {
    make();
    view->show();
    view->select(PrefSection::display);
    // Lets pending layout work finish, since the scroll range depends on the page's final height.
    QApplication::processEvents();
    EXPECT_EQ(view->size(), QSize(620, 460));
    // A maximum above 0 means that the page is taller than the viewport.
    EXPECT_GT(view->contentArea()->verticalScrollBar()->maximum(), 0);
    grabPng(view.get(), "preferences_display", QUORVANE_TEST_ARTIFACTS);
    view->contentArea()->verticalScrollBar()->setValue(view->contentArea()->verticalScrollBar()->maximum());
    grabPng(view.get(), "preferences_display_scrolled", QUORVANE_TEST_ARTIFACTS);
}

struct GeneralPrefsTest : testing::PrefsFixture {};

TEST_F(GeneralPrefsTest, CardsRowsAndTheModePickerStoreTheModeAndSendItsEvent) {
    GeneralPrefs prefs(services());
    const auto cards = prefs.findChildren<PrefCard*>();
    // Stops the test here on a wrong count, before the list is indexed.
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->header()->text(), "STARTUP");
    EXPECT_EQ(cards[1]->header()->text(), "MESSAGES");
    const auto rows = prefs.findChildren<PrefRow*>();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->label(), "Default mode");
    EXPECT_EQ(rows[1]->label(), "Max messages in buffer");
    EXPECT_TRUE(prefs.findChildren<PrefDivider*>().isEmpty());  // one row a card
    QComboBox* picker = prefs.modePicker();
    EXPECT_EQ(picker->width(), 120);
    ASSERT_EQ(picker->count(), 2);
    EXPECT_EQ(picker->itemText(0), "Activity");
    EXPECT_EQ(picker->itemText(1), "Modular");

    chooseOption(picker, "Modular");
    // The stored value is the lower-case word, not the text shown in the picker.
    EXPECT_EQ(standard->string("defaultAppMode"), "modular");
    chooseOption(picker, "Modular");  // the same value again: no change, no event
    chooseOption(picker, "Activity");
    EXPECT_EQ(standard->string("defaultAppMode"), "activity");
    // Three choices give two events, one for each change of the stored value.
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"default_mode_changed", {{"mode", "modular"}}},
                                                 {"default_mode_changed", {{"mode", "activity"}}}}));
}

TEST_F(GeneralPrefsTest, TheStepperKeepsItsRangeAndSendsEachNewValue) {
    GeneralPrefs prefs(services());
    prefs.show();
    EditableStepper* stepper = prefs.maxMessagesStepper();
    EXPECT_EQ(stepper->width(), 160);
    const auto click = [stepper](bool up) {
        auto* arrows = stepper->arrows();
        // Clicks at mid-width, 3 pixels from the top or the bottom edge, to land on the up or the
        // down arrow.
        ui::testing::click(arrows, QPoint(arrows->width() / 2, up ? 3 : arrows->height() - 3));
    };
    click(true);
    // Nothing was stored before, so the step starts from the default: 1000 + 100 = 1100.
    EXPECT_EQ(standard->integer("maxMessages"), 1100);
    EXPECT_EQ(stepper->field()->text(), "1100");
    ASSERT_TRUE(standard->setInteger("maxMessages", 100000));  // elsewhere, while shown
    // The field follows the outside write at once, without being rebuilt or shown again.
    EXPECT_EQ(stepper->field()->text(), "100000");
    click(true);  // at the top: stays
    EXPECT_EQ(standard->integer("maxMessages"), 100000);
    // The click at the upper limit leaves 100000 as it was, so that value appears once and there
    // is no third entry.
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"max_messages_changed", {{"value", 1100}}},
                                                 {"max_messages_changed", {{"value", 100000}}}}));
}

TEST_F(GeneralPrefsTest, AValueOfAnotherTypeReadsAsTheDefault) {
    ASSERT_TRUE(standard->setString("maxMessages", "lots"));
    // Both keys hold a type their settings do not read: text for the number, and a number for the
    // mode.
    ASSERT_TRUE(standard->setInteger("defaultAppMode", 3));
    GeneralPrefs prefs(services());
    prefs.show();
    EXPECT_EQ(prefs.maxMessagesStepper()->field()->text(), "1000");
    EXPECT_EQ(prefs.modePicker()->currentText(), "Activity");
    // Falling back to a default is not a change, so opening on mistyped values reports nothing.
    EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace qv::widgets
