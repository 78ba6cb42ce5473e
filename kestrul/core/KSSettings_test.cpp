/*
 * Checks how the settings reader treats absent, malformed and changed values, using real defaults
 * files in a temporary folder. Two Defaults objects are opened on the same folder and file: the
 * reader's own, whose writes are read back directly, and a second one playing the application,
 * whose writes are read after synchronize(). The folder must exist before either object is made,
 * and it is removed after each test.
 */
#include "kestrul/core/KSSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/defaults/Defaults.h"

namespace qv::kestrul {
namespace {

class KSSettingsTest : public ::testing::Test {
protected:
    std::string folder;
    std::string file = std::string(kSuiteName).append(".json");
    std::shared_ptr<Defaults> suite;
    std::unique_ptr<KSSettings> settings;
    // The main application's view of the same suite.
    std::shared_ptr<Defaults> application;

    void SetUp() override {
        char pattern[] = "/tmp/qv-kssettings-XXXXXX";
        // mkdtemp writes the generated name over the X characters, so the pattern is a writable
        // array and holds the real folder name afterwards.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        suite = std::make_shared<Defaults>(folder, file);
        settings = std::make_unique<KSSettings>(suite);
        application = std::make_shared<Defaults>(folder, file);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(KSSettingsTest, EmptySuiteWatchesNothingWantsTheLoginItemAndShowsPills) {
    EXPECT_TRUE(settings->watchedSources().empty());
    EXPECT_TRUE(settings->liveSources().empty());
    EXPECT_TRUE(settings->watchedDestinations().empty());
    EXPECT_TRUE(settings->launchAtLoginEnabled());
    EXPECT_TRUE(settings->globalPillsMode());
    EXPECT_EQ(settings->iconConfig("in:Keys"), KSIconConfig{});
    EXPECT_EQ(settings->iconKey(), "KSSourceIcons");
}

TEST_F(KSSettingsTest, NameListsAreSortedSetsAndWrongTypesReadEmpty) {
    ASSERT_TRUE(suite->setStringList(kWatchedSourcesKey, {"Pads", "Keys", "Pads"}));
    // One number among the strings spoils the whole value: "Keys" is not salvaged from it.
    ASSERT_TRUE(suite->setJsonText(kLiveSourcesKey, R"(["Keys", 3])"));
    EXPECT_EQ(settings->watchedSources(), (std::vector<std::string>{"Keys", "Pads"}));
    EXPECT_TRUE(settings->liveSources().empty());
}

TEST_F(KSSettingsTest, IconRecordsFillInDefaultsAndOneMalformedEntryVoidsThemAll) {
    ASSERT_TRUE(
        suite->setJsonText("KSSourceIcons", R"({"in:Keys": {"text": "KEYS1"}, "in:Pads": {"mode": "symbol"}})"));
    EXPECT_EQ(settings->iconConfig("in:Keys"), (KSIconConfig{"text", "dot.radiowaves.right", "KEYS1"}));
    EXPECT_EQ(settings->iconConfig("in:Pads"), (KSIconConfig{"symbol", "dot.radiowaves.right", ""}));
    EXPECT_EQ(settings->iconConfig("out:Keys"), KSIconConfig{});

    // Only the Pads entry is bad here, yet the well-formed Keys record loses its text "KEYS1" too.
    ASSERT_TRUE(suite->setJsonText("KSSourceIcons", R"({"in:Keys": {"text": "KEYS1"}, "in:Pads": 5})"));
    EXPECT_EQ(settings->iconConfig("in:Keys"), KSIconConfig{});
    EXPECT_EQ(settings->iconConfig("in:Pads"), KSIconConfig{});
    // Here the record is a dictionary as expected, but its text field is a number.
    ASSERT_TRUE(suite->setJsonText("KSSourceIcons", R"({"in:Keys": {"text": 4}})"));
    EXPECT_EQ(settings->iconConfig("in:Keys"), KSIconConfig{});
    ASSERT_TRUE(suite->setJsonText("KSSourceIcons", R"(["in:Keys"])"));
    EXPECT_EQ(settings->iconConfig("in:Keys"), KSIconConfig{});
}

TEST_F(KSSettingsTest, PillModeFollowsTheFlagAndReturnsToOnWhenRemoved) {
    ASSERT_TRUE(suite->setBoolean(kGlobalPillsModeKey, false));
    EXPECT_FALSE(settings->globalPillsMode());
    ASSERT_TRUE(suite->remove(kGlobalPillsModeKey));
    EXPECT_TRUE(settings->globalPillsMode());
}

TEST_F(KSSettingsTest, TheApplicationsWriteIsSeenAfterSynchronize) {
    // The first read happens before the application writes, so the later reads show that
    // synchronize() replaces what the reader's object already held.
    EXPECT_TRUE(settings->watchedSources().empty());
    ASSERT_TRUE(application->setStringList(kWatchedSourcesKey, {"Keys"}));
    ASSERT_TRUE(application->setBoolean(kLaunchAtLoginKey, false));
    settings->synchronize();
    EXPECT_EQ(settings->watchedSources(), (std::vector<std::string>{"Keys"}));
    EXPECT_FALSE(settings->launchAtLoginEnabled());
}

}  // namespace
}  // namespace qv::kestrul
