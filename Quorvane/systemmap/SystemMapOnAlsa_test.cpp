// The loop detector on the ALSA sequencer, in the rig (tools/alsa-tests.sh).
// A loop made with aconnect: "VirMIDI 0-0" feeds "Midi Through", which feeds
// "VirMIDI 0-0" back, and what reaches the virmidi port comes out of its raw
// device, where the test writes it in again, as a MIDI cable from an
// interface's Out to its In would. The system map hears the destinations
// through the senders subscribed to them and must confirm the loop as it
// does on the built-in server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/midi/testing/AlsaMidiSession.h"
#include "Quorvane/systemmap/LoopDiagnostic.h"
#include "Quorvane/systemmap/RunningApplications.h"
#include "Quorvane/systemmap/testing/SystemMapFixture.h"
#include "platform/midi/AlsaMidiBackend.h"
#include "platform/midi/PacketList.h"
#include "platform/midi/testing/AlsaRig.h"

namespace qv {
namespace {

using midi::testing::runProgram;
using qv::test_support::eventually;
using testing::contains;

// The virmidi card's first raw device, both ways: what is sent to its port
// is read here, what is written here comes out of its port.
class RawDevice {
public:
    explicit RawDevice(const char* path) : fd_(::open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC)) {
        // The device keeps what its port is sent only once it has been read.
        std::vector<std::uint8_t> ignored;
        read(ignored);
    }
    ~RawDevice() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawDevice(const RawDevice&) = delete;
    RawDevice& operator=(const RawDevice&) = delete;
    bool isOpen() const { return fd_ >= 0; }
    bool write(const std::vector<std::uint8_t>& bytes) const {
        return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // What has arrived so far, added to `into`.
    void read(std::vector<std::uint8_t>& into) const {
        std::uint8_t buffer[1024];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return;
            into.insert(into.end(), buffer, buffer + n);
        }
    }

private:
    int fd_ = -1;
};

// "client:port" of the first port of that name, as `aconnect -l` lists
// them; empty when there is none.
std::string alsaAddress(const std::filesystem::path& scratch, const std::string& port) {
    const auto [code, text] = runProgram({"aconnect", "-l"}, scratch);
    if (code != 0) return {};
    std::istringstream lines(text);
    std::string line, number;
    while (std::getline(lines, line)) {
        if (line.starts_with("client ")) {
            number = line.substr(7, line.find(':') - 7);
        } else if (!number.empty()) {
            const auto open = line.find('\''), close = line.rfind('\'');
            if (open == std::string::npos || close <= open) continue;
            std::string name = line.substr(open + 1, close - open - 1);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            if (name != port) continue;
            std::string index = line.substr(0, open);
            index.erase(std::remove(index.begin(), index.end(), ' '), index.end());
            if (!index.empty() && std::isdigit(static_cast<unsigned char>(index[0]))) return number + ":" + index;
        }
    }
    return {};
}

// Note-ons in what a raw device gave, running status and all.
int notesIn(const std::vector<std::uint8_t>& bytes) {
    return static_cast<int>(std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) / 2;
}

class SystemMapOnAlsa : public ::testing::Test {
protected:
    void SetUp() override {
        QV_REQUIRE_ALSA_RIG();
        qv::testing::AlsaMidiSession session;
        const auto failure = session.open(dir.path().string(), diag);
        ASSERT_EQ(failure, "");
        backend = session.backend;
        manager = session.manager;
        ports = session.ports;
        paths.loop = (dir / "loop.log").string();
        paths.radar = (dir / "radar.log").string();
    }
    void TearDown() override {
        if (state) state->stopSession();
        if (gateway) gateway->stop();
        for (const auto& [from, to] : connected) (void)runProgram({"aconnect", "-d", from, to}, dir / "c.txt");
        SystemMapLog::flush();
    }
    void aconnect(const std::string& from, const std::string& to) {
        auto [code, text] = runProgram({"aconnect", from, to}, dir / "c.txt");
        ASSERT_EQ(code, 0) << text;
        connected.emplace_back(from, to);
    }
    void advanceTo(double seconds) {
        time.advance(seconds - static_cast<double>(time.clock().hostTime() - start) / 1e9);
    }

