/*
 * Drives the section as a user would, clicking switches and typing labels, and checks both what is
 * shown and what reaches the suite, the journal and the usage events. A test fills the suite and
 * the device names, calls make(), then finds widgets by their ids. Changes can rebuild the cards,
 * so widgets are looked up afresh after a click rather than kept. The last test shows the section
 * inside the whole preferences view and saves pictures of it.
 */
#include "Quorvane/widgets/MenuBarPrefs.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "Quorvane/widgets/PrefBlocks.h"
#include "Quorvane/widgets/PreferencesView.h"
#include "Quorvane/widgets/testing/PrefsTestSupport.h"
#include "platform/ui/Switch.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::widgets {
namespace {

using testing::UsageEvent;
using Model = MenuBarPrefsModel;

// The section is built in make() and not in set-up, so that each test can prepare the stored state
// first.
struct MenuBarPrefsTest : testing::PrefsFixture {
    std::unique_ptr<MenuBarPrefs> prefs;

    // Call it after filling the suite and device names, since showing the section is what reads
    // them.
    void make() {
        prefs = std::make_unique<MenuBarPrefs>(services());
        prefs->resize(560, 700);
        prefs->show();
    }
    // Gives null both for an unknown id and for a widget of another type, so a null result can
    // also mean a wrong W.
    template <typename W = QWidget>
    W* find(const std::string& id) const {
        return qobject_cast<W*>(ui::testing::find(prefs.get(), id));
    }
    QCheckBox* monitorBox(const std::string& name) const {
        return find<QCheckBox>("prefs.menuBar.input." + name + ".monitor");
    }
    QCheckBox* liveBox(const std::string& name) const {
        return find<QCheckBox>("prefs.menuBar.input." + name + ".live");
    }
    // The card must exist, so the helper has to be on. Labels come in the order of the card's
    // children, which the tests compare as the order of the rows.
    std::vector<QString> rowLabels(PrefCard* card) const {
        std::vector<QString> labels;
        for (auto* row : card->findChildren<PrefRow*>()) labels.push_back(row->label());
        return labels;
    }
    // Lays out the cards made by the last change, as the next event-loop
    // turn does before the user can click again.
    static void click(QWidget* w) {
        QApplication::processEvents();
        // A failed fatal assertion leaves only this helper, which must return void for it; the
        // calling test goes on.
        ASSERT_NE(w, nullptr);
        ui::testing::click(w);
    }
    // Counts from the start of the test, as the journal is not cleared between steps here.
    int posts() const { return static_cast<int>(std::count(journal.begin(), journal.end(), "post")); }
};

TEST_F(MenuBarPrefsTest, ShowingLoadsTheSwitchesWithoutActingOnThem) {
    sources = {"Nova Keys 49"};
    make();  // KSEnabled absent: on
    EXPECT_TRUE(prefs->enableSwitch()->isChecked());
    EXPECT_NE(prefs->inputsCard(), nullptr);
    EXPECT_TRUE(find<ui::Switch>("prefs.menuBar.pills")->isChecked());
    EXPECT_TRUE(find<ui::Switch>("prefs.menuBar.launchAtLogin")->isChecked());
    // The switch shows on only because the key is absent; showing it must not write that default
    // back.
    EXPECT_FALSE(shared->contains(Model::kEnabledKey));
    EXPECT_FALSE(shared->contains(Model::kWatchedSourcesKey));
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(MenuBarPrefsTest, SwitchingOffHidesTheCardsAndKeepsTheListsAndOnSeedsAnEmptySetup) {
    ASSERT_TRUE(shared->setBoolean(Model::kEnabledKey, false));
    sources = {"Nova Keys 49", "IAC Driver Bus 1"};
    make();
    EXPECT_FALSE(prefs->enableSwitch()->isChecked());
    // While the helper is off the cards do not exist at all, rather than being hidden.
    EXPECT_EQ(prefs->inputsCard(), nullptr);
    EXPECT_EQ(find("prefs.menuBar.pills"), nullptr);

    click(prefs->enableSwitch());
    EXPECT_EQ(shared->stringList(Model::kWatchedSourcesKey), (std::vector<std::string>{"Nova Keys 49"}));
    // The post belongs to the seeded list; the enable flag itself sends none.
    EXPECT_EQ(journal, (std::vector<std::string>{"post", "launch"}));
    ASSERT_NE(prefs->inputsCard(), nullptr);
    // The seeding happens inside the click, so the new cards must already show the input as
    // watched.
    EXPECT_TRUE(monitorBox("Nova Keys 49")->isChecked());
    EXPECT_NE(find<QLineEdit>("prefs.menuBar.label.in:Nova Keys 49"), nullptr);

    click(prefs->enableSwitch());
    EXPECT_EQ(prefs->inputsCard(), nullptr);
    EXPECT_EQ(find("prefs.menuBar.launchAtLogin"), nullptr);
    // Switching off leaves the watched names stored, so switching on again would find them and
    // seed nothing.
    EXPECT_EQ(shared->stringList(Model::kWatchedSourcesKey), (std::vector<std::string>{"Nova Keys 49"}));
    EXPECT_EQ(journal, (std::vector<std::string>{"post", "launch", "terminate"}));
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"kestrul_toggled", {{"enabled", true}}},
                                                 {"kestrul_toggled", {{"enabled", false}}}}));
}

