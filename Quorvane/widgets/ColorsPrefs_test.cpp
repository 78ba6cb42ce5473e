/*
 * Drives the whole preferences section through its widgets and checks three results: what the rows
 * show, what the stores hold and which usage events were sent. A scripted picker stands in for the
 * platform's dialog and answers at once, so a click on a well has stored its colour by the time
 * the click returns. Events gather over a whole test, so the expected lists are in the order of
 * the actions.
 */
#include "Quorvane/widgets/ColorsPrefs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "Quorvane/monitor/ActivityColorKey.h"
#include "Quorvane/widgets/ColorRow.h"
#include "Quorvane/widgets/PrefBlocks.h"
#include "Quorvane/widgets/testing/PrefsTestSupport.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::widgets {
namespace {

using monitor::ActivityColorKey;
using testing::UsageEvent;

ui::Color uiColor(const monitor::Color& c) {
    return ui::Color::rgb(c.red, c.green, c.blue, c.alpha);
}

// Adds to the shared preferences fixture a picker that answers from nextPick, plus helpers to
// choose a combo entry and to find a row by its key.
struct ColorsPrefsTest : testing::PrefsFixture {
    // The scripted picker: a click on a well picks `nextPick`.
    ui::Color nextPick = ui::Color::rgb(0.25, 0.5, 0.75);
    // The colour each picker was opened with, in order; an empty list means no picker was opened.
    std::vector<ui::Color> pickerStarts;

    PrefsServices pickingServices() {
        auto s = services();
        // The lambda holds the fixture by pointer and reads nextPick at the time of the click, so
        // a test can change it after the section has been built.
        s.pickColor = [this](ui::Color initial, std::function<void(ui::Color)> picked) {
            pickerStarts.push_back(initial);
            picked(nextPick);
        };
        return s;
    }
    // Acts like a user choosing an entry. Qt sends activated for user choices and not for
    // setCurrentIndex, so the signal is raised by hand. A failed ASSERT here leaves this helper
    // but not the test that called it.
    static void choose(QComboBox* combo, const QString& text) {
        const int index = combo->findText(text);
        ASSERT_GE(index, 0);
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }
    // Gives null when no row has that key, so a lookup that may fail needs a check before use.
    ColorRow* row(ColorsPrefs& prefs, ActivityColorKey key) {
        for (auto* r : prefs.colorRows()) {
            if (r->key() == key) return r;
        }
        return nullptr;
    }
};

TEST_F(ColorsPrefsTest, AFreshStoreShowsTheDefaultsInTheCardsOrder) {
    ColorsPrefs prefs(pickingServices());
    EXPECT_EQ(prefs.numberingPicker()->currentText(), QString::fromUtf8("0\u2013127"));
    EXPECT_EQ(prefs.numberingPicker()->itemText(1), QString::fromUtf8("1\u2013128"));
    EXPECT_EQ(prefs.numberingPicker()->width(), 100);
    EXPECT_EQ(prefs.ccLabelsPicker()->currentText(), "Common");
    std::vector<QString> labels;
    for (auto* r : prefs.colorRows()) {
        labels.push_back(r->label());
        EXPECT_EQ(r->color(), uiColor(monitor::defaultColor(r->key())));
        EXPECT_EQ(r->objectName().toStdString(), monitor::rawValue(r->key()));
    }
    EXPECT_EQ(labels, (std::vector<QString>{"Note On", "Note Off", "Control Change", "Program Change", "Pitch Bend",
                                            "Aftertouch", "SysEx", "System Common", "System Real-Time"}));
    // Display, voice and system, in the order the section adds them to its layout; the indices
    // below rely on it.
    const auto cards = prefs.findChildren<PrefCard*>();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[1]->findChildren<PrefDivider*>().size(), 5);  // between six rows only
    EXPECT_EQ(cards[2]->findChildren<PrefDivider*>().size(), 2);
    EXPECT_TRUE(pickerStarts.empty());
    EXPECT_TRUE(events().empty());  // creating rows stores and sends nothing
    EXPECT_FALSE(standard->contains("activity.color.noteOn"));
}

