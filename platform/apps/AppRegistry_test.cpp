/*
 * Exercises the registry against real files, locks and processes in a temporary folder made anew
 * for each fixture case. Registrations within one process cover holding, releasing and probing;
 * launching uses a small shell script as the bundle's executable. Stopping needs a separate
 * process, so the launch case runs this same binary again with a filter for a single child case,
 * passing the registry folder through an environment variable. Activation is checked over a
 * private message bus and is skipped when that bus does not start.
 */
#include "platform/apps/AppRegistry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/base/testing/Eventually.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PrivateBus.h"

namespace qv::apps {
namespace {

namespace fs = std::filesystem;
using qv::test_support::eventually;

constexpr const char* kChildDirVariable = "QV_APP_REGISTRY_CHILD_DIR";

class AppRegistryTest : public ::testing::Test {
protected:
    std::string dir;
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char templ[] = "/tmp/qv-apps-XXXXXX";
        ASSERT_TRUE(::mkdtemp(templ));
        dir = templ;
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_F(AppRegistryTest, ARegistrationCountsWhileItIsHeld) {
    AppRegistry registry(dir + "/apps");
    EXPECT_FALSE(registry.isRunning("com.velmorra.kestrul"));
    {
        auto reg = registry.registerRunning("com.velmorra.kestrul");
        ASSERT_TRUE(reg) << reg.error().message;
        EXPECT_TRUE(registry.isRunning("com.velmorra.kestrul"));
        EXPECT_EQ(registry.runningPid("com.velmorra.kestrul"), ::getpid());
        // Refused even within this process, because the lock belongs to the open file description.
        // An ordinary fcntl record lock belongs to the process and would be granted again.
        auto second = registry.registerRunning("com.velmorra.kestrul");  // one at a time
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().code, AppRegistry::kAlreadyRunning);
        EXPECT_FALSE(registry.isRunning("com.velmorra.Quorvane"));
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/apps").c_str(), &st), 0);
        // The folder did not exist before, so this mode is the one the registry gave it.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A file left behind by a program that ended does not count.
    EXPECT_TRUE(fs::exists(dir + "/apps/com.velmorra.kestrul.pid"));
    // Leaving the block destroyed the registration, which empties and unlocks the file but does
    // not remove it.
    EXPECT_FALSE(registry.isRunning("com.velmorra.kestrul"));
    EXPECT_TRUE(registry.registerRunning("com.velmorra.kestrul"));
}

// Another program asking whether one runs (the tray helper, a second
// launch) must not make that program's own registration fail.
TEST_F(AppRegistryTest, AProbeNeverMakesAProgramRegisteringThenLookAlreadyRunning) {
    AppRegistry registry(dir + "/apps");
    std::atomic<bool> probing{true};
    std::thread prober([&] {
        while (probing) (void)registry.isRunning("com.velmorra.kestrul");
    });
    int refused = 0;
    // Each registration is a temporary, released before the next round, so a refusal could come
    // only from the probing thread.
    for (int i = 0; i < 3000; ++i)
        if (!registry.registerRunning("com.velmorra.kestrul")) ++refused;
    // The thread uses locals of this case by reference and must be joined before they go.
    probing = false;
    prober.join();
    EXPECT_EQ(refused, 0);
}

TEST_F(AppRegistryTest, BundleIdsThatAreNotOneFileNameAreRefused) {
    AppRegistry registry(dir);
    // Each id is tried on the check itself and through both users of the path, so a method that
    // skipped the check would show.
    for (const char* id : {"", "../x", "a/b", ".hidden", "a b", "x\n"}) {
        EXPECT_FALSE(AppRegistry::isValidBundleId(id)) << id;
        EXPECT_FALSE(registry.registerRunning(id)) << id;
        EXPECT_FALSE(registry.isRunning(id)) << id;
    }
    EXPECT_TRUE(AppRegistry::isValidBundleId("com.velmorra.Quorvane"));
}

TEST_F(AppRegistryTest, AFolderOpenToOthersIsRefused) {
    // The mode is set by a separate chmod because the umask would strip bits from the mode at
    // creation.
    fs::create_directory(dir + "/open");
    ::chmod((dir + "/open").c_str(), 0777);
    AppRegistry registry(dir + "/open");
    EXPECT_FALSE(registry.registerRunning("com.velmorra.kestrul"));
}

TEST_F(AppRegistryTest, LaunchRunsTheBundlesExecutableAndTerminateStopsIt) {
    const std::string bundle = dir + "/Test.app";
    fs::create_directories(bundle + "/Contents/MacOS");
    const std::string marker = dir + "/ran";
    {
        std::ofstream script(bundle + "/Contents/MacOS/tester");
        // The script writes its first argument to the marker; the quotes around $1 keep the
        // script's own shell from splitting it.
        script << "#!/bin/sh\necho \"$1\" > '" << marker << "'\n";
    }
    ::chmod((bundle + "/Contents/MacOS/tester").c_str(), 0755);
    // The argument reaches the program as one word: no shell reads it.
    auto pid = AppRegistry::launch(bundle, "tester", {"a b; touch " + dir + "/injected"});
    ASSERT_TRUE(pid) << pid.error().message;
    // Waits for content as well as existence, because the shell creates the file for the
    // redirection before echo writes to it.
    ASSERT_TRUE(eventually([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "a b; touch " + dir + "/injected");
    // This file would exist if a shell had read the argument, since the part after the semicolon
    // is a touch command.
    EXPECT_FALSE(fs::exists(dir + "/injected"));

    EXPECT_FALSE(AppRegistry::launch(bundle, "missing"));
    // This path leads to a real executable, so the refusal must come from the name check and not
    // from a missing file.
    EXPECT_FALSE(AppRegistry::launch(bundle, "../MacOS/tester"));

    // A registered child that waits for SIGTERM.
    AppRegistry registry(dir + "/apps");
    // The registration ends with this statement. The id asked for next was never registered, so
    // terminate() fails without sending a signal.
    ASSERT_TRUE(registry.registerRunning("com.example.self"));
    EXPECT_FALSE(registry.terminate("com.example.other"));
    // The child registers in a program of its own (this binary, running only
    // the case below): a fork of a threaded process may call nothing but
    // async-signal-safe functions until it execs.
    std::vector<std::string> env = {std::string(kChildDirVariable) + "=" + dir + "/apps"};
    // Variables of the test framework are left out, since an inherited shard or output setting
    // could skip the child case or overwrite this run's report.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("GTEST_", 0) != 0) env.emplace_back(*e);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=AppRegistryChild.RegistersAndWaitsForSigterm";
    // Arguments and environment are complete before the fork, so the child has nothing to allocate
    // and goes straight to execve.
    std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ASSERT_TRUE(eventually([&] { return registry.isRunning("com.example.child"); }));
    // execve keeps the pid, so the number the child registers is the one fork returned here.
    EXPECT_EQ(registry.runningPid("com.example.child"), child);
    ASSERT_TRUE(registry.terminate("com.example.child"));
    int status = 0;
    // This child was forked here and not started by spawnDetached(), so no reaping thread competes
    // for its status.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // SIGTERM killed the child before any destructor ran, so its pid is still in the file; the
    // kernel dropped the lock, and that alone decides.
    EXPECT_FALSE(registry.isRunning("com.example.child"));
}

// Only as the child of the case above, which names its registry folder.
TEST(AppRegistryChild, RegistersAndWaitsForSigterm) {
    const char* where = std::getenv(kChildDirVariable);
    // In an ordinary run the variable is unset and the case is skipped.
    if (!where) GTEST_SKIP() << "runs only as a child of LaunchRunsTheBundlesExecutableAndTerminateStopsIt";
    AppRegistry mine(where);
    // Must stay in scope across the pause: destroying it would unregister the child before the
    // parent sees it.
    auto reg = mine.registerRunning("com.example.child");
    if (!reg) ::_exit(3);
    ::pause();
    ::_exit(0);
}

TEST(AppRegistryActivate, PostsTheRequestWithTheBundleId) {
    notify::testing::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon did not start";
    notify::DistributedNotificationCenter center(bus.address());
    auto loop = runtime::RunLoop::create();
    std::vector<std::optional<std::string>> seen;
    // Added before the post, as a bus signal is not kept for later listeners.
    auto token = center.addObserver(kActivateNotification, loop,
                                    [&](const notify::DistributedNotification& n) { seen.push_back(n.object); });
    ASSERT_TRUE(AppRegistry::activate("com.velmorra.Quorvane", center));
    EXPECT_FALSE(AppRegistry::activate("bad/id", center));
    ASSERT_TRUE(eventually([&] {
        loop->runOnce(0.01);
        return !seen.empty();
    }));
    // Exactly one entry: the refused id was never posted.
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"com.velmorra.Quorvane"}));
    center.removeObserver(token);
}

}  // namespace
}  // namespace qv::apps