TEST_F(MenuBarPrefsTest, FourWatchedInputsDisableEveryOtherMonitorButNoLive) {
    ASSERT_TRUE(shared->setStringList(Model::kWatchedSourcesKey, {"A", "B", "C", "D"}));
    sources = {"A", "B", "C", "D", "E", "F"};
    make();
    // The watched four stay enabled, or the user could never get below the limit.
    for (const char* name : {"A", "B", "C", "D"}) EXPECT_TRUE(monitorBox(name)->isEnabled()) << name;
    for (const char* name : {"E", "F"}) {
        EXPECT_FALSE(monitorBox(name)->isEnabled()) << name;
        EXPECT_TRUE(liveBox(name)->isEnabled()) << name;
    }
    // The limit covers monitoring only, so "E" can go live while its Monitor box is disabled.
    click(liveBox("E"));
    EXPECT_EQ(shared->stringList(Model::kLiveSourcesKey), std::vector<std::string>{"E"});
    // Three watched inputs remain, which must free the Monitor boxes of the others.
    click(monitorBox("A"));
    EXPECT_TRUE(monitorBox("E")->isEnabled());
    EXPECT_TRUE(liveBox("E")->isChecked());
    EXPECT_EQ(find<QLineEdit>("prefs.menuBar.label.in:A"), nullptr);  // only watched inputs have one
    // One post for the Live click and one for the Monitor click.
    EXPECT_EQ(posts(), 2);
}

TEST_F(MenuBarPrefsTest, AnOfflineInputShowsAsSuchAndEitherClickForgetsIt) {
    ASSERT_TRUE(shared->setStringList(Model::kLiveSourcesKey, {"Gone Pads"}));
    ASSERT_TRUE(shared->setStringList(Model::kWatchedSourcesKey, {"Old Keys"}));
    sources = {"Nova Keys 49"};
    make();
    // Present inputs come first, then the offline ones from both stored lists, merged in ascending
    // order.
    EXPECT_EQ(rowLabels(prefs->inputsCard()),
              (std::vector<QString>{"Nova Keys 49", "Gone Pads (offline)", "Old Keys (offline)"}));
    // An offline row still shows which list holds the name: "Gone Pads" is live but not watched.
    EXPECT_FALSE(monitorBox("Gone Pads")->isChecked());
    EXPECT_TRUE(liveBox("Gone Pads")->isChecked());
    click(liveBox("Gone Pads"));  // unchecking
    EXPECT_EQ(rowLabels(prefs->inputsCard()), (std::vector<QString>{"Nova Keys 49", "Old Keys (offline)"}));
    // Ticking Live on a present input would add it to the live list; on an offline one it removes
    // the name from both lists.
    click(liveBox("Old Keys"));  // checking
    EXPECT_EQ(rowLabels(prefs->inputsCard()), std::vector<QString>{"Nova Keys 49"});
    EXPECT_EQ(shared->stringList(Model::kWatchedSourcesKey), std::vector<std::string>{});
    EXPECT_EQ(shared->stringList(Model::kLiveSourcesKey), std::vector<std::string>{});
    EXPECT_EQ(posts(), 2);
}

TEST_F(MenuBarPrefsTest, OutputsToggleTheirWatchAndAnOfflineOneGoesOnAnyChange) {
    ASSERT_TRUE(shared->setStringList(Model::kWatchedDestinationsKey, {"Far Synth"}));
    destinations = {"Nova Keys 49"};
    make();
    EXPECT_EQ(rowLabels(prefs->outputsCard()), (std::vector<QString>{"Nova Keys 49", "Far Synth (offline)"}));
    // This pointer is good for one click only, since the click removes the row it belongs to.
    auto* offline = find<ui::Switch>("prefs.menuBar.output.Far Synth.watched");
    EXPECT_TRUE(offline->isChecked());
    click(offline);
    EXPECT_EQ(rowLabels(prefs->outputsCard()), std::vector<QString>{"Nova Keys 49"});
    // A present output goes the ordinary way: the click adds its name to the list and its row
    // stays.
    click(find<ui::Switch>("prefs.menuBar.output.Nova Keys 49.watched"));
    EXPECT_EQ(shared->stringList(Model::kWatchedDestinationsKey), std::vector<std::string>{"Nova Keys 49"});
    auto* label = find<QLineEdit>("prefs.menuBar.label.out:Nova Keys 49");
    ASSERT_NE(label, nullptr);
    // The placeholder is the default label: N and V from "NOVA" plus the digits 49.
    EXPECT_EQ(label->placeholderText(), "NV49");
    EXPECT_EQ(posts(), 2);
}

