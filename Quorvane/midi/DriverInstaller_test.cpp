/*
 * Runs the installer on a temporary tree that takes the place of the domain roots and the
 * application's plug-ins folder. Tests lay out bundles with makeBundle, call install() and compare
 * snapshots of the tree. Failure tests take one snapshot before and one after, so a changed file
 * or a forgotten staging folder shows up as a difference. The network root stays unset, as it does
 * in the standard roots.
 */
#include "Quorvane/midi/DriverInstaller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace qv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as a failure.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read straight away.
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Every entry below `root`, as relative path -> content ("<dir>" for folders).
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    // Iterating over a missing folder would throw; an empty map lets tests compare a tree that
    // does not exist yet.
    if (!fs::exists(root)) return entries;
    // Links are followed when reading, so a link and a plain file with the same text look alike
    // here. The link test therefore checks the links themselves.
    for (const auto& e : fs::recursive_directory_iterator(root))
        entries[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : readText(e.path());
    return entries;
}

class DriverInstallerTest : public ::testing::Test {
protected:
    fs::path dir;
    DriverInstallerRoots roots;

    void SetUp() override {
        // An array, since mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/qv-installer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        roots.system = (dir / "system").string();
        roots.local = (dir / "local").string();
        roots.user = (dir / "user").string();
        roots.appPlugIns = (dir / "app" / "PlugIns").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path drivers(const std::optional<std::string>& root) { return fs::path(*root) / "MIDI Drivers"; }
    fs::path userBundle() { return drivers(roots.user) / "QVDriver.plugin"; }
    fs::path appBundle() { return fs::path(*roots.appPlugIns) / "QVDriver.plugin"; }

    // A bundle with a manifest (no version key when `version` is none) and module.
    static void makeBundle(const fs::path& bundle, std::optional<std::string> version,
                           const std::string& identifier = kDriverBundleIdentifier) {
        std::string manifest = "{\"identifier\": \"" + identifier + "\"";
        if (version) manifest += ", \"version\": \"" + *version + "\"";
        manifest += ", \"module\": \"QVDriver.so\"}";
        writeText(bundle / "manifest.json", manifest);
        // The module's text includes the version, so bundles of different versions also differ in
        // this file.
        writeText(bundle / "QVDriver.so", "module " + version.value_or("?"));
    }
    // Builds a new installer for each call, so a test can change `roots` first and have the change
    // take effect.
    DriverInstallStatus install() { return DriverInstaller(roots).installDriverPlugInIfNeeded(); }
};

TEST_F(DriverInstallerTest, TheAppsPlugInsAreFoundInstalledAndInTheBuildFoldersBundle) {
    // Installed: <prefix>/bin/quorvane and <prefix>/lib/quorvane/PlugIns.
    makeBundle(dir / "usr/lib/quorvane/PlugIns/QVDriver.plugin", "1.0");
    // Only the bundle folder has to exist. The program's path is used as text, so no executable is
    // created.
    EXPECT_EQ(DriverInstallerRoots::appPlugInsFor((dir / "usr/bin/quorvane").string()),
              (dir / "usr/lib/quorvane/PlugIns").string());
    // The build folder's bundle: Contents/MacOS/quorvane and Contents/PlugIns.
    makeBundle(dir / "Quorvane.app/Contents/PlugIns/QVDriver.plugin", "1.0");
    EXPECT_EQ(DriverInstallerRoots::appPlugInsFor((dir / "Quorvane.app/Contents/MacOS/quorvane").string()),
              (dir / "Quorvane.app/Contents/PlugIns").string());
    // Neither: the installed folder, which then reports the plug-in missing.
    EXPECT_EQ(DriverInstallerRoots::appPlugInsFor((dir / "opt/bin/quorvane").string()),
              (dir / "opt/lib/quorvane/PlugIns").string());
}

TEST_F(DriverInstallerTest, FreshInstallCreatesTheFolderAndCopiesTheBundle) {
    makeBundle(appBundle(), "1.2");
    EXPECT_EQ(install(), std::nullopt);
    // Comparing whole trees catches both missing and extra entries.
    EXPECT_EQ(snapshot(userBundle()), snapshot(appBundle()));
    // No staging folder left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(drivers(roots.user)), fs::directory_iterator()), 1);
    EXPECT_EQ(DriverInstaller(roots).findInstalledDriverPlugIn(),
              (InstalledDriverPlugIn{true, userBundle().string(), "1.2"}));
}

TEST_F(DriverInstallerTest, LinksInTheBundleAreCopiedAsLinks) {
    makeBundle(appBundle(), "1.2");
    writeText(appBundle() / "lib" / "libhelper.so.1", "helper");
    writeText(dir / "elsewhere" / "shared.txt", "outside");
    // One relative link that stays inside the bundle, and below it an absolute one that leads out
    // of it.
    fs::create_symlink("libhelper.so.1", appBundle() / "lib" / "libhelper.so");
    fs::create_symlink(dir / "elsewhere" / "shared.txt", appBundle() / "shared.txt");
    EXPECT_EQ(install(), std::nullopt);
    // The link text is copied unchanged, so the relative link now resolves to the copied library
    // in the user's bundle.
    EXPECT_EQ(fs::read_symlink(userBundle() / "lib" / "libhelper.so"), fs::path("libhelper.so.1"));
    EXPECT_EQ(readText(userBundle() / "lib" / "libhelper.so"), "helper");
    // Still names the outside file: its contents were not pulled into the bundle.
    EXPECT_EQ(fs::read_symlink(userBundle() / "shared.txt"), dir / "elsewhere" / "shared.txt");
    EXPECT_EQ(fs::symlink_status(userBundle() / "lib" / "libhelper.so.1").type(), fs::file_type::regular);
}

TEST_F(DriverInstallerTest, SameVersionLeavesTheFileSystemUntouched) {
    makeBundle(appBundle(), "1.2");
    makeBundle(userBundle(), "1.2");
    // Makes the installed bundle differ from the application's although the versions match. A
    // needless reinstall would drop this file.
    writeText(userBundle() / "local-note", "kept");
    struct stat before {};
    ASSERT_EQ(::stat(userBundle().c_str(), &before), 0);
    const auto entries = snapshot(dir);
    EXPECT_EQ(install(), std::nullopt);
    EXPECT_EQ(snapshot(dir), entries);
    struct stat after {};
    ASSERT_EQ(::stat(userBundle().c_str(), &after), 0);
    // A replaced folder would have come from a new staging folder with another inode, even if its
    // entries were the same.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(DriverInstallerTest, AnyOtherVersionIsReplaced) {
    struct Case {
        const char* what;
        std::optional<std::string> installed;
        std::string app;
        bool machineWide;
    };
    // In string order "10" comes before "2", so the first two cases would not both pass if the
    // installer replaced only when one order held.
    const Case cases[] = {
        {"older installed (string order differs)", "2", "10", false},
        {"newer installed", "10", "2", false},
        {"installed without a version", std::nullopt, "1", false},
        {"installed in the machine-wide folder", "1", "2", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one temporary tree, so what the previous one installed has to go first.
        fs::remove_all(dir / "app");
        fs::remove_all(dir / "user");
        fs::remove_all(dir / "local");
        makeBundle(appBundle(), c.app);
        const fs::path old = (c.machineWide ? drivers(roots.local) : drivers(roots.user)) / "QVDriver.plugin";
        makeBundle(old, c.installed);
        // Exists only in the old copy; had the new files been merged into it, this one would
        // survive and break the comparison.
        writeText(old / "stale", "old file");

        EXPECT_EQ(install(), std::nullopt);
        EXPECT_EQ(snapshot(userBundle()), snapshot(appBundle()));
        if (c.machineWide) {
            // The snapshot includes hidden entries, so this also shows that no set-aside copy
            // stays in the machine-wide folder.
            EXPECT_TRUE(snapshot(drivers(roots.local)).empty());
        }
        // One entry means that neither a staging folder nor a set-aside copy is left beside the
        // bundle.
        EXPECT_EQ(std::distance(fs::directory_iterator(drivers(roots.user)), fs::directory_iterator()), 1);
    }
}

TEST_F(DriverInstallerTest, BrokenApplicationCopyIsReportedAndChangesNothing) {
    struct Case {
        const char* what;
        // Gets the path of the application's bundle and creates it in the broken state; the first
        // case creates nothing.
        std::function<void(const fs::path&)> make;
        DriverInstallError expected;
    };
    const Case cases[] = {
        {"missing",
         [](const fs::path&) {},
         {"com.velmorra.Quorvane", 1, "The driver plugin was not found inside the app bundle."}},
        {"manifest unreadable",
         [](const fs::path& b) { writeText(b / "manifest.json", "{not json"); },
         {"com.velmorra.Quorvane", 2, "Could not read the driver plugin's info dictionary."}},
        {"no version",
         [](const fs::path& b) { makeBundle(b, std::nullopt); },
         {"com.velmorra.Quorvane", 3, "Could not read the driver plugin version."}},
        {"version not a string",
         [](const fs::path& b) {
             // The manifest parses, but its version is a number, so it counts as having none:
             // error 3, not error 2.
             writeText(b / "manifest.json", R"({"identifier": "com.velmorra.QVDriver", "version": 3})");
         },
         {"com.velmorra.Quorvane", 3, "Could not read the driver plugin version."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "app");
        // The plug-ins folder itself exists in each case, so the first one is about the missing
        // bundle alone.
        fs::create_directories(*roots.appPlugIns);
        c.make(appBundle());
        const auto entries = snapshot(dir);
        EXPECT_EQ(install(), c.expected);
        EXPECT_EQ(snapshot(dir), entries);
        // The application's copy is checked before the user's folder is created.
        EXPECT_FALSE(fs::exists(drivers(roots.user)));
    }
}

TEST_F(DriverInstallerTest, FailedCopyKeepsTheInstalledDriver) {
    makeBundle(appBundle(), "2");
    ASSERT_EQ(::mkfifo((appBundle() / "pipe").c_str(), 0600), 0);  // not a file or folder: cannot be copied
    makeBundle(userBundle(), "1");
    // Covers only the user's tree: a snapshot of the application's would open the pipe for reading
    // and wait for a writer.
    const auto entries = snapshot(dir / "user");

    const auto error = install();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, kFileSystemErrorDomain);
    // The code copyTree gives for an entry it refuses. It stops while filling the stage, before
    // the installed copy is set aside.
    EXPECT_EQ(error->code, EINVAL);
    EXPECT_EQ(snapshot(dir / "user"), entries);  // old copy in place, no staging left
}

TEST_F(DriverInstallerTest, ForeignBundleUnderTheSameNameIsNotOverwritten) {
    makeBundle(appBundle(), "2");
    // With another identifier this bundle is not found as installed, so the copy runs with nothing
    // to replace and meets a taken name: EEXIST.
    makeBundle(userBundle(), "9", "org.example.Other");
    const auto entries = snapshot(dir / "user");
    const auto error = install();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, kFileSystemErrorDomain);
    EXPECT_EQ(error->code, EEXIST);
    EXPECT_EQ(snapshot(dir / "user"), entries);
}

TEST_F(DriverInstallerTest, NoUserFolderIsErrorFive) {
    makeBundle(appBundle(), "2");
    // The search simply skips a domain without a root; the error appears only when the copy needs
    // the user's folder.
    roots.user.reset();
    EXPECT_EQ(install(),
              (DriverInstallError{"com.velmorra.Quorvane", 5, "Could not build a URL for the MIDI Drivers folder."}));
}

TEST_F(DriverInstallerTest, FirstDomainWithTheIdentifierWins) {
    // Found by the identifier in its manifest, whatever the folder is called.
    makeBundle(drivers(roots.system) / "Renamed.plugin", "7");
    makeBundle(drivers(roots.user) / "QVDriver.plugin", "8");
    makeBundle(drivers(roots.local) / "Other.plugin", "1", "org.example.Other");
    writeText(drivers(roots.local) / ".QVDriver.plugin.new.abc" / "manifest.json",
              R"({"identifier": "com.velmorra.QVDriver", "version": "0"})");  // hidden: not a bundle
    // The system folder is searched before the user's, so version "7" is reported although "8" is
    // there too.
    EXPECT_EQ(DriverInstaller(roots).findInstalledDriverPlugIn(),
              (InstalledDriverPlugIn{true, (drivers(roots.system) / "Renamed.plugin").string(), "7"}));
}

}  // namespace
}  // namespace qv
