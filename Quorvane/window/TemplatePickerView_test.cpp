/*
 * Drives the template picker through real widgets and checks what a user and its presenter would
 * notice. The fixture shows one picker per test and records the choices it reports, its analytics
 * events and its dismissals, so a test can click a widget by identifier and then compare the three
 * records. Search and hover are checked through the picker's own state, and one test opens a
 * second picker inside a sheet to cover dismissal through the presenter's flag. The last test
 * renders the picker in three states.
 */
#include "Quorvane/window/TemplatePickerView.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/monitor/view/testing/DarkGrab.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Sheet.h"

namespace qv::window {
namespace {

class TemplatePickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Parks the pointer far from the picker, so that a card does not become highlighted merely
        // because the window opened under it.
        QCursor::setPos(5000, 5000);
        picker = std::make_unique<TemplatePickerView>([this](std::optional<PresetTemplate> chosen) {
            // A choice without a template is stored as "none", so one list of strings covers both
            // outcomes. The number of events already recorded is kept beside it, which lets a test
            // prove that the event came before the callback.
            calls.push_back(chosen ? chosen->id : "none");
            eventsAtCall.push_back(analytics.events().size());
        });
        // This picker stands alone without a sheet, so dismissing is counted instead of closing a
        // dialog.
        picker->setDismiss([this] { ++dismissals; });
        picker->show();
        settle();
    }
    static void settle() { QApplication::processEvents(); }
    QWidget* find(const std::string& id) const { return ui::findByIdentifier(picker.get(), id); }
    void click(const std::string& id) {
        QWidget* w = find(id);
        // A fatal assertion returns from this helper only; the calling test carries on after a
        // missing widget and fails on its later expectations.
        ASSERT_NE(w, nullptr) << id;
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
        settle();
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (const auto& e : analytics.events()) out.push_back(e.name);
        return out;
    }
    std::size_t shownCount() const {
        std::size_t n = 0;
        for (const auto& [category, templates] : picker->shownGroups()) n += templates.size();
        return n;
    }
    // Looked up afresh on each call, and null while no such label exists, which is how the tests
    // tell a list with matches from an empty one.
    QLabel* emptyState() const { return picker->findChild<QLabel*>("template-empty-state"); }

    qv::testing::ScopedRecordingAnalytics analytics;
    std::unique_ptr<TemplatePickerView> picker;
    std::vector<std::string> calls;
    std::vector<std::size_t> eventsAtCall;
    int dismissals = 0;
};

TEST_F(TemplatePickerTest, ShowsTheWholeCatalogueInASheetOf520By560) {
    EXPECT_EQ(picker->size(), QSize(520, 560));
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"template_picker_shown"}));
    EXPECT_EQ(picker->shownGroups().size(), picker->groups().size());
    EXPECT_EQ(picker->searchField()->placeholderText(), "Search templates");
    const auto labels = picker->findChildren<QLabel*>();
    const auto has = [&](const QString& text) {
        return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == text; });
    };
    EXPECT_TRUE(has("New Studio"));
    EXPECT_TRUE(has("Pick a template or start with a blank canvas"));
    EXPECT_TRUE(has("LIVE & GIGGING"));
    QWidget* card = find("template-split-c4");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->accessibleName(), "Split at C4 template");
    EXPECT_EQ(card->toolTip(), "Left hand ch 1, right hand ch 2");
    EXPECT_EQ(find("start-empty")->toolTip(), "Creates a blank studio with no tools");
    // The clear button exists from the start and is merely hidden while the search is empty, so it
    // can be found here.
    EXPECT_FALSE(find("template_search_clear")->isVisible());
}

TEST_F(TemplatePickerTest, SearchFiltersQuotesMissesAndClearKeepsTheFocus) {
    // Three spaces filter nothing, so the whole catalogue stays, yet the field is not empty and
    // the clear button appears.
    QTest::keyClicks(picker->searchField(), "   ");
    EXPECT_EQ(picker->shownGroups().size(), picker->groups().size());
    EXPECT_TRUE(find("template_search_clear")->isVisible());

    // Upper case input must still bring up the drums category.
    picker->setSearchText("DRUMS");
    ASSERT_FALSE(picker->shownGroups().empty());
    bool drums = false;
    for (const auto& [category, templates] : picker->shownGroups())
        if (category == PresetTemplate::Category::drums) drums = true;
    EXPECT_TRUE(drums);
    EXPECT_EQ(emptyState(), nullptr);

    picker->searchField()->setFocus();
    picker->setSearchText(" nothing like it ");
    EXPECT_TRUE(picker->shownGroups().empty());
    ASSERT_NE(emptyState(), nullptr);
    // The message quotes the search exactly as typed, with the outer spaces kept.
    EXPECT_EQ(emptyState()->text().toStdString(), "No templates match \u201C nothing like it \u201D");

    // A widget has focus only while its window is the active one, so the `hasFocus()` check below
    // depends on this.
    QApplication::setActiveWindow(picker.get());
    click("template_search_clear");
    EXPECT_EQ(picker->searchText(), "");
    EXPECT_EQ(picker->searchField()->text(), "");
    EXPECT_TRUE(picker->searchField()->hasFocus());
    EXPECT_EQ(picker->shownGroups().size(), picker->groups().size());
    EXPECT_FALSE(find("template_search_clear")->isVisible());
}

