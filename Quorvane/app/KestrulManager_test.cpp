/*
 * Checks how the tray helper is found, started, matched to a desktop session and stopped, and how
 * its watched sources are seeded. The fixture swaps in a private defaults suite, an in-process
 * MIDI server and a counter of posted notifications, and its destructor restores the defaults.
 * Tests that need a live helper link this very binary in at the helper's path; with
 * QV_KESTRUL_STAND_IN in its environment the copy only waits for a signal, so the variable is set
 * just around each spawn. Processes come and go asynchronously, so the tests poll for them with
 * eventually.
 */
#include "Quorvane/app/KestrulManager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/apps/AppRegistry.h"
#include "platform/base/testing/Eventually.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/MidiServer.h"

namespace {

// Started as the helper's stand-in (a link to this binary named kestrul), it
// only waits to be terminated.
[[maybe_unused]] const bool gStandIn = [] {
    // Runs during static initialisation, so the copy parks before main; otherwise the started
    // helper would run the test suite itself.
    if (std::getenv("QV_KESTRUL_STAND_IN")) {
        // pause returns after a handled signal, hence the loop; SIGTERM's default action ends the
        // process.
        for (;;) ::pause();
    }
    return false;
}();

}  // namespace

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// The manager is static, so whatever a test installs in it must be taken out again before the
// fixture's members go.
class KestrulManagerTest : public ::testing::Test {
protected:
    KestrulManagerTest() {
        const std::string artifacts = QUORVANE_TEST_ARTIFACTS;
        fs::create_directories(artifacts);
        // The process id keeps test programs that run at the same time out of each other's
        // directories.
        root = artifacts + "/kestrul-manager-" + std::to_string(::getpid());
        fs::create_directories(root + "/suite");
        suite = std::make_shared<Defaults>(root + "/suite", "group.json");
        // No file is made here: the path only tells the manager where to look for the helper.
        ours = root + "/Quorvane.app/Contents/MacOS/quorvane";
        // The callback captures this fixture, so it must not stay installed after the destructor.
        KestrulManager::setServices({suite, server, [this] { ++posts; }, ours});
    }
    ~KestrulManagerTest() override {
        // Must come before the services are reset: the helper's path follows from `ours`, and with
        // the default services the manager would look beside the test binary instead.
        KestrulManager::terminateHelper();
        KestrulManager::setServices({});
        // With an error code, a failed clean-up cannot throw out of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // A failed ASSERT returns from plug only; the calling test is marked as failed but goes on.
    void plug(midi::EndpointKind kind, const std::string& name) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        ASSERT_TRUE(server->addDeviceEndpoint(kind, info).ok());
    }
    // The test binary, linked in as the helper in the application's bundle.
    std::string installStandInHelper() {
        const std::string helper = root + "/Quorvane.app/Contents/Helpers/kestrul.app/Contents/MacOS/kestrul";
        fs::create_directories(fs::path(helper).parent_path());
        std::error_code ec;
        // Resolved to the real file, because the link must be made to the binary and not to the
        // /proc entry.
        const auto self = fs::read_symlink("/proc/self/exe");
        // A hard link, not a symbolic one: /proc/<pid>/exe resolves symbolic links, so the process
        // would show the test binary's path and not count as the helper. Hard links cannot cross
        // file systems, hence the copy as a fallback.
        fs::create_hard_link(self, helper, ec);
        if (ec) fs::copy_file(self, helper);
        return helper;
    }

    std::string root;
    std::string ours;
    std::shared_ptr<Defaults> suite;
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    int posts = 0;
};

// The first seeding writes the list and posts once; the second finds a list and neither writes nor
// posts.
TEST_F(KestrulManagerTest, AFreshInstallationWatchesItsOneKeyboardAndTellsTheHelper) {
    EXPECT_TRUE(KestrulManager::isEnabled());  // absent counts as on
    plug(midi::EndpointKind::source, "Keys");
    KestrulManager::seedWatchedSourcesIfEmpty();
    EXPECT_EQ(suite->stringList(KestrulManager::kWatchedSourcesKey), std::vector<std::string>{"Keys"});
    EXPECT_EQ(posts, 1);
    KestrulManager::seedWatchedSourcesIfEmpty();  // not empty any more
    EXPECT_EQ(posts, 1);

    (void)suite->setBoolean(KestrulManager::kEnabledKey, false);
    EXPECT_FALSE(KestrulManager::isEnabled());
}

