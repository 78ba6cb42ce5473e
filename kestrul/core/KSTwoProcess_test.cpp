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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "Quorvane/midi/QVRelayClient.h"
#include "kestrul/core/KSDeviceState.h"
#include "kestrul/core/KSMIDIEngine.h"
#include "kestrul/core/KSMessage.h"
#include "platform/base/testing/Eventually.h"
#include "platform/midi/MidiServerControl.h"
#include "platform/midi/MidiServerLauncher.h"
#include "platform/midi/MidiSystem.h"
#include "platform/midi/SharedMidiBackend.h"
#include "platform/ports/RemotePort.h"
#include "platform/runtime/VirtualTimeLoop.h"

extern char** environ;

namespace qv::kestrul {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test_support::eventually;

// The parent starts or joins the server under this name and hands the same name to the child in
// QV_TWO_PROCESS_PORT, so both ends meet on one server.
constexpr const char* kPort = "qv-test-two-process";

// The newline goes out in the same write as the text. Short pipe writes are atomic, so a report
// made in a MIDI callback cannot land in the middle of one made by the main loop.
void report(const std::string& line) {
    const std::string text = line + "\n";
    (void)!::write(3, text.data(), text.size());
}

// Joins the bytes of all packets into one string and drops the packet borders: packets 90 3C 64
// and F8 give "90 3C 64 F8". The buffer has room for a space, two digits and the terminator.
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
    // An ordinary run of the test program has no such variable and must stop here, since
    // descriptors 3 and 4 are the parent's pipes only in a spawned child.
    const char* port = std::getenv("QV_TWO_PROCESS_PORT");
    if (!port) GTEST_SKIP() << "run by TwoProcesses.*";
    runtime::VirtualTimeLoop time;
    auto backend = midi::SharedMidiBackend::connect(port);
    ASSERT_TRUE(backend.ok()) << backend.error().message;
    auto engine = KSMIDIEngine::create(*backend);
    std::atomic<bool> changed{false};
    // Set before start() so that a change announced while the engine starts is not missed. The
    // callback just raises a flag; the loop below does the connecting.
    engine->setOnDevicesChanged([&] { changed = true; });
    engine->start();
    const auto client = (*backend)->createClient("kestrul in", nullptr).value();
    ASSERT_TRUE((*backend)
                    ->createVirtualDestination(client, "Kestrul In",
                                               [](const midi::PacketListView& l) { report("received " + hex(l)); })
                    .ok());
    const auto out = (*backend)->createOutputPort(client, "out").value();
    std::string commands;
    // Sent only once the virtual destination and the output port exist, because the parent looks
    // up "Kestrul In" and sends commands on the strength of this line.
    report("ready");

    auto keys = KSDeviceState::create("Keys");
    bool connected = false, reported = false;
    for (;;) {
        time.drain();
        // The flag is not lowered again: after the first change every round searches the sources
        // until "Keys" turns up, so a change caused by some other endpoint does no harm.
        if (!connected && changed) {
            for (const auto& source : engine->sources())
                if (source.name == "Keys") {
                    engine->connect(source, keys);
                    connected = true;
                    report("connected");
                }
        }
        // The message arrives in real time, but the engine's timers run on virtual time. So the
        // loop first waits for the engine to hold a message, then moves the clock one drain
        // interval at a time until the device has counted it or a virtual second has passed.
        if (connected && !reported && engine->pendingMessageCount() > 0) {
            // The helper's own timers hand the row to its device within 1 s.
            double waited = 0;
            while (keys->totalAdded().get() == 0 && waited < 1.0) {
                time.advance(KSMIDIEngine::kDrainInterval);
                waited += KSMIDIEngine::kDrainInterval;
            }
            // The row may still sit in the device's pending buffer or may already have moved on to
            // its messages, so whichever holds it is read. Anything but exactly one row is
            // reported as a count, which fails the parent's comparison.
            const auto& rows = keys->pendingBuffer().empty() ? keys->messages().get() : keys->pendingBuffer();
            if (keys->totalAdded().get() == 1 && rows.size() == 1)
                report("row " + typeName(rows[0]) + " " + hexText(rows[0]));
            else
                report("rows " + std::to_string(keys->totalAdded().get()));
            reported = true;
        }
        // Commands: "send XX XX ..." sends those bytes to "Synth A".
        pollfd p{4, POLLIN, 0};
        // The wait of one millisecond also paces the loop, which otherwise has nothing to block
        // on.
        if (::poll(&p, 1, 1) == 1) {
            char chunk[256];
            const ssize_t n = ::read(4, chunk, sizeof chunk);
            // A read of 0 bytes means the parent closed its end of the pipe. That is the normal
            // way out of the loop.
            if (n <= 0) break;
            commands.append(chunk, static_cast<std::size_t>(n));
        }
        // A read may end inside a command or bring several at once. Complete lines are taken off
        // the front and an unfinished one stays in the buffer for the next round.
        for (std::size_t end; (end = commands.find('\n')) != std::string::npos;) {
            const std::string line = commands.substr(0, end);
            commands.erase(0, end + 1);
            if (line.rfind("send ", 0) != 0) continue;
            Bytes bytes;
            // Each byte takes two digits and a space. In "send 90 3C 64", 13 characters long, the
            // pairs start at 5, 8 and 11; the next start, 14, is past the end.
            for (std::size_t at = 5; at + 2 <= line.size(); at += 3)
                bytes.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
            midi::PacketListBuilder list;
            list.add(0, bytes);
            bool sent = false;
            for (auto ref : (*backend)->destinations())
                if ((*backend)->stringProperty(ref, midi::Property::name).valueOr("") == "Synth A")
                    sent = (*backend)->send(out, ref, list.view()).ok();
            // Every send command gets exactly one answer, so the parent can wait for it before
            // going on. A missing "Synth A" also counts as "not sent".
            report(sent ? "sent" : "not sent");
        }
    }
}

