#include "platform/midi/MidiServerLauncher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/testing/Eventually.h"
#include "platform/log/SystemLog.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiSystem.h"
#include "platform/ports/PortSecurity.h"
#include "platform/ports/RemotePort.h"

extern char** environ;

namespace qv::midi {
namespace {

using test_support::eventually;
namespace fs = std::filesystem;

constexpr const char* kPort = "qv-test-launch";

// Alive and not a zombie (a detached daemon is reaped by whoever adopts it).
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

pid_t spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

class MidiServerLauncherTest : public ::testing::Test {
protected:
    std::string runtimeDir;
    std::string driverRoot;

    void SetUp() override {
#ifndef QV_MIDI_SERVER_PROGRAM
        GTEST_SKIP() << "the daemon program is not built";
#endif
        char pattern[] = "/tmp/qv-launch-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeDir = pattern;
        driverRoot = runtimeDir + "/drivers";
        fs::create_directories(driverRoot);
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    }
    void TearDown() override {
        if (runtimeDir.empty()) return;
        // A daemon still up leaves at SIGTERM.
        pid_t daemon = 0;
        if (auto control = ports::RemotePort::connect(kPort, 0)) daemon = static_cast<pid_t>((*control)->peerPid());
        if (daemon > 0) ::kill(daemon, SIGTERM);
        // The leaving daemon removes its own socket, which can race the
        // clean-up below: retry instead of throwing.
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::error_code ec;
            fs::remove_all(runtimeDir, ec);
            if (!fs::exists(runtimeDir, ec)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    MidiServerLaunch launch(double grace) const {
        MidiServerLaunch l;
        l.portName = kPort;
#ifdef QV_MIDI_SERVER_PROGRAM
        l.programs = {"/nonexistent/quorvane-midi-server", QV_MIDI_SERVER_PROGRAM};
#endif
        l.extraArguments = {"--grace", std::to_string(grace), "--driver-root", driverRoot};
        l.timeout = 10.0;  // a loaded machine; the programs' own 2 s is for the start-up choice
        return l;
    }
    std::string socketPath() const {
        return ports::socketPathFor(kPort).value();
    }
};

TEST(MidiServerLauncherPrograms, TheDaemonIsFoundBesideTheProgramOrInTheInstallsLibexecFolder) {
    EXPECT_EQ(midiServerProgramsBeside("/usr/bin/quorvane"),
              (std::vector<std::string>{"/usr/bin/quorvane-midi-server", "/usr/libexec/quorvane/quorvane-midi-server"}));
    EXPECT_EQ(midiServerProgramsBeside("/b/Quorvane.app/Contents/MacOS/quorvane").front(),
              "/b/Quorvane.app/Contents/MacOS/quorvane-midi-server");
    EXPECT_EQ(midiServerProgramsBeside("/usr/libexec/quorvane/kestrul").front(),
              "/usr/libexec/quorvane/quorvane-midi-server");
}

TEST_F(MidiServerLauncherTest, TheFirstProgramStartsTheDaemonTheNextReusesItAndItLeavesAfterTheLast) {
    auto first = connectToMidiServer(launch(0.3));
    ASSERT_TRUE(first.ok()) << first.error().message;
    const auto daemon = static_cast<pid_t>((*first)->serverPid());
    EXPECT_NE(daemon, ::getpid());
    auto second = connectToMidiServer(launch(0.3));
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ((*second)->serverPid(), daemon);

    // Both reach one server: what one publishes the other sees.
    const ClientRef client = (*first)->createClient("app", nullptr).value();
    const auto keys = (*first)->createVirtualSource(client, "Keys").value();
    EXPECT_EQ((*second)->sources(), std::vector<EndpointRef>{keys.ref});

    first.value().reset();
    second.value().reset();
    EXPECT_TRUE(eventually([&] { return !running(daemon); }));
    EXPECT_FALSE(fs::exists(socketPath()));
}

// A daemon killed while notes pass: both programs start it again, make their
// clients, ports and virtual endpoints again (same names, same unique IDs),
// connect again and keep the references they handed out; notes pass again.
TEST_F(MidiServerLauncherTest, AKilledDaemonIsStartedAgainAndTheNotesPassAgain) {
    LogCapture log;
    // What the synth hears; it outlives the sessions whose callbacks write it.
    std::mutex mutex;
    std::vector<std::uint8_t> heard;
    auto helper = connectToMidiServer(launch(5));
    auto app = connectToMidiServer(launch(5));
    ASSERT_TRUE(helper.ok() && app.ok());
    auto& h = **helper;
    auto& a = **app;
    const auto daemon = static_cast<pid_t>(a.serverPid());

    // The helper publishes a keyboard and a synth.
    const ClientRef hc = h.createClient("helper", nullptr).value();
    const auto keys = h.createVirtualSource(hc, "Keys").value();
    const auto synth = h.createVirtualDestination(hc, "Synth", [&](const PacketListView& list) {
                            std::lock_guard lock(mutex);
                            for (const auto& packet : list)
                                heard.insert(heard.end(), packet.data.begin(), packet.data.end());
                        }).value();

    // The app's studio: Keys in, each list out to Synth; and a virtual output of its own.
    std::atomic<int> setupChanges{0};
    const ClientRef ac = a.createClient("studio", [&](const Notification& n) {
                              if (n.messageID == static_cast<std::int32_t>(NotificationID::setupChanged))
                                  ++setupChanges;
                          }).value();
    const auto out = a.createOutputPort(ac, "out").value();
    const auto synthRef = a.findByUniqueID(synth.uniqueID).value().ref;
    const auto in = a.createInputPort(ac, "in", [&](const PacketListView& list, void*) {
                         (void)a.send(out, synthRef, list);
                     }).value();
    ASSERT_TRUE(a.connectSource(in, a.findByUniqueID(keys.uniqueID).value().ref, nullptr));
    const auto own = a.createVirtualSource(ac, "Quorvane Out", 424242).value();
    ASSERT_EQ(own.uniqueID, 424242);

    auto playAndHear = [&](std::uint8_t note) {
        const std::vector<std::uint8_t> on{0x90, note, 100};
        PacketListBuilder list;
        list.add(0, on);
        return eventually([&] {
            (void)h.received(keys.ref, list.view());
            std::lock_guard lock(mutex);
            return std::search(heard.begin(), heard.end(), on.begin(), on.end()) != heard.end();
        });
    };
    ASSERT_TRUE(playAndHear(60));

    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(playAndHear(61));
    const auto resumedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count();
    RecordProperty("resumedAfterMs", static_cast<int>(resumedMs));

    EXPECT_NE(a.serverPid(), daemon);
    EXPECT_EQ(a.serverPid(), h.serverPid());
    EXPECT_EQ(a.sessionsOpened(), 2u);
    EXPECT_EQ(h.sessionsOpened(), 2u);
    // Same names and unique IDs, seen by the other program; the held references still work.
    const auto found = h.findByUniqueID(424242);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(h.stringProperty(found->ref, Property::name).value(), "Quorvane Out");
    EXPECT_EQ(a.integerProperty(own.ref, Property::uniqueID).value(), 424242);
    EXPECT_EQ(h.integerProperty(keys.ref, Property::uniqueID).value(), keys.uniqueID);
    EXPECT_TRUE(eventually([&] { return setupChanges.load() > 0; }));
    // Each program logs its reconnection after its session is back, so a note
    // can pass before the later program's line is written.
    EXPECT_TRUE(eventually([&] { return log.contains("the shared MIDI server went away"); }));
    EXPECT_TRUE(eventually([&] { return log.contains("reconnected to the shared MIDI server"); }));

    // Disposed objects stay disposed: the next daemon does not get them back.
    ASSERT_TRUE(a.disposeEndpoint(own.ref));
    EXPECT_FALSE(h.findByUniqueID(424242).ok());
}

// Run by the test below as one of ten programs starting at once: reports the
// daemon's pid on fd 3, then holds its session until fd 4 reaches its end.
TEST(MidiServerLauncherChild, ReportsTheDaemon) {
    const char* port = std::getenv("QV_LAUNCH_CHILD");
    if (!port) GTEST_SKIP() << "run by TenProgramsStartingTogetherStartOneDaemon";
    MidiServerLaunch l;
    l.portName = port;
#ifdef QV_MIDI_SERVER_PROGRAM
    l.programs = {QV_MIDI_SERVER_PROGRAM};
#endif
    l.extraArguments = {"--grace", "0.3", "--driver-root", std::getenv("QV_LAUNCH_ROOT")};
    l.timeout = 10.0;
    auto backend = connectToMidiServer(l);
    const std::string line = std::to_string(backend.ok() ? (*backend)->serverPid() : 0) + "\n";
    ASSERT_EQ(::write(3, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    char byte;
    while (::read(4, &byte, 1) > 0) {
    }
}

TEST_F(MidiServerLauncherTest, TenProgramsStartingTogetherStartOneDaemon) {
    int report[2], hold[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    ::setenv("QV_LAUNCH_CHILD", kPort, 1);
    ::setenv("QV_LAUNCH_ROOT", driverRoot.c_str(), 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], 3);
    posix_spawn_file_actions_adddup2(&actions, hold[0], 4);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<pid_t> children;
    for (int i = 0; i < 10; ++i)
        children.push_back(spawn({self, "--gtest_filter=MidiServerLauncherChild.ReportsTheDaemon"}, &actions));
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("QV_LAUNCH_CHILD");
    ::close(report[1]);
    ::close(hold[0]);

    std::set<long> pids;
    std::string text;
    char buffer[256];
    for (ssize_t n;
         std::count(text.begin(), text.end(), '\n') < 10 && (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        pids.insert(std::stol(text.substr(at, end - at)));
    ::close(hold[1]);  // the children leave
    ::close(report[0]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(pids.size(), 1u) << text;
    const auto daemon = static_cast<pid_t>(*pids.begin());
    EXPECT_GT(daemon, 0);
    EXPECT_TRUE(eventually([&] { return !running(daemon); }));
    EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(MidiServerLauncherTest, SigtermEndsTheDaemonWithZero) {
#ifdef QV_MIDI_SERVER_PROGRAM
    const pid_t daemon =
        spawn({QV_MIDI_SERVER_PROGRAM, "--port", kPort, "--grace", "600", "--driver-root", driverRoot});
    ASSERT_GT(daemon, 0);
    ASSERT_TRUE(eventually([&] { return ports::RemotePort::connect(kPort, 0).ok(); }));
    // A second one finds the name taken and leaves quietly.
    const pid_t rival = spawn({QV_MIDI_SERVER_PROGRAM, "--port", kPort, "--driver-root", driverRoot});
    int status = -1;
    ASSERT_EQ(::waitpid(rival, &status, 0), rival);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    ASSERT_EQ(::kill(daemon, SIGTERM), 0);
    ASSERT_EQ(::waitpid(daemon, &status, 0), daemon);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(socketPath()));
#endif
}

TEST_F(MidiServerLauncherTest, WithoutTheProgramTheInProcessServerIsUsedAndLoggedOnce) {
    MidiServerLaunch l = launch(0.3);
    l.programs = {"/nonexistent/quorvane-midi-server"};
    auto missing = connectToMidiServer(l);
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find("no quorvane-midi-server program found"), std::string::npos);

    // A program that starts but never serves is given up at the deadline.
    l.programs = {"/bin/true"};
    l.timeout = 0.3;
    auto silent = connectToMidiServer(l);
    ASSERT_FALSE(silent.ok());
    EXPECT_NE(silent.error().message.find("did not start in time"), std::string::npos);

    if (MidiSystem::sequencerDevicePresent()) GTEST_SKIP() << "the ALSA sequencer is chosen on this machine";
    // This test program has no daemon beside it nor in a libexec folder.
    LogCapture log;
    MidiSystem::install(nullptr);
    EXPECT_EQ(MidiSystem::sharedKind(), BackendKind::builtin);
    EXPECT_NE(std::dynamic_pointer_cast<MidiServer>(MidiSystem::shared()), nullptr);
    MidiSystem::install(nullptr);
    std::size_t lines = 0;
    for (const auto& line : log.lines())
        if (line.message.find("MIDI back end") != std::string::npos) ++lines;
    EXPECT_EQ(lines, 1u);
    EXPECT_TRUE(log.contains("the built-in server in this process"));
}

}  // namespace
}  // namespace qv::midi
