/*
 * Runs the Layout section against a test store and checks three things together: what the controls
 * show, what the store holds and which usage events were sent. Changes come from both sides, by
 * clicks on the controls and by writes to the store. A test that needs stored values sets them
 * before make(), so that the section is built from them.
 */
#include "Quorvane/widgets/LayoutPrefs.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include "Quorvane/widgets/PrefBlocks.h"
#include "Quorvane/widgets/PreferencesView.h"
#include "Quorvane/widgets/testing/PrefsTestSupport.h"
#include "platform/ui/Switch.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::widgets {
namespace {

using testing::UsageEvent;

// The section is not built in SetUp, so a test can prepare the store first.
struct LayoutPrefsTest : testing::PrefsFixture {
    std::unique_ptr<LayoutPrefs> prefs;

    void make() {
        prefs = std::make_unique<LayoutPrefs>(services());
        prefs->resize(560, 600);
        prefs->show();
    }
    // Finds the switch by object name on each call; a pointer kept by the test would dangle once
    // the clock row is removed.
    ui::Switch* toggle(const char* key) const {
        return qobject_cast<ui::Switch*>(ui::testing::find(prefs.get(), std::string("prefs.layout.") + key));
    }
    QComboBox* speed() const {
        return qobject_cast<QComboBox*>(ui::testing::find(prefs.get(), "prefs.layout.monitorSpeed"));
    }
    // The labels of the rows that exist now, so a removed clock row shortens the list.
    std::vector<QString> studioRows() const {
        std::vector<QString> labels;
        for (auto* row : prefs->studioCard()->findChildren<PrefRow*>()) labels.push_back(row->label());
        return labels;
    }
};

TEST_F(LayoutPrefsTest, AFreshStoreShowsTheDefaultsAndStoresNothing) {
    make();
    EXPECT_TRUE(toggle("showRadarStrip")->isChecked());
    EXPECT_FALSE(toggle("defaultToModular")->isChecked());
    EXPECT_EQ(speed()->currentText(), "Normal");
    EXPECT_EQ(speed()->width(), 140);
    EXPECT_TRUE(toggle("showModularParticles")->isChecked());
    ASSERT_NE(prefs->clockToggle(), nullptr);
    EXPECT_TRUE(prefs->clockToggle()->isChecked());
    EXPECT_EQ(studioRows(), (std::vector<QString>{"Open new tabs in Modular view", "Monitor speed",
                                                  "Show MIDI flow animation", "Show timing clock animation"}));
    const auto help = prefs->findChildren<PrefHelpText*>();
    // One text on the Activity card, three for the fixed Studio rows and one in the clock block.
    ASSERT_EQ(help.size(), 5);
    EXPECT_EQ(help[0]->text(),
              "Displays detected MIDI routes at the bottom of the activity tab as data flows between your devices.");
    EXPECT_EQ(help[4]->text(),
              "Timing clock messages fire 24 times per beat. Disable to reduce visual noise while keeping other MIDI "
              "animation visible.");
    // Showing a default must not write it: the key stays absent and building the section sends no
    // event.
    EXPECT_FALSE(standard->contains("showRadarStrip"));
    EXPECT_TRUE(events().empty());
}

TEST_F(LayoutPrefsTest, FlowAnimationOffHidesTheClockRowAndKeepsItsValue) {
    // The opposite of the default, so a row rebuilt from the default instead of the stored value
    // would fail below.
    ASSERT_TRUE(standard->setBoolean("showClockParticles", false));
    make();
    ui::testing::click(toggle("showModularParticles"));
    EXPECT_EQ(standard->boolean("showModularParticles"), false);
    EXPECT_EQ(prefs->clockToggle(), nullptr);
    EXPECT_EQ(studioRows().size(), 3u);
    EXPECT_EQ(standard->boolean("showClockParticles"), false);
    ui::testing::click(toggle("showModularParticles"));
    ASSERT_NE(prefs->clockToggle(), nullptr);
    EXPECT_FALSE(prefs->clockToggle()->isChecked());
    EXPECT_EQ(studioRows().size(), 4u);
    // Removing and rebuilding the clock row is no change of its setting, so no
    // clock_particles_toggled appears between these two.
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"modular_particles_toggled", {{"enabled", false}}},
                                                 {"modular_particles_toggled", {{"enabled", true}}}}));
}