// The parent's side. SetUp brings up the server connection, the test body creates the
// application's endpoints and calls startHelper() when it needs the child, and the two then take
// turns: the parent acts, then waits in nextReport() for the line that proves the effect.
class TwoProcesses : public ::testing::Test {
protected:
    std::string runtimeDir;
    std::shared_ptr<midi::SharedMidiBackend> app;
    // Above zero while there is a child that TearDown must wait for. A test that reaps the child
    // itself sets this back to -1.
    pid_t child = -1;
    // The parent's ends of the two pipes: reports is read for the child's lines, hold carries
    // commands and keeps the child alive for as long as it is open.
    int reports = -1, hold = -1;
    std::string buffered;
    // Guards notes, which the notification callback fills while the test body searches it.
    std::mutex mutex;
    std::vector<midi::Notification> notes;

    void SetUp() override {
#if !defined(QV_MIDI_SERVER_PROGRAM) || !defined(QV_DRIVER_BUNDLE_DIR)
        GTEST_SKIP() << "the daemon program or the driver is not built";
#else
        char pattern[] = "/tmp/qv-two-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        runtimeDir = pattern;
        // The daemon hosts the relay driver, as an installed one does.
        const fs::path bundle = fs::path(runtimeDir) / "drivers" / "MIDI Drivers" / "QVDriver.plugin";
        // The bundle has to lie in "MIDI Drivers" below the very folder that is passed as
        // --driver-root further down; change one and the other must follow.
        fs::create_directories(bundle);
        fs::copy_file(fs::path(QV_DRIVER_BUNDLE_DIR) / "manifest.json", bundle / "manifest.json");
        fs::copy_file(fs::path(QV_DRIVER_BUNDLE_DIR) / "QVDriver.so", bundle / "QVDriver.so");
#endif
#ifndef QV_MIDI_SERVER_PROGRAM
        GTEST_SKIP() << "the daemon program is not built";
#else
        ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
        // XDG_RUNTIME_DIR already points at the temporary folder by now, and the helper spawned
        // later inherits it, so parent and child look for the server in the same private place.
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
        // Closing hold comes first: it ends the child's command loop, and without it the wait
        // below would not return for a living child. The connection is then dropped before its
        // runtime folder is deleted.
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
        // Close-on-exec keeps the original descriptors out of the child, which gets just the
        // copies at 3 and 4. If it inherited the write end of its own command pipe, it would never
        // see that pipe end.
        ASSERT_EQ(::pipe2(r, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(h, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, r[1], 3);
        posix_spawn_file_actions_adddup2(&actions, h[0], 4);
        // The child is a test program too and prints its progress; this keeps that output out of
        // the parent's.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::setenv("QV_TWO_PROCESS_PORT", kPort, 1);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        // Limits the child to the helper's test. Without the filter it would run the two-process
        // tests again and spawn children of its own.
        std::string filter = "--gtest_filter=KestrulTwoProcessChild.RunsTheHelpersEngine";
        char* argv[] = {self.data(), filter.data(), nullptr};
        // The child's environment is copied from environ at this call, so the port variable must
        // be set before it. It is unset right after, so the helper's test still skips when this
        // process reaches it.
        ASSERT_EQ(::posix_spawn(&child, self.c_str(), &actions, nullptr, argv, environ), 0);
        ::unsetenv("QV_TWO_PROCESS_PORT");
        posix_spawn_file_actions_destroy(&actions);
        ::close(r[1]);
        ::close(h[0]);
        // The parent has closed its copies of the child's ends. That way a dead child shows up as
        // end of file in nextReport() instead of costing the full timeout.
        reports = r[0];
        hold = h[1];
    }
    // The child's next report line; empty when none comes.
    std::string nextReport() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Lines left over from an earlier read are served before the pipe is touched. Otherwise it
        // polls in steps of 100 ms for up to 20 s, and stops early when the child has closed its
        // end.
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
    void command(const std::string& line) {
        const std::string text = line + "\n";
        // A short write counts as a failure, since the child acts only on complete lines.
        ASSERT_EQ(::write(hold, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::optional<midi::EndpointRef> destinationNamed(const std::string& name) {
        for (auto ref : app->destinations())
            if (app->stringProperty(ref, midi::Property::name).valueOr("") == name) return ref;
        return std::nullopt;
    }
};

TEST_F(TwoProcesses, TheHelperSeesTheApplicationsSourceAndTheApplicationHearsTheHelperGo) {
    const auto client = app->createClient("Quorvane",
                                          [&](const midi::Notification& n) {
                                              std::lock_guard lock(mutex);
                                              notes.push_back(n);
                                          })
                            .value();
    // The client and its callback exist before the helper starts, so no notification about the
    // helper's endpoints can come too early to be noted.
    startHelper();
    ASSERT_EQ(nextReport(), "ready");

    // Created only after "ready", so the helper cannot find the source at its start and has to
    // learn of it from the change callback.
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
    // Reaping the child here and clearing its id stops TearDown from waiting a second time for a
    // process that is gone.
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    child = -1;
    // The notice of the removal arrives some time after the death, so the list is searched
    // repeatedly, taking the lock anew for each look.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return std::any_of(notes.begin(), notes.end(), [&](const midi::Notification& n) {
            return n.messageID == 3 && n.object == *helperIn && n.kind == midi::EndpointKind::destination;
        });
    }));
    EXPECT_FALSE(destinationNamed("Kestrul In").has_value());
    // The application's own source must survive the clean-up of the helper's endpoints.
    EXPECT_EQ(app->sources(), std::vector<midi::EndpointRef>{keys.ref});
}