TEST_F(ColorsPrefsTest, NumberingAndControllerLabelsGoToTheirStores) {
    ColorsPrefs prefs(pickingServices());
    choose(prefs.numberingPicker(), QString::fromUtf8("1\u2013128"));
    EXPECT_EQ(standard->integer("programChangeBase"), 1);
    choose(prefs.numberingPicker(), QString::fromUtf8("0\u2013127"));
    EXPECT_EQ(standard->integer("programChangeBase"), 0);
    choose(prefs.ccLabelsPicker(), "Number");
    EXPECT_EQ(shared->integer("ccNameDisplayMode"), 2);
    // The label mode belongs to the shared store alone, so a copy in the standard one would be an
    // error.
    EXPECT_FALSE(standard->contains("ccNameDisplayMode"));
    // Going back to the first entry counts as a change too, hence two numbering events. The mode
    // is sent as its number: "Number" has the value 2.
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"pc_numbering_changed", {{"scheme", "1-128"}}},
                                                 {"pc_numbering_changed", {{"scheme", "0-127"}}},
                                                 {"cc_name_mode_changed", {{"mode", 2}}}}));
}

TEST_F(ColorsPrefsTest, PickingAColourStoresItAndSendsTheRowsLabel) {
    ColorsPrefs prefs(pickingServices());
    ColorRow* sysEx = row(prefs, ActivityColorKey::sysEx);
    ASSERT_NE(sysEx, nullptr);
    nextPick = ui::Color::rgb(0.1, 0.2, 0.3, 0.4);  // the well offers no opacity
    ui::testing::click(sysEx->well());
    ASSERT_EQ(pickerStarts.size(), 1u);
    // The picker opens with the colour on show, here the default, as nothing has been stored yet.
    EXPECT_EQ(pickerStarts[0], uiColor(monitor::defaultColor(ActivityColorKey::sysEx)));
    const monitor::Color stored = monitor::storedColor(ActivityColorKey::sysEx, *standard);
    // The picked opacity of 0.4 is replaced by 1 before storing, while red, green and blue pass
    // unchanged.
    EXPECT_EQ(stored, (monitor::Color{0.1, 0.2, 0.3, 1}));
    EXPECT_EQ(sysEx->color(), ui::Color::rgb(0.1, 0.2, 0.3));
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"color_customized", {{"message_type", "SysEx"}}}}));
}

TEST_F(ColorsPrefsTest, ResetRemovesTheNineKeysAndTheRowsOnScreenShowTheDefaults) {
    {
        ColorsPrefs empty(pickingServices());
        ui::testing::click(empty.resetButton());  // nothing customised: still sent
    }
    ColorsPrefs prefs(pickingServices());
    ui::testing::click(row(prefs, ActivityColorKey::noteOn)->well());
    ASSERT_TRUE(standard->contains("activity.color.noteOn"));
    // Written straight into the store, so it sends no event. The reset has to remove the key even
    // though its value is not a colour.
    ASSERT_TRUE(standard->setString("activity.color.cc", "garbage"));
    ui::testing::click(prefs.resetButton());
    for (const auto key : monitor::allActivityColorKeys()) EXPECT_FALSE(standard->contains(monitor::rawValue(key)));
    EXPECT_EQ(row(prefs, ActivityColorKey::noteOn)->color(), uiColor(monitor::defaultColor(ActivityColorKey::noteOn)));
    // A second section reads the store afresh, which shows that the defaults come from the removed
    // keys and not just from the refreshed rows.
    ColorsPrefs again(pickingServices());
    EXPECT_EQ(row(again, ActivityColorKey::noteOn)->color(), uiColor(monitor::defaultColor(ActivityColorKey::noteOn)));
    // One reset from the first section, one pick, then one reset from the second section.
    EXPECT_EQ(events(),
              (std::vector<UsageEvent>{
                  {"colors_reset", {}}, {"color_customized", {{"message_type", "Note On"}}}, {"colors_reset", {}}}));
}

}  // namespace
}  // namespace qv::widgets
