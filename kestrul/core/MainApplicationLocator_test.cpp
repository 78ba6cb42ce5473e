/*
 * Checks the path rules for finding the main application and the helper's bundle. The bundle
 * lookups mostly run on folders created below a temporary root, while the installed layout and the
 * executable paths are plain strings, as the functions do not need them to exist. The limits are
 * tested from both sides: the last level that is still searched and the first that is not.
 */
#include "kestrul/core/MainApplicationLocator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv::kestrul {
namespace {

namespace fs = std::filesystem;

class MainApplicationLocatorTest : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override {
        char pattern[] = "/tmp/qv-locator-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }
    // Creates the folders below the root and returns the absolute path, ready to pass to the
    // locator.
    std::string make(const fs::path& relative) {
        fs::create_directories(root / relative);
        return (root / relative).string();
    }
};

TEST_F(MainApplicationLocatorTest, FoundThreeLevelsUpOrByClimbing) {
    const auto helper = make("Apps/Quorvane.app/Contents/Helpers/kestrul.app");
    EXPECT_EQ(locateMainApplication(helper), (root / "Apps/Quorvane.app").string());
    // The trailing slash must not count as a level, or three steps up would end at Contents.
    EXPECT_EQ(locateMainApplication(helper + "/"), (root / "Apps/Quorvane.app").string());

    // Three levels up is Library, so the direct look fails and the climb has to find the bundle,
    // five levels above the helper.
    const auto deeper = make("Apps/Quorvane.app/Contents/Library/Helpers/Extra/kestrul.app");
    EXPECT_EQ(locateMainApplication(deeper), (root / "Apps/Quorvane.app").string());
    // Seven levels above the helper is the last ancestor looked at.
    const auto seven = make("Quorvane.app/a/b/c/d/e/f/kestrul.app");
    EXPECT_EQ(locateMainApplication(seven), (root / "Quorvane.app").string());
}

TEST_F(MainApplicationLocatorTest, NotFoundUnderAnotherNameTooFarUpOrAtTheRoot) {
    EXPECT_EQ(locateMainApplication(make("Other.app/Contents/Helpers/kestrul.app")), std::nullopt);
    // Differs from the expected name only in the case of its first letter.
    EXPECT_EQ(locateMainApplication(make("quorvane.app/Contents/Helpers/kestrul.app")), std::nullopt);
    // One folder more than the seven-level case above puts the bundle eight levels up, just out of
    // reach.
    EXPECT_EQ(locateMainApplication(make("Quorvane.app/a/b/c/d/e/f/g/kestrul.app")), std::nullopt);
    EXPECT_EQ(locateMainApplication(make("build/kestrul")), std::nullopt);
    EXPECT_EQ(locateMainApplication("/"), std::nullopt);
    EXPECT_EQ(locateMainApplication("/kestrul.app"), std::nullopt);
    EXPECT_EQ(locateMainApplication(""), std::nullopt);
}

TEST_F(MainApplicationLocatorTest, BundleOfAnExecutable) {
    // Both bundles enclose the executable; the nearer one wins.
    EXPECT_EQ(bundlePathForExecutable("/opt/Quorvane.app/Contents/Helpers/kestrul.app/Contents/Linux/kestrul"),
              "/opt/Quorvane.app/Contents/Helpers/kestrul.app");
    EXPECT_EQ(bundlePathForExecutable("/usr/lib/quorvane/kestrul"), "/usr/lib/quorvane");
    // Where the test program lies depends on the build, so only a non-empty answer can be
    // expected.
    EXPECT_FALSE(currentBundlePath().empty());
}

TEST(MainApplicationLocator, AnInstalledHelperFindsTheProgramInTheInstallsBinFolder) {
    EXPECT_EQ(installedMainExecutable("/usr/libexec/quorvane"), "/usr/bin/quorvane");
    EXPECT_EQ(installedMainExecutable("/opt/q/lib/quorvane/"), "/opt/q/bin/quorvane");
    // With the root as prefix the result must start with a single slash.
    EXPECT_EQ(installedMainExecutable("/libexec/quorvane"), "/bin/quorvane");
    EXPECT_EQ(installedMainExecutable("/usr/libexec/other"), std::nullopt);
    EXPECT_EQ(installedMainExecutable("/usr/share/quorvane"), std::nullopt);
    EXPECT_EQ(installedMainExecutable("/opt/Quorvane.app/Contents/Helpers/kestrul.app"), std::nullopt);
}

}  // namespace
}  // namespace qv::kestrul