    midi::testing::ScratchDir dir;
    runtime::VirtualTimeLoop time;
    DiagnosticLog diag{std::nullopt};
    std::shared_ptr<midi::MidiBackend> backend;
    std::shared_ptr<MIDIManager> manager;
    std::shared_ptr<VirtualPortManager> ports;
    SystemMapLogPaths paths;
    std::shared_ptr<MIDIGateway> gateway;
    std::shared_ptr<SystemMapState> state;
    clock::HostTime start = 0;
    std::vector<std::pair<std::string, std::string>> connected;
};

TEST_F(SystemMapOnAlsa, ALoopThroughDestinationsMadeWithAconnectIsConfirmedAndDiagnosed) {
    RawDevice cable("/dev/snd/midiC0D0");
    ASSERT_TRUE(cable.isOpen()) << std::strerror(errno);
    // Half the loop before the session, so listening finds that sender by
    // asking; the other half while it runs, followed through the announcements.
    aconnect("Virtual Raw MIDI 0-0:0", "Midi Through:0");

    manager->setUp();
    manager->rescan();
    // The gateway's own interceptor: on ALSA it hears destinations itself.
    gateway = MIDIGateway::create({backend, nullptr, &diag});
    start = time.clock().hostTime();
    gateway->start(manager->clientRef().get());
    auto* listener = dynamic_cast<MIDIInterceptor*>(gateway->interceptor());
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(listener->isAvailable());
    state = SystemMapState::create(manager, ports, gateway, paths);
    state->startSession();
    ASSERT_FALSE(listener->activeEndpoints().empty());
    aconnect("Midi Through:0", "Virtual Raw MIDI 0-0:0");
    // Until a probe is heard reaching both destinations, the second one only
    // once the new subscription has been followed.
    std::vector<std::uint8_t> probe;
    ASSERT_TRUE(eventually([&] {
        const auto before = listener->pendingMessageCount();
        if (!cable.write({0x90, 0x01, 0x01})) return false;
        const bool both = eventually([&] { return listener->pendingMessageCount() >= before + 2; }, 1.0);
        cable.read(probe);
        return both;
    }));

    // Ten copies of a note go round once; both roads must have all of them
    // (each is seen leaving both ports and reaching both) before time moves.
    std::vector<std::uint8_t> back;
    auto goRound = [&](const std::vector<std::uint8_t>& bytes) {
        const auto sourceBefore = gateway->portInputStream()->pendingMessageCount();
        const auto destBefore = listener->pendingMessageCount();
        back.clear();
        ASSERT_TRUE(cable.write(bytes));
        ASSERT_TRUE(eventually([&] {
            cable.read(back);
            return notesIn(back) >= 10 && gateway->portInputStream()->pendingMessageCount() >= sourceBefore + 20 &&
                   listener->pendingMessageCount() >= destBefore + 20;
        })) << "came back: "
            << notesIn(back) << " notes; sources " << gateway->portInputStream()->pendingMessageCount() - sourceBefore
            << ", destinations " << listener->pendingMessageCount() - destBefore;
    };
    std::vector<std::uint8_t> burst;
    for (int i = 0; i < 10; ++i) burst.insert(burst.end(), {0x90, 0x3C, 0x64});
    // Each round just before a pass of the source drain, which flushes the
    // listener within it; the watch alone drains a tenth of a second apart.
    const double pass = gateway->portInputStream()->drainInterval();
    advanceTo(2.1 * pass);
    goRound(burst);
    advanceTo(3 * pass);
    EXPECT_TRUE(state->detectedLoops().empty());
    goRound(std::vector<std::uint8_t>(back));  // what came back goes in again
    advanceTo(4 * pass);

    ASSERT_EQ(state->detectedLoops().size(), 1u) << "routes seen: " << state->workRoutes().size();
    const auto& loop = state->detectedLoops().front();
    const std::set<std::string> names{"VirMIDI 0-0", "Midi Through Port-0"};
    ASSERT_EQ(loop.endpoints.size(), 2u);
    EXPECT_TRUE(names.contains(loop.endpoints[0])) << loop.endpoints[0];
    EXPECT_TRUE(names.contains(loop.endpoints[1])) << loop.endpoints[1];
    const auto lines = testing::logLines(paths.loop);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("[LOOP] *** CONFIRMED (fast): "); }));
    EXPECT_FALSE(gateway->mutedEndpoints().empty());

    // The diagnosis names the loop's two ends as this machine lists them.
    const auto diagnosis = LoopDiagnostic::diagnose(loop, *manager, RunningApplications::system());
    EXPECT_EQ(diagnosis.sourceEndpoint.name, loop.endpoints[0]);
    EXPECT_EQ(diagnosis.destEndpoint.name, loop.endpoints[1]);
    EXPECT_GE(diagnosis.steps.size(), 2u);
}