TEST_F(MenuBarPrefsTest, EmptyCardsSayNoDevicesAndThePillAndLoginSwitchesPost) {
    make();
    // Without devices or stored names each card holds a single row with a message, so it is never
    // blank.
    EXPECT_EQ(rowLabels(prefs->inputsCard()), std::vector<QString>{"No MIDI inputs detected"});
    EXPECT_EQ(rowLabels(prefs->outputsCard()), std::vector<QString>{"No MIDI outputs detected"});
    // Both switches start on because their keys are absent, so one click stores false.
    click(find<ui::Switch>("prefs.menuBar.pills"));
    click(find<ui::Switch>("prefs.menuBar.launchAtLogin"));
    EXPECT_EQ(shared->boolean(Model::kPillsModeKey), false);
    EXPECT_EQ(shared->boolean(Model::kLaunchAtLoginKey), false);
    EXPECT_EQ(posts(), 2);
    // Only the login switch sends a usage event; the pill switch just stores and posts.
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"launch_at_login_toggled", {{"enabled", false}}}}));
}

TEST_F(MenuBarPrefsTest, TypingALabelKeepsFourCharactersAndClearingStoresEmpty) {
    ASSERT_TRUE(shared->setStringList(Model::kWatchedSourcesKey, {"Nova Keys 49"}));
    sources = {"Nova Keys 49"};
    make();
    auto* field = find<QLineEdit>("prefs.menuBar.label.in:Nova Keys 49");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), "NV49");
    // Each key press is an edit of its own. From the fifth on, the text is cut back to "ABCD" and
    // stored again.
    ui::testing::typeText(field, "ABCDEFG");
    EXPECT_EQ(field->text(), "ABCD");
    EXPECT_EQ(prefs->iconText("in:Nova Keys 49"), "ABCD");
    EXPECT_EQ(shared->jsonText(Model::kSourceIconsKey),
              R"({"in:Nova Keys 49":{"mode":"text","symbol":"","text":"ABCD"}})");
    const int typed = posts();
    // Seven characters give seven posts, even though the last three leave the label unchanged.
    EXPECT_EQ(typed, 7);  // one per edit
    // Selecting everything makes the one Backspace a single edit, hence exactly one more post.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(prefs->iconText("in:Nova Keys 49"), "");
    EXPECT_EQ(posts(), typed + 1);
    // The cleared label stays as an entry with empty text; the key is not removed from the suite.
    ASSERT_TRUE(shared->contains(Model::kSourceIconsKey));
}

// The pictures are saved and compared with nothing here; the one check of behaviour is that markup
// in a device name is not rendered.
TEST_F(MenuBarPrefsTest, GrabOfTheSection) {
    ASSERT_TRUE(shared->setStringList(Model::kWatchedSourcesKey, {"Nova Keys 49"}));
    ASSERT_TRUE(shared->setStringList(Model::kLiveSourcesKey, {"Nova Keys 49", "Gone Pads"}));
    ASSERT_TRUE(shared->setStringList(Model::kWatchedDestinationsKey, {"IAC Driver Bus 1"}));
    // An entry with only a text field is valid, since reading a label needs neither mode nor
    // symbol.
    ASSERT_TRUE(shared->setJsonText(Model::kSourceIconsKey, R"({"in:Nova Keys 49": {"text": "KEYS"}})"));
    sources = {"Nova Keys 49", "IAC Driver Bus 1", "<b>USB</b> MIDI Interface"};
    destinations = {"IAC Driver Bus 1", "Nova Keys 49"};
    PreferencesView view(services());
    testing::applyAppPalette(&view);
    view.show();
    view.select(PrefSection::menuBar);
    QApplication::processEvents();
    ui::testing::grabPng(&view, "preferences_menubar", QUORVANE_TEST_ARTIFACTS);
    auto* markup = qobject_cast<PrefRow*>(ui::testing::find(&view, "prefs.menuBar.input.<b>USB</b> MIDI Interface"));
    ASSERT_NE(markup, nullptr);
    EXPECT_EQ(markup->labelView()->textFormat(), Qt::PlainText);  // device names are outside text
    // Scrolls to the end so that the second picture shows the lower part of the section.
    view.contentArea()->verticalScrollBar()->setValue(view.contentArea()->verticalScrollBar()->maximum());
    ui::testing::grabPng(&view, "preferences_menubar_scrolled", QUORVANE_TEST_ARTIFACTS);
    // Written straight to the suite, behind the view's back, so the open section does not react to
    // it.
    ASSERT_TRUE(shared->setBoolean(Model::kEnabledKey, false));
    // Leaving the section and coming back shows it anew, which makes it read the changed flag.
    view.select(PrefSection::general);
    view.select(PrefSection::menuBar);
    QApplication::processEvents();
    ui::testing::grabPng(&view, "preferences_menubar_off", QUORVANE_TEST_ARTIFACTS);
}

}  // namespace
}  // namespace qv::widgets