TEST_F(TemplatePickerTest, StartEmptyReportsNoneAfterItsEventThenDismisses) {
    click("start-empty");
    EXPECT_EQ(calls, (std::vector<std::string>{"none"}));
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"template_picker_shown", "template_skipped"}));
    // Two events were recorded when the callback ran: the picker being shown and the skip.
    EXPECT_EQ(eventsAtCall, (std::vector<std::size_t>{2}));
    EXPECT_EQ(dismissals, 1);
}

TEST_F(TemplatePickerTest, ACardReportsItsTemplateAndCategory) {
    click("template-looper-sustain-pedal");
    // The callback carries the template's id, the widget identifier without its "template-"
    // prefix, while the event below carries the display names of template and category.
    EXPECT_EQ(calls, (std::vector<std::string>{"looper-sustain-pedal"}));
    const auto events = analytics.events();
    // Fatal, because the next line indexes the second event.
    ASSERT_EQ(events.size(), 2u);
    const auto& event = events[1];
    EXPECT_EQ(event.name, "template_selected");
    EXPECT_EQ(event.properties.at("template_name"), UsageValue("Looper"));
    EXPECT_EQ(event.properties.at("category"), UsageValue("Live & Gigging"));
    EXPECT_EQ(eventsAtCall, (std::vector<std::size_t>{2}));
    EXPECT_EQ(dismissals, 1);
}

TEST_F(TemplatePickerTest, TheCloseButtonOnlyDismisses) {
    click("template_picker_close_button");
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"template_picker_shown"}));
    EXPECT_EQ(dismissals, 1);
}

TEST_F(TemplatePickerTest, OneCardIsHighlightedAtATime) {
    QWidget* a = find("template-split-c4");
    QWidget* b = find("template-humanize");
    ASSERT_TRUE(a && b);
    // Hover is simulated by sending enter and leave events straight to the cards. `sendEvent()`
    // delivers before it returns, so nothing has to settle in between.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(a, &enter);
    EXPECT_EQ(picker->hoveredID(), "split-c4");
    QApplication::sendEvent(b, &enter);
    EXPECT_EQ(picker->hoveredID(), "humanize");
    // Leaving a card that is no longer the highlighted one changes nothing.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(a, &leave);
    EXPECT_EQ(picker->hoveredID(), "humanize");
    QApplication::sendEvent(b, &leave);
    EXPECT_EQ(picker->hoveredID(), std::nullopt);
}

TEST_F(TemplatePickerTest, TheSheetDismissesItselfAfterAChoice) {
    QWidget parent;
    parent.resize(700, 700);
    parent.show();
    // The flag, the choice and the parent are declared before the sheet, so they outlive it and
    // the references its lambdas hold stay valid.
    bool presented = true;
    std::optional<std::string> chosen;
    auto sheet = TemplatePickerView::makeSheet(
        &parent, ui::Binding<bool>([&] { return presented; }, [&](bool v) { presented = v; }),
        [&](std::optional<PresetTemplate> t) { chosen = t ? t->id : "none"; });
    sheet->sync();
    settle();
    ASSERT_TRUE(sheet->isShown());
    auto* field = qobject_cast<QLineEdit*>(ui::findByIdentifier(sheet->dialog(), "template_search_field"));
    ASSERT_NE(field, nullptr);
    // Opening the sheet must not put the keyboard focus in the search field.
    EXPECT_FALSE(field->hasFocus());
    QWidget* start = ui::findByIdentifier(sheet->dialog(), "start-empty");
    ASSERT_NE(start, nullptr);
    QTest::mouseClick(start, Qt::LeftButton);
    settle();
    EXPECT_EQ(chosen, "none");
    // No dismiss handler was set by the test here: the sheet's own picker has to write false
    // through the binding and take the dialog down.
    EXPECT_FALSE(presented);
    EXPECT_FALSE(sheet->isShown());
}

TEST_F(TemplatePickerTest, Grabs) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    // Highlights one card so that the first image includes the hover look.
    QApplication::sendEvent(find("template-layer-two-synths"), &enter);
    // These checks only ask that each image is not empty; the pixels are not compared with a
    // reference.
    EXPECT_FALSE(monitor::testing::grabDark(picker.get(), "template-picker").empty());
    picker->setSearchText("drums");
    EXPECT_FALSE(monitor::testing::grabDark(picker.get(), "template-picker-drums").empty());
    picker->setSearchText("  theremin ");
    EXPECT_FALSE(monitor::testing::grabDark(picker.get(), "template-picker-empty").empty());
}

}  // namespace
}  // namespace qv::window
