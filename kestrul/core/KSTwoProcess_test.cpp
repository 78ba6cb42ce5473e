// The helper and the application as two processes on one per-user MIDI
// server: the parent plays the application, a child (this test program run
// again) runs the helper's MIDI engine. They talk through pipes: the child
// reports on fd 3 and leaves when fd 4 reaches its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "kestrul/core/KSDeviceState.h"
#include "kestrul/core/KSMIDIEngine.h"
#include "kestrul/core/KSMessage.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/MidiServerLauncher.h"
#include "platform/midi/SharedMidiBackend.h"
#include "platform/runtime/VirtualTimeLoop.h"

extern char** environ;

namespace qv::kestrul {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test_support::eventually;

constexpr const char* kPort = "qv-test-two-process";

void report(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(3, text.data(), text.size());
}

std::string hex(const midi::PacketListView& list) {
    std::string out;
    char byte[4];
    for (const auto& packet : list)
        for (std::uint8_t b : packet.data) {
            std::snprintf(byte, sizeof byte, out.empty() ? "%02X" : " %02X", b);
            out += byte;
        }
    return out;
}

// The helper's side, run in the child.
TEST(KestrulTwoProcessChild, RunsTheHelpersEngine) {
    const char* port = std::getenv("QV_TWO_PROCESS_PORT");
    if (!port) GTEST_SKIP() << "run by TwoProcesses.*";
    runtime::VirtualTimeLoop time;
    auto backend = midi::SharedMidiBackend::connect(port);
    ASSERT_TRUE(backend.ok()) << backend.error().message;
    auto engine = KSMIDIEngine::create(*backend);
    std::atomic<bool> changed{false};
    engine->setOnDevicesChanged([&] { changed = true; });
    engine->start();
    const auto client = (*backend)->createClient("kestrul in", nullptr).value();
    ASSERT_TRUE((*backend)
                    ->createVirtualDestination(client, "Kestrul In",
                                               [](const midi::PacketListView& l) { report("received " + hex(l)); })
                    .ok());
    report("ready");

    auto keys = KSDeviceState::create("Keys");
    bool connected = false, reported = false;
    for (;;) {
        time.drain();
        if (!connected && changed) {
            for (const auto& source : engine->sources())
                if (source.name == "Keys") {
                    engine->connect(source, keys);
                    connected = true;
                    report("connected");
                }
        }
        if (connected && !reported && engine->pendingMessageCount() > 0) {
            // The helper's own timers hand the row to its device within 1 s.
            double waited = 0;
            while (keys->totalAdded().get() == 0 && waited < 1.0) {
                time.advance(KSMIDIEngine::kDrainInterval);
                waited += KSMIDIEngine::kDrainInterval;
            }
            const auto& rows = keys->pendingBuffer().empty() ? keys->messages().get() : keys->pendingBuffer();
            if (keys->totalAdded().get() == 1 && rows.size() == 1)
                report("row " + typeName(rows[0]) + " " + hexText(rows[0]));
            else
                report("rows " + std::to_string(keys->totalAdded().get()));
            reported = true;
        }
        pollfd p{4, POLLIN, 0};
        if (::poll(&p, 1, 1) == 1) {
            char byte;
            if (::read(4, &byte, 1) <= 0) break;
        }
    }
}

class TwoProcesses : public ::testing::Test {
protected:
    std::string runtimeDir;
    std::shared_ptr<midi::SharedMidiBackend> app;
    pid_t child = -1;
    int reports = -1, hold = -1;
    std::string buffered;
    std::mutex mutex;
    std::vector<midi::Notification> notes;