// ALSA's loopback comes first on every Linux machine; the helper is not seeded with it.
TEST_F(KestrulManagerTest, TheSystemsMidiThroughPortIsNotTakenForTheKeyboard) {
    plug(midi::EndpointKind::source, "Midi Through Port-0");
    KestrulManager::seedWatchedSourcesIfEmpty();
    // Still absent, not stored as an empty list; the next call then skips the loopback port and
    // picks Keys, though it was plugged in second.
    EXPECT_EQ(suite->stringList(KestrulManager::kWatchedSourcesKey), std::nullopt);
    plug(midi::EndpointKind::source, "Keys");
    KestrulManager::seedWatchedSourcesIfEmpty();
    EXPECT_EQ(suite->stringList(KestrulManager::kWatchedSourcesKey), std::vector<std::string>{"Keys"});
}

// Two separate reasons not to seed: there is nothing to choose, or the user already watches a
// destination, even though the source list itself is absent.
TEST_F(KestrulManagerTest, NothingIsSeededWhenDestinationsAreWatchedOrNoSourceExists) {
    KestrulManager::seedWatchedSourcesIfEmpty();  // no source at all
    EXPECT_EQ(suite->stringList(KestrulManager::kWatchedSourcesKey), std::nullopt);
    (void)suite->setStringList(KestrulManager::kWatchedDestinationsKey, {"Synth"});
    plug(midi::EndpointKind::source, "Keys");
    KestrulManager::seedWatchedSourcesIfEmpty();
    EXPECT_EQ(suite->stringList(KestrulManager::kWatchedSourcesKey), std::nullopt);
    EXPECT_EQ(posts, 0);
}

// Two devices may share a name, so both "Pad" entries must come through.
TEST_F(KestrulManagerTest, NamesKeepTheBackEndsOrderAndDuplicates) {
    plug(midi::EndpointKind::source, "Pad");
    plug(midi::EndpointKind::source, "Pad");
    plug(midi::EndpointKind::destination, "Synth");
    EXPECT_EQ(KestrulManager::sourceNames(), (std::vector<std::string>{"Pad", "Pad"}));
    EXPECT_EQ(KestrulManager::destinationNames(), std::vector<std::string>{"Synth"});
}

TEST_F(KestrulManagerTest, TheHelperIsFoundOnlyBesideOurProgram) {
    // Accepts exactly one path, so a match proves that this path is among the candidates; no file
    // has to exist.
    const auto accept = [](const std::string& wanted) {
        return [wanted](const std::string& path) { return path == wanted; };
    };
    EXPECT_EQ(KestrulManager::helperExecutable("/opt/q/Quorvane.app/Contents/MacOS/quorvane",
                                               accept("/opt/q/Quorvane.app/Contents/Helpers/kestrul.app/Contents/"
                                                      "MacOS/kestrul")),
              "/opt/q/Quorvane.app/Contents/Helpers/kestrul.app/Contents/MacOS/kestrul");
    EXPECT_EQ(KestrulManager::helperExecutable("/usr/bin/quorvane", accept("/usr/bin/kestrul")), "/usr/bin/kestrul");
    EXPECT_EQ(KestrulManager::helperExecutable("/usr/bin/quorvane", accept("/usr/libexec/quorvane/kestrul")),
              "/usr/libexec/quorvane/kestrul");
    // The only acceptable program lies outside the candidate places, so the answer is none.
    EXPECT_EQ(KestrulManager::helperExecutable("/usr/bin/quorvane", accept("/usr/local/bin/kestrul")), std::nullopt);
}

TEST_F(KestrulManagerTest, LaunchAndTerminateWithoutAHelperDoNothing) {
    KestrulManager::launchHelper();
    KestrulManager::terminateHelper();
    EXPECT_FALSE(KestrulManager::isHelperRunning());
}

TEST_F(KestrulManagerTest, LaunchesTheHelperDetachedAndTerminatesIt) {
    const std::string helper = installStandInHelper();
    EXPECT_FALSE(KestrulManager::isHelperRunning());
    ::setenv("QV_KESTRUL_STAND_IN", "1", 1);
    // The child takes its environment at the spawn, so the variable can be unset as soon as this
    // returns.
    KestrulManager::launchHelper();
    ::unsetenv("QV_KESTRUL_STAND_IN");
    ASSERT_TRUE(test_support::eventually([] { return KestrulManager::isHelperRunning(); }));
    const auto pids = KestrulManager::processesRunning(helper);
    ASSERT_EQ(pids.size(), 1u);
    // A process whose session id equals its own pid leads that session, so it is detached from the
    // test's session and terminal.
    EXPECT_EQ(::getsid(pids[0]), pids[0]);  // a session of its own
    KestrulManager::terminateHelper();
    EXPECT_TRUE(test_support::eventually([] { return !KestrulManager::isHelperRunning(); }));
}

