// A root model over the built-in MIDI server, for tests: its session file in
// a temporary XDG_DATA_HOME, its settings, trace and logs in a temporary
// folder, usage events recorded, the engines' shared context restored after.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/monitor/testing/ActivityTestSupport.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/core/testing/ScriptedAlerts.h"
#include "platform/ui/core/testing/ScriptedFilePanels.h"

namespace qv::testing {

// The data and config homes, set before the fixture's MIDI threads start and
// restored after they stop: glibc's setenv under a thread's getenv (a first
// syslog reads TZ) can crash the process.
class ScratchDataHome {
protected:
    ScratchDataHome() {
        useScratchConfigHome();
        std::string pattern = "/tmp/qv-root-XXXXXX";
        if (::mkdtemp(pattern.data())) root = pattern;
        dataHome = root + "/data";
        if (const char* data = ::getenv("XDG_DATA_HOME")) savedDataHome = data;
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }
    ~ScratchDataHome() {
        if (savedDataHome)
            ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }

    std::string root;
    std::string dataHome;

private:
    std::optional<std::string> savedDataHome;
};

class RootSessionFixture : protected ScratchDataHome, public ActivityFixture {
protected:
    RootSessionFixture() { savedContext = DocumentBridge::sharedEngineContext(); }
    ~RootSessionFixture() override {
        if (model) {
            model->tearDown();
            for (const auto& m : model->modularEngine().modulars()) DocumentBridge::deactivateModular(*m);
        }
        model.reset();
        DocumentBridge::sharedEngineContext() = savedContext;
    }

    ActivityViewModel::Services services() {
        ActivityViewModel::Services s;
        s.backend = server;
        s.diagnosticLog = &diag;
        s.defaults = defaults;
        s.midiManager = manager;
        s.virtualPortManager = ports;
        s.installDriverPlugIn = [this] { ++driverInstalls; };
        s.traceFilePath = dir + "/trace.log";
        s.usageHeartbeat = [this] { ++heartbeats; };
        s.alerts = alerts;
        s.filePanels = panels;
        return s;
    }
    // The model, made (not set up) with the fixture's services.
    std::shared_ptr<ActivityViewModel>& make(ActivityViewModel::Services s) {
        model = ActivityViewModel::create(std::move(s));
        return model;
    }
    std::shared_ptr<ActivityViewModel>& makeSetUp() {
        make(services());
        model->setUp();
        return model;
    }

    // Without live canvases or a loop watch, virtual hours pass with no drain
    // or rate ticks: tests of hourly timers stay quick.
    void stopEveryTick() {
        for (const auto& m : model->modularEngine().modulars()) DocumentBridge::deactivateModular(*m);
        if (const auto map = model->systemMapState()) map->stopSession();
    }

    std::string stateFile() const { return dataHome + "/Quorvane/state.quorvane"; }
    std::string stateText() const { return readFile(stateFile()); }

    // A device endpoint with a chosen unique ID, the lists scanned again.
    midi::EndpointRef plug(midi::EndpointKind kind, const std::string& name, midi::UniqueID id) {
        midi::MidiServer::DeviceEndpoint info;
        info.name = name;
        info.uniqueID = id;
        const auto ref = server->addDeviceEndpoint(kind, info).value();
        manager->rescan();
        return ref;
    }
    void unplug(midi::EndpointRef ref) {
        (void)server->removeDeviceEndpoint(ref);
        manager->rescan();
    }

    // Usage events of one name, in order.
    std::vector<RecordedUsageEvent> eventsNamed(const std::string& name) const {
        std::vector<RecordedUsageEvent> out;
        for (const auto& e : analytics.events())
            if (e.name == name) out.push_back(e);
        return out;
    }

    ScopedRecordingAnalytics analytics;
    std::shared_ptr<ui::testing::ScriptedAlerts> alerts = std::make_shared<ui::testing::ScriptedAlerts>();
    std::shared_ptr<ui::testing::ScriptedFilePanels> panels = std::make_shared<ui::testing::ScriptedFilePanels>();
    std::shared_ptr<Defaults> defaults = std::make_shared<Defaults>(dir, "model.json");
    std::shared_ptr<ActivityViewModel> model;
    EngineMidiPorts::Setup savedContext;
    int driverInstalls = 0;
    int heartbeats = 0;
};

}  // namespace qv::testing