// The monitor road across processes: the driver the daemon hosts relays what
// the helper sends to a destination to the application's relay client.
TEST_F(TwoProcesses, TheApplicationsRelayClientHearsWhatTheHelperSendsToADestination) {
    // A control connection adds the endpoint on the device side, so "Synth A" belongs to neither
    // the application nor the helper.
    auto device = midi::MidiServerControl::connect(kPort);
    ASSERT_TRUE(device.ok());
    midi::MidiServer::DeviceEndpoint synth;
    synth.name = "Synth A";
    synth.uniqueID = -20517;
    const auto synthRef = (*device)->addDeviceEndpoint(midi::EndpointKind::destination, synth).value();
    // The driver's port can be reached only once the daemon has loaded the driver, so this wait
    // comes before the relay client is opened.
    ASSERT_TRUE(eventually([] { return ports::RemotePort::connect(kQVRelayDriverPortName, 0).ok(); }))
        << "the daemon hosts no relay driver";

    // QVRelayClientOpen takes no backend, so the application's connection is installed for the
    // whole process first. It is taken out again only after the relay client has been closed.
    midi::MidiSystem::install(app, midi::BackendKind::shared);
    QVRelayClient* relay = nullptr;
    ASSERT_EQ(QVRelayClientOpen(&relay), kQVRelayNoErr);
    std::mutex heardMutex;
    std::vector<std::string> heard;
    QVRelayChannel* channel = nullptr;
    ASSERT_EQ(QVRelayChannelCreate(
                  relay,
                  [&](const midi::PacketListView& l, void*) {
                      std::lock_guard lock(heardMutex);
                      heard.push_back(hex(l));
                  },
                  &channel),
              kQVRelayNoErr);
    ASSERT_EQ(QVRelayChannelTap(channel, nullptr, synthRef), kQVRelayNoErr);

    startHelper();
    ASSERT_EQ(nextReport(), "ready");
    auto heardBytes = [&](const std::string& bytes) {
        // Looks for the bytes anywhere in what was heard, so late or repeated FE probes do not
        // disturb the search for the note.
        std::lock_guard lock(heardMutex);
        return std::find(heard.begin(), heard.end(), bytes) != heard.end();
    };
    // The driver hears of the tap asynchronously: probe with active sensing until one comes back.
    bool relayed = false;
    for (int attempt = 0; attempt < 20 && !relayed; ++attempt) {
        command("send FE");
        // Waiting for "sent" separates a failed send, which ends the test, from a tap that is not
        // active yet, which merely costs another attempt of up to one second.
        ASSERT_EQ(nextReport(), "sent");
        relayed = eventually([&] { return heardBytes("FE"); }, 1.0);
    }
    ASSERT_TRUE(relayed);
    command("send 90 3C 64");
    ASSERT_EQ(nextReport(), "sent");
    EXPECT_TRUE(eventually([&] { return heardBytes("90 3C 64"); }));
    // The destination itself still gets the traffic.
    EXPECT_FALSE((*device)->takeDelivered(synthRef).empty());

    EXPECT_EQ(QVRelayClientClose(relay), kQVRelayNoErr);
    midi::MidiSystem::install(nullptr);
}

}  // namespace
}  // namespace qv::kestrul