// Starts the stand-in helper as another program would, with DISPLAY set
// to `display` (absent: unset) in its environment.
pid_t startStandIn(const std::string& helper, const std::optional<std::string>& display) {
    const char* before = std::getenv("DISPLAY");
    // Copied before DISPLAY is changed, since the pointer from getenv may not keep the old text
    // after setenv.
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    if (display)
        ::setenv("DISPLAY", display->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    ::setenv("QV_KESTRUL_STAND_IN", "1", 1);
    // The child keeps the environment of this moment; restoring ours afterwards does not alter
    // what sessionOf reads for it.
    const auto pid = apps::spawnDetached(helper);
    ::unsetenv("QV_KESTRUL_STAND_IN");
    if (saved)
        ::setenv("DISPLAY", saved->c_str(), 1);
    else
        ::unsetenv("DISPLAY");
    // 0 means the spawn failed. Callers must check for it before signalling, because kill with pid
    // 0 reaches the caller's whole process group.
    return pid ? *pid : 0;
}

// Looks among all processes of the program, whatever their session, so it sees the foreign helper
// too.
bool runs(const std::string& helper, pid_t pid) {
    const auto pids = KestrulManager::processesRunning(helper);
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// Ends up with three helpers of one program: one on another display, one of our session started by
// someone else, and one started by the manager. Only the last two may be counted and stopped.
TEST_F(KestrulManagerTest, ClosingStopsOnlyTheHelpersOfOurSessionNotThoseOfAnotherDisplay) {
    const std::string helper = installStandInHelper();
    const char* ours = std::getenv("DISPLAY");
    // Appending a digit always gives a different text: ":0" becomes ":09", and an unset display
    // becomes "9".
    const std::string otherDisplay = std::string(ours ? ours : "") + "9";  // a display that is not ours
    const pid_t foreign = startStandIn(helper, otherDisplay);
    ASSERT_GT(foreign, 0);
    // Until the child has executed the helper, /proc still describes the spawning program, so its
    // session is read only after this.
    ASSERT_TRUE(test_support::eventually([&] { return runs(helper, foreign); }));
    ASSERT_TRUE(KestrulManager::sessionOf(foreign));
    EXPECT_EQ(KestrulManager::sessionOf(foreign)->display, otherDisplay);
    // Another session's helper is not ours: ours is not running, so it starts.
    EXPECT_FALSE(KestrulManager::isHelperRunning());
    // A helper of our own session that someone else started, and the one we start.
    const pid_t sameSession = startStandIn(helper, ours ? std::optional<std::string>(ours) : std::nullopt);
    ASSERT_GT(sameSession, 0);
    ::setenv("QV_KESTRUL_STAND_IN", "1", 1);
    KestrulManager::launchHelper();
    ::unsetenv("QV_KESTRUL_STAND_IN");
    ASSERT_TRUE(test_support::eventually([&] { return KestrulManager::processesRunning(helper).size() == 3u; }));
    EXPECT_TRUE(KestrulManager::isHelperRunning());
    // Three processes run the program, but the one on the other display is left out.
    EXPECT_EQ(KestrulManager::helpersOfThisSession(helper).size(), 2u);

    KestrulManager::terminateHelper();
    EXPECT_TRUE(test_support::eventually([&] { return KestrulManager::processesRunning(helper).size() == 1u; }));
    EXPECT_TRUE(runs(helper, foreign));
    EXPECT_FALSE(runs(helper, sameSession));
    ::kill(foreign, SIGTERM);
    // terminateHelper spares this helper, so the test ends it itself; otherwise it would outlive
    // the run.
    EXPECT_TRUE(test_support::eventually([&] { return !runs(helper, foreign); }));
}

TEST(KestrulManagerSessions, TheSameSessionIsTheSameDisplaysAndLoginSession) {
    using S = KestrulManager::DesktopSession;
    struct Case {
        S a, b;
        bool same;
    };
    // Each row differs from a matching pair in one respect. An empty login session matches any
    // other, while the two displays must be equal, even when both are empty.
    for (const auto& c : std::vector<Case>{
             {{"3", ":0", ""}, {"3", ":0", ""}, true},
             {{"3", ":0", ""}, {"3", ":1", ""}, false},
             {{"3", ":0", ""}, {"7", ":0", ""}, false},
             {{"", ":0", ""}, {"7", ":0", ""}, true},  // started outside a login session: the display decides
             {{"3", ":0", "wayland-0"}, {"3", ":0", "wayland-1"}, false},
             {{"", "", ""}, {"", "", ""}, true},
         }) {
        EXPECT_EQ(KestrulManager::isSameSession(c.a, c.b), c.same) << c.a.display << " " << c.b.display;
    }
    // /proc has no entry for pid 0, which stands for any process that cannot be read.
    EXPECT_EQ(KestrulManager::sessionOf(0), std::nullopt);
}

}  // namespace
}  // namespace qv::app
