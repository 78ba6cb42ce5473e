// A system map over the built-in MIDI server, for tests: device endpoints by
// name, a gateway whose listener road a test feeds through a fake
// interceptor that records taps, logs in a temporary folder, virtual time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/systemmap/SystemMapLog.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/MidiServer.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::testing {

using Batch = std::vector<MessagePtr>;

// Stands in for the destination interceptor: records taps, and lets the test
// hand batches to the gateway's listener road.
class RecordingInterceptor final : public MIDIGatewayInterceptor {
public:
    void setOnMessages(BatchHandler handler) override { onMessages = std::move(handler); }
    void start() override {}
    void stop() override {}
    void tapDestination(const MIDIDestinationInfo& d) override {
        if (tapped.insert(d.endpointRef).second) taps.push_back(d.displayName);
    }
    void untapDestination(const MIDIDestinationInfo& d) override {
        if (tapped.erase(d.endpointRef)) untaps.push_back(d.displayName);
    }
    bool isAvailable() const override { return true; }

    BatchHandler onMessages;
    std::set<std::uint32_t> tapped;
    std::vector<std::string> taps, untaps;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a log, each without its "[seconds] " prefix.
inline std::vector<std::string> logLines(const std::string& path) {
    SystemMapLog::flush();
    std::istringstream in(readFile(path));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        const auto end = line.find("] ");
        out.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return out;
}

inline bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The built-in MIDI server with a manager and virtual ports, logs in a
// temporary folder and virtual time: what the system map's and the activity
// monitor's fixtures stand on.
class BuiltInServerFixture : public ::testing::Test {
protected:
    // With `portsOnMainLoop` the virtual ports do their main-thread work on
    // the (virtual) main run loop, else on a loop of their own.
    BuiltInServerFixture(const char* tempPrefix, bool portsOnMainLoop)
        : dir(makeTempDir(tempPrefix)), ports(makePorts(portsOnMainLoop)) {}
    ~BuiltInServerFixture() override {
        RenderGate::isMainWindowOccluded = false;
        SystemMapLog::flush();
        std::filesystem::remove_all(dir);
    }

    static MessagePtr note(const std::string& from, std::uint8_t status = 0x90, std::uint8_t d1 = 0x3C,
                           std::uint8_t d2 = 0x64) {
        return VoiceMessage::create(1, status, d1, d2, EndpointName(from));
    }

    runtime::VirtualTimeLoop time;
    std::string dir;
    DiagnosticLog diag{std::nullopt};
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    std::shared_ptr<MIDIManager> manager = MIDIManager::create(server, &diag);
    std::shared_ptr<VirtualPortManager> ports;

private:
    static std::string makeTempDir(const char* prefix) {
        std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
        return ::mkdtemp(pattern.data()) ? pattern : "";
    }
    std::shared_ptr<VirtualPortManager> makePorts(bool onMainLoop) {
        VirtualPortManager::Services s;
        s.backend = server;
        s.standardDefaults = std::make_shared<Defaults>(dir, "standard.json");
        s.sharedSuite = [d = s.standardDefaults] { return d; };
        s.postSettingsChanged = [] {};
        s.mainLoop = onMainLoop ? runtime::RunLoop::main() : runtime::RunLoop::create();
        s.diagnosticLog = &diag;
        return VirtualPortManager::create(std::move(s));
    }
};

class SystemMapFixture : public BuiltInServerFixture {
protected:
    SystemMapFixture() : BuiltInServerFixture("qv-systemmap", false) {
        paths.loop = dir + "/loop.log";
        paths.radar = dir + "/radar.log";
    }
    ~SystemMapFixture() override {
        if (state) state->stopSession();
        gateway->stop();
    }

    MIDISourceInfo addSource(const std::string& name) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        MIDISourceInfo s;
        s.displayName = name;
        s.endpointRef = server->addDeviceEndpoint(midi::EndpointKind::source, info).value();
        return s;
    }
    MIDIDestinationInfo addDestination(const std::string& name) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        MIDIDestinationInfo d;
        d.displayName = name;
        d.endpointRef = server->addDeviceEndpoint(midi::EndpointKind::destination, info).value();
        return d;
    }
    // Scans, starts the gateway and makes the state (not yet started).
    void makeState() {
        manager->setUp();
        manager->rescan();
        gateway->start(manager->clientRef().get());
        state = SystemMapState::create(manager, ports, gateway, paths);
    }
    void startState() {
        makeState();
        state->startSession();
    }
    std::vector<std::string> loopLog() const { return logLines(paths.loop); }
    std::vector<std::string> radarLog() const { return logLines(paths.radar); }
    // Loop-log lines written from now on.
    void markLog() { mark = loopLog().size(); }
    std::vector<std::string> newLoopLines() const {
        auto all = loopLog();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())), all.end()};
    }
    void advanceMillis(double ms) { time.clock().advanceSeconds(ms / 1000.0); }

    static Batch repeat(const MessagePtr& m, int n) { return Batch(static_cast<std::size_t>(n), m); }

    SystemMapLogPaths paths;
    std::shared_ptr<RecordingInterceptor> interceptor;
    std::shared_ptr<MIDIGateway> gateway = MIDIGateway::create({server,
                                                                [this] {
                                                                    interceptor =
                                                                        std::make_shared<RecordingInterceptor>();
                                                                    return interceptor;
                                                                },
                                                                &diag});
    std::shared_ptr<SystemMapState> state;
    std::size_t mark = 0;
};

}  // namespace qv::testing
