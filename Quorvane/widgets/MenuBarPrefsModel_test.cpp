/*
 * Checks the section's rules without any window, on a fixture whose suite, device names and usage
 * events the tests can fill and read. Each test fills the suite and the device names first, then
 * builds a model and usually calls load(), as the model sees later device changes only through
 * another load. The journal records notifications and helper starts and stops in one sequence, so
 * comparing it checks their order as well as their number.
 */
#include "Quorvane/widgets/MenuBarPrefsModel.h"

#include <gtest/gtest.h>

#include "Quorvane/widgets/testing/PrefsTestSupport.h"

namespace qv::widgets {
namespace {

using testing::UsageEvent;
using Model = MenuBarPrefsModel;

TEST(AbbreviatedDeviceNameTest, TakesTheDigitsAndTheConsonantsOfTheFirstTellingWord) {
    const std::pair<const char*, const char*> cases[] = {
        {"Nova Keys 49", "NV49"},
        {"IAC Driver Bus 1", "IC1"},
        {"USB MIDI Interface", "USB"},
        {"Port 12345", "12345"},  // digits are never cut
        {"", ""},
        {"---", ""},
        {"Bass-Station II", "BSS"},
        {"MIDI 2", "MD2"},      // only stop words: the first one
        {"Élan Synth", "ÉLN"},  // letters of any script, upper-cased
        {"X7 Pad", "X7"},       // the digits' word may also be the main one
    };
    for (const auto& [name, label] : cases) EXPECT_EQ(Model::abbreviatedDeviceName(name), label) << name;
}

struct MenuBarPrefsModelTest : testing::PrefsFixture {
    // What the suite held when each notification was posted.
    std::vector<bool> enabledStoredAtPost;