TEST_F(LayoutPrefsTest, EachUserChangeStoresAndSendsItsEvent) {
    make();
    const int veryFast = speed()->findText("Very Fast");
    speed()->setCurrentIndex(veryFast);
    // QComboBox emits activated for a user's choice but not for setCurrentIndex, so the test emits
    // it itself to stand for the user.
    Q_EMIT speed()->activated(veryFast);
    EXPECT_EQ(standard->integer("modularMonitorRefreshPreset"), 2);
    speed()->setCurrentIndex(0);
    Q_EMIT speed()->activated(0);
    EXPECT_EQ(standard->integer("modularMonitorRefreshPreset"), 0);
    ui::testing::click(toggle("showRadarStrip"));
    ui::testing::click(toggle("showRadarStrip"));
    ui::testing::click(toggle("defaultToModular"));
    ui::testing::click(prefs->clockToggle());
    // Two clicks lead back to true, which is now a stored value and no longer the mere default.
    EXPECT_EQ(standard->boolean("showRadarStrip"), true);
    EXPECT_EQ(standard->boolean("defaultToModular"), true);
    EXPECT_EQ(standard->boolean("showClockParticles"), false);
    // Events follow the order of the changes. The radar switch sends two, false and then true,
    // although it ends where it began.
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"modular_monitor_speed_changed", {{"preset", "very_fast"}}},
                                                 {"modular_monitor_speed_changed", {{"preset", "normal"}}},
                                                 {"radar_strip_toggled", {{"enabled", false}}},
                                                 {"radar_strip_toggled", {{"enabled", true}}},
                                                 {"default_to_modular_toggled", {{"enabled", true}}},
                                                 {"clock_particles_toggled", {{"enabled", false}}}}));
}

// Nobody touches a control here; the store is written directly, and both the control and the event
// must follow.
TEST_F(LayoutPrefsTest, AKeyChangedElsewhereWhileShownMovesItsControlAndSendsItsEvent) {
    make();
    ASSERT_TRUE(standard->setBoolean("showRadarStrip", false));
    EXPECT_FALSE(toggle("showRadarStrip")->isChecked());
    ASSERT_TRUE(standard->setInteger("modularMonitorRefreshPreset", 7));  // no option of its own
    // The picker selects nothing for 7, while the event below still says very_fast, the name given
    // to whatever is neither 0 nor 1.
    EXPECT_EQ(speed()->currentIndex(), -1);
    ASSERT_TRUE(standard->setBoolean("showRadarStrip", false));  // the same value: nothing
    // Another process rewrote the file: the store notifies with no key.
    Defaults other(folder, "standard.json");
    ASSERT_TRUE(other.setBoolean("defaultToModular", true));
    // The second Defaults object wrote the same file, and this call makes the first one read it
    // again.
    EXPECT_TRUE(standard->checkForExternalChanges());
    EXPECT_TRUE(toggle("defaultToModular")->isChecked());
    // Three events for four writes: the repeated false for the radar strip sent none.
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"radar_strip_toggled", {{"enabled", false}}},
                                                 {"modular_monitor_speed_changed", {{"preset", "very_fast"}}},
                                                 {"default_to_modular_toggled", {{"enabled", true}}}}));
}

// Saves two pictures of the section inside the whole preferences view, with and without the clock
// row; they are not compared with anything here.
TEST_F(LayoutPrefsTest, GrabOfTheSection) {
    PreferencesView view(services());
    testing::applyAppPalette(&view);
    view.show();
    view.select(PrefSection::layout);
    QApplication::processEvents();
    ui::testing::grabPng(&view, "preferences_layout", QUORVANE_TEST_ARTIFACTS);
    ASSERT_TRUE(standard->setBoolean("showModularParticles", false));
    // Lets pending layout and paint events run, so that the picture shows the card without the
    // removed row.
    QApplication::processEvents();
    ui::testing::grabPng(&view, "preferences_layout_no_flow", QUORVANE_TEST_ARTIFACTS);
}

}  // namespace
}  // namespace qv::widgets