    void SetUp() override {
#ifndef QV_MIDI_SERVER_PROGRAM
        GTEST_SKIP() << "the daemon program is not built";
#else
        char pattern[] = "/tmp/qv-two-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeDir = pattern;
        fs::create_directories(runtimeDir + "/drivers");
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        midi::MidiServerLaunch launch;
        launch.portName = kPort;
        launch.programs = {QV_MIDI_SERVER_PROGRAM};
        launch.extraArguments = {"--grace", "0.5", "--driver-root", runtimeDir + "/drivers"};
        launch.timeout = 10.0;
        auto connected = midi::connectToMidiServer(launch);
        ASSERT_TRUE(connected.ok()) << connected.error().message;
        app = std::move(connected.value());
#endif
    }
    void TearDown() override {
        if (hold >= 0) ::close(hold);
        if (child > 0) {
            int status = 0;
            ::waitpid(child, &status, 0);
        }
        if (reports >= 0) ::close(reports);
        app.reset();
        if (!runtimeDir.empty()) fs::remove_all(runtimeDir);
    }

    void startHelper() {
        int r[2], h[2];
        ASSERT_EQ(::pipe2(r, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(h, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, r[1], 3);
        posix_spawn_file_actions_adddup2(&actions, h[0], 4);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::setenv("QV_TWO_PROCESS_PORT", kPort, 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=KestrulTwoProcessChild.RunsTheHelpersEngine";
        char* argv[] = {self.data(), filter.data(), nullptr};
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
        ::unsetenv("QV_TWO_PROCESS_PORT");
        posix_spawn_file_actions_destroy(&actions);
        ::close(r[1]);
        ::close(h[0]);
        reports = r[0];
        hold = h[1];
    }
    // The child's next report line; empty when none comes.
    std::string nextReport() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (buffered.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{reports, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1) continue;
            char chunk[256];
            const ssize_t n = ::read(reports, chunk, sizeof chunk);
            if (n <= 0) break;
            buffered.append(chunk, static_cast<std::size_t>(n));
        }
        const auto end = buffered.find('\n');
        if (end == std::string::npos) return {};
        std::string line = buffered.substr(0, end);
        buffered.erase(0, end + 1);
        return line;
    }
    std::optional<midi::EndpointRef> destinationNamed(const std::string& name) {
        for (auto ref : app->destinations())
            if (app->stringProperty(ref, midi::Property::name).valueOr("") == name) return ref;
        return std::nullopt;
    }
};

TEST_F(TwoProcesses, TheHelperSeesTheApplicationsSourceAndTheApplicationHearsTheHelperGo) {
    const auto client = app->createClient("Quorvane", [&](const midi::Notification& n) {
                               std::lock_guard lock(mutex);
                               notes.push_back(n);
                           }).value();
    startHelper();
    ASSERT_EQ(nextReport(), "ready");

    const auto keys = app->createVirtualSource(client, "Keys").value();
    ASSERT_EQ(nextReport(), "connected");
    midi::PacketListBuilder noteOn;
    noteOn.add(0, Bytes{0x90, 0x3C, 0x64});
    ASSERT_TRUE(app->received(keys.ref, noteOn.view()).ok());
    EXPECT_EQ(nextReport(), "row Note On 90 3C 64");

    // What the application sends to the helper's virtual destination arrives there.
    const auto helperIn = destinationNamed("Kestrul In");
    ASSERT_TRUE(helperIn.has_value());
    const auto out = app->createOutputPort(client, "out").value();
    midi::PacketListBuilder clock;
    clock.add(0, Bytes{0xF8});
    ASSERT_TRUE(app->send(out, *helperIn, clock.view()).ok());
    EXPECT_EQ(nextReport(), "received F8");

    // The helper dies: the application is told its endpoints went away.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    child = -1;
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return std::any_of(notes.begin(), notes.end(), [&](const midi::Notification& n) {
            return n.messageID == 3 && n.object == *helperIn && n.kind == midi::EndpointKind::destination;
        });
    }));
    EXPECT_FALSE(destinationNamed("Kestrul In").has_value());
    EXPECT_EQ(app->sources(), std::vector<midi::EndpointRef>{keys.ref});
}

}  // namespace
}  // namespace qv::kestrul