// A studio of this program passes its MIDI In on "Virtual Input 1" straight to
// its MIDI Out on "Virtual Output 1", and aconnect brings Output 1 back into
// Input 1: one note goes round at the sequencer's full speed. Watching both
// ports, the detector confirms the loop and mutes it within a second.
TEST_F(SystemMapOnAlsa, AZeroDelayLoopThroughTheOwnPortsIsConfirmedAndMutedWithinASecond) {
    manager->setUp();
    ports->setClientRef(manager->clientRef().get());
    const auto input = ports->createInput("Virtual Input 1");
    const auto output = ports->createOutput("Virtual Output 1");
    ASSERT_NE(input->endpointRef(), 0u);
    ASSERT_NE(output->endpointRef(), 0u);
    std::atomic<bool> running{true};
    const UUID studio = UUID::random();
    input->addChainCallback(studio, [&](const std::uint8_t* data, std::int64_t size, clock::HostTime, bool) {
        if (!running) return;
        midi::PacketListBuilder list;
        if (list.add(0, std::span<const std::uint8_t>(data, static_cast<std::size_t>(size))))
            (void)backend->received(output->endpointRef(), list.view());
    });
    struct Stop {
        std::atomic<bool>& running;
        const VirtualPortManager::InputPtr& input;
        const UUID& studio;
        ~Stop() {
            running = false;
            input->removeChainCallback(studio);
        }
    } stop{running, input, studio};
    manager->rescan();

    gateway = MIDIGateway::create({backend, nullptr, &diag});
    start = time.clock().hostTime();
    gateway->start(manager->clientRef().get());
    auto* listener = dynamic_cast<MIDIInterceptor*>(gateway->interceptor());
    ASSERT_NE(listener, nullptr);
    state = SystemMapState::create(manager, ports, gateway, paths);
    state->startSession();
    // What the tab's runtime does for a watched own input while the radar
    // runs: heard from the input itself, not as another program's destination.
    for (const auto& destination : manager->destinations())
        if (destination.endpointRef == input->endpointRef()) listener->untapDestination(destination);
    listener->tapOwnInput(input);
    ASSERT_EQ(listener->ownInputEndpoints().size(), 1u);

    std::string from, to;
    ASSERT_TRUE(eventually([&] {
        from = alsaAddress(dir / "l.txt", "Virtual Output 1");
        to = alsaAddress(dir / "l.txt", "Virtual Input 1");
        return !from.empty() && !to.empty();
    })) << runProgram({"aconnect", "-l"}, dir / "l.txt").second;
    aconnect(from, to);

    // One note out of Output 1 starts it.
    midi::PacketListBuilder note;
    ASSERT_TRUE(note.add(0, std::vector<std::uint8_t>{0x90, 0x3C, 0x64}));
    ASSERT_TRUE(backend->received(output->endpointRef(), note.view()).ok());

    auto* stream = gateway->portInputStream();
    double elapsed = 0;
    while (state->detectedLoops().empty() && elapsed < 1.0) {
        const auto sources = stream->pendingMessageCount(), listened = listener->pendingMessageCount();
        ASSERT_TRUE(eventually([&] {
            return stream->pendingMessageCount() >= sources + 200 && listener->pendingMessageCount() >= listened + 200;
        })) << "the loop stopped going round: sources "
            << stream->pendingMessageCount() << ", listened " << listener->pendingMessageCount();
        elapsed += PortInputStream::kDrainInterval;
        advanceTo(elapsed);
    }
    ASSERT_EQ(state->detectedLoops().size(), 1u) << "no loop confirmed within " << elapsed << " s";
    EXPECT_EQ(state->detectedLoops()[0].endpoints, (std::vector<std::string>{"Virtual Output 1", "Virtual Input 1"}));
    EXPECT_EQ(gateway->mutedEndpoints(), (MIDIGateway::NameSet{"Virtual Output 1", "Virtual Input 1"}));
    EXPECT_FALSE(stream->connectedEndpoints().contains(output->endpointRef()));
    EXPECT_TRUE(listener->ownInputEndpoints().empty());
}

}  // namespace
}  // namespace qv