    // The replacement callback writes the journal entry itself and also notes whether the enable
    // flag was stored yet. It captures the fixture, so the services must not outlive the test.
    PrefsServices watchingServices() {
        auto s = services();
        s.postSettingsChanged = [this] {
            journal.push_back("post");
            enabledStoredAtPost.push_back(shared->contains(Model::kEnabledKey));
        };
        return s;
    }
};

TEST_F(MenuBarPrefsModelTest, SwitchingOnWithNothingWatchedSeedsTheFirstSourceBeforeStoringAndStarting) {
    sources = {"Nova Keys 49", "IAC Driver Bus 1"};
    Model model(watchingServices());
    model.load();
    EXPECT_TRUE(model.isEnabled());  // absent reads as on
    EXPECT_TRUE(model.launchAtLogin());
    EXPECT_TRUE(model.pillsMode());
    EXPECT_TRUE(journal.empty());  // loading posts nothing

    model.setEnabled(true);
    EXPECT_EQ(shared->stringList(Model::kWatchedSourcesKey), (std::vector<std::string>{"Nova Keys 49"}));
    EXPECT_EQ(shared->stringList(Model::kLiveSourcesKey), std::vector<std::string>{});
    EXPECT_EQ(shared->boolean(Model::kEnabledKey), true);
    EXPECT_EQ(journal, (std::vector<std::string>{"post", "launch"}));
    // The single post comes from seeding the list, which happens before the flag is written.
    EXPECT_EQ(enabledStoredAtPost, std::vector<bool>{false});
    EXPECT_EQ(events(), (std::vector<UsageEvent>{{"kestrul_toggled", {{"enabled", true}}}}));

    // Already watching something: storing KSEnabled alone posts nothing.
    journal.clear();
    // The seeded input is still watched, so switching on again seeds nothing and writes no lists.
    model.setEnabled(false);
    model.setEnabled(true);
    EXPECT_EQ(journal, (std::vector<std::string>{"terminate", "launch"}));
}

TEST_F(MenuBarPrefsModelTest, TheSeedIgnoresLiveSourcesAndNeedsASource) {
    {
        // The block ends this model before the second one loads a differently filled suite.
        Model none(watchingServices());
        none.load();
        none.setEnabled(true);  // no sources: nothing added
        EXPECT_FALSE(shared->contains(Model::kWatchedSourcesKey));
        EXPECT_EQ(journal, std::vector<std::string>{"launch"});
    }
    // A live name alone must not stop the seeding, nor be lost when all three lists are written.
    ASSERT_TRUE(shared->setStringList(Model::kLiveSourcesKey, {"Old Pads"}));
    sources = {"Nova Keys 49"};
    Model model(watchingServices());
    model.load();
    model.setEnabled(true);
    EXPECT_EQ(model.watchedSources(), (std::set<std::string>{"Nova Keys 49"}));
    EXPECT_EQ(model.liveSources(), (std::set<std::string>{"Old Pads"}));
}

TEST_F(MenuBarPrefsModelTest, ListsOfTheWrongKindReadAsEmptyAndOfflineNamesAreSorted) {
    // One number among the strings voids the whole list; "A" is not rescued.
    ASSERT_TRUE(shared->setJsonText(Model::kWatchedSourcesKey, R"(["A", 3])"));
    ASSERT_TRUE(shared->setJsonText(Model::kLiveSourcesKey, R"(["Zed", "Nova Keys 49", "Alpha"])"));
    // A bare string is not taken as a list of one.
    ASSERT_TRUE(shared->setJsonText(Model::kWatchedDestinationsKey, R"("Synth")"));
    ASSERT_TRUE(shared->setJsonText(Model::kEnabledKey, "false"));
    sources = {"Nova Keys 49"};
    Model model(watchingServices());
    model.load();
    EXPECT_FALSE(model.isEnabled());
    EXPECT_TRUE(model.watchedSources().empty());
    EXPECT_TRUE(model.watchedDestinations().empty());
    EXPECT_EQ(model.offlineSources(), (std::vector<std::string>{"Alpha", "Zed"}));
    model.removeSource("Zed");
    // "Zed" was live but not watched, so one call clears it from whichever set holds it, and the
    // rest is stored in ascending order.
    EXPECT_EQ(shared->stringList(Model::kLiveSourcesKey), (std::vector<std::string>{"Alpha", "Nova Keys 49"}));
    EXPECT_EQ(journal, std::vector<std::string>{"post"});
}

TEST_F(MenuBarPrefsModelTest, FourWatchedInputsBlockAFifthAndOfflineOnesCount) {
    ASSERT_TRUE(shared->setStringList(Model::kWatchedSourcesKey, {"A", "B", "C", "Gone"}));
    sources = {"A", "B", "C", "D"};
    Model model(watchingServices());
    model.load();
    // Already watched, so the full count of four does not block it.
    EXPECT_TRUE(model.canMonitor("A"));
    EXPECT_FALSE(model.canMonitor("D"));
    // Three names remain, "Gone" among them, which frees one place for "D".
    model.setMonitored("A", false);
    EXPECT_TRUE(model.canMonitor("D"));
}

TEST_F(MenuBarPrefsModelTest, LabelsKeepFourGraphemesPerDeviceKeyAndPostEachEdit) {
    Model model(watchingServices());
    model.load();
    model.setIconText("in:Nova Keys 49", "ABCDEFG");
    // The JSON library sorts object keys, hence mode, symbol, text, whatever the order of
    // assignment.
    EXPECT_EQ(shared->jsonText(Model::kSourceIconsKey),
              R"({"in:Nova Keys 49":{"mode":"text","symbol":"","text":"ABCD"}})");
    EXPECT_EQ(model.iconText("in:Nova Keys 49"), "ABCD");
    EXPECT_EQ(model.iconText("out:Nova Keys 49"), "");
    // Five graphemes go in: a thumb with a skin tone, a flag of two code points, é as one code
    // point, é as two, and a smiley. The first four stay whole, though they span seven code
    // points, and the smiley is cut.
    model.setIconText("out:Nova Keys 49", "\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA\u00E9e\u0301\U0001F600");
    EXPECT_EQ(model.iconText("out:Nova Keys 49"), "\U0001F44D\U0001F3FD\U0001F1E9\U0001F1EA\u00E9e\u0301");
    // Clearing stores an empty text in the entry and counts as an edit like the others.
    model.setIconText("in:Nova Keys 49", "");
    EXPECT_EQ(model.iconText("in:Nova Keys 49"), "");
    EXPECT_EQ(journal, (std::vector<std::string>{"post", "post", "post"}));
    EXPECT_EQ(model.labelVersion(), 3);
}

TEST_F(MenuBarPrefsModelTest, AMalformedIconTableReadsEmptyAndAnEditReplacesIt) {
    // The number under "in:B" makes the whole table count as empty, so "in:A" is unreadable too
    // and the next edit starts from nothing.
    ASSERT_TRUE(shared->setJsonText(Model::kSourceIconsKey, R"({"in:A": {"text": "AA"}, "in:B": 5})"));
    // No load() is needed here, since labels are read straight from the suite.
    Model model(watchingServices());
    EXPECT_EQ(model.iconText("in:A"), "");
    model.setIconText("in:C", "CC");
    EXPECT_EQ(shared->jsonText(Model::kSourceIconsKey), R"({"in:C":{"mode":"text","symbol":"","text":"CC"}})");
    // A well-formed table keeps its other entries and an entry's own fields.
    ASSERT_TRUE(shared->setJsonText(Model::kSourceIconsKey, R"({"in:A": {"text": "AA", "color": "red"}})"));
    model.setIconText("in:A", "Q");
    EXPECT_EQ(shared->jsonText(Model::kSourceIconsKey),
              R"({"in:A":{"color":"red","mode":"text","symbol":"","text":"Q"}})");
}

}  // namespace
}  // namespace qv::widgets
