// An activity tab over the built-in MIDI server, for tests: device endpoints
// by name, runtimes whose gateway uses that server and a recording stand-in
// for the destination interceptor, logs in a temporary folder, virtual time.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/systemmap/SystemMapLog.h"
#include "Quorvane/systemmap/testing/SystemMapFixture.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/MidiServer.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::testing {

// Sets up an activity tab whose runtime talks to the in-process MIDI server, and tears it down
// again. The constructor installs the runtime settings before it creates the state. A test then
// adds endpoints, calls start, and pushes batches in with feed and display refreshes with tick, so
// nothing depends on real devices or real time. The settings are static and shared between tests,
// which is why the destructor puts them back to defaults after stopping the runtime and dropping
// the state.
class ActivityFixture : public BuiltInServerFixture {
protected:
    ActivityFixture() : BuiltInServerFixture("qv-activity", true) {
        ActivityTabRuntime::Settings settings;
        settings.gateway.backend = server;
        // Captures this, so the factory must not be called once the fixture is gone. A repeated
        // call replaces interceptor, which thus holds the latest one, while interceptorsMade
        // counts the calls.
        settings.gateway.interceptorFactory = [this] {
            ++interceptorsMade;
            interceptor = std::make_shared<RecordingInterceptor>();
            return interceptor;
        };
        settings.gateway.log = &diag;
        settings.radarLogs = {dir + "/loop.log", dir + "/radar.log"};
        ActivityTabRuntime::setSettings(std::move(settings));
        manager->setUp();
        state = ActivityTabState::create(1000);
    }
    ~ActivityFixture() override {
        if (state && state->hasRuntime()) state->runtime().stop();
        state.reset();
        // Drops the factory that captures this and the pointer to diag before either dangles.
        ActivityTabRuntime::setSettings({});
    }

    // A device endpoint; the manager's lists are scanned again.
    MIDISourceInfo addSource(const std::string& name) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        const auto ref = server->addDeviceEndpoint(midi::EndpointKind::source, info).value();
        manager->rescan();
        // Matches by reference rather than name, so two endpoints with the same name stay
        // distinct. If the rescan does not list the endpoint, the caller gets a
        // default-constructed info.
        for (const auto& s : manager->sources()) {
            if (s.endpointRef == ref) return s;
        }
        return {};
    }
    MIDIDestinationInfo addDestination(const std::string& name) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        const auto ref = server->addDeviceEndpoint(midi::EndpointKind::destination, info).value();
        manager->rescan();
        for (const auto& d : manager->destinations()) {
            if (d.endpointRef == ref) return d;
        }
        return {};
    }

    ActivityTabRuntime& runtime() { return state->runtime(); }
    // Started without a radar session unless the test wants one.
    void start(bool radar = false) {
        runtime().setWantsRadar(radar);
        runtime().start(manager, ports);
    }
    void tick() { runtime().refreshDisplay(*manager, false); }
    void feed(const std::vector<MessagePtr>& batch) { runtime().handleIncomingBatch(batch, *manager); }

    static std::vector<MessagePtr> notes(const std::string& from, std::size_t n, std::uint8_t status = 0x90) {
        std::vector<MessagePtr> out;
        // Note numbers wrap to stay within 7 bits: with n = 130 the last two messages are notes 0
        // and 1 again.
        for (std::size_t i = 0; i < n; ++i) out.push_back(note(from, status, static_cast<std::uint8_t>(i % 128), 100));
        return out;
    }

    std::shared_ptr<RecordingInterceptor> interceptor;
    int interceptorsMade = 0;
    std::shared_ptr<ActivityTabState> state;
};

}  // namespace qv::testing
