// Test and bench helper: the application's loop road end to end. The built-in
// MIDI server with the driver relay, a root model with one activity tab (its
// radar on) whose gateway listens through the relay, and the loop alert
// attached on the main queue, all in virtual time. A destination "Loop Bus"
// echoes what it is sent back out of its source "Loop Bus" after a set delay,
// and a thru client sends what that source plays back into the bus, which
// closes the loop (the watch is told so, as it is of a studio doing the
// same): one note then circulates until the alert opens.
//
// The echo and the thru hop are released by the rig one at a time, each
// waited for on the MIDI and relay threads, so the figure does not depend on
// the machine's speed.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIInterceptor.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/PortInputStream.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/midi/testing/FakeRelayDriver.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/systemmap/SystemMapLog.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "Quorvane/systemmap/views/LoopAlertContent.h"
#include "Quorvane/systemmap/views/LoopAlertDrawing.h"
#include "Quorvane/systemmap/views/LoopAlertWindowController.h"
#include "platform/base/testing/Eventually.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/MidiServer.h"
#include "platform/midi/MidiSystem.h"
#include "platform/midi/PacketList.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv::testing {

class LoopAlertEchoRig {
    // The scratch homes and the runtime folder, set before any MIDI thread starts.
    struct Homes {
        Homes() {
            std::string pattern = "/tmp/qv-loopalert-XXXXXX";
            if (::mkdtemp(pattern.data())) root = pattern;
            for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
                const char* old = ::getenv(name);
                saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            }
            ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        }
        ~Homes() {
            for (const auto& [name, value] : saved) {
                if (value)
                    ::setenv(name.c_str(), value->c_str(), 1);
                else
                    ::unsetenv(name.c_str());
            }
            std::error_code ignored;
            if (!root.empty()) std::filesystem::remove_all(root, ignored);
        }
        std::string root;
        std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    };

public:
    struct Outcome {
        bool alerted = false;
        int repeats = 0;                 // echoes of the note before the alert opened
        int repeatsToConfirm = 0;        // echoes before the loop was confirmed
        double confirmMilliseconds = 0;  // virtual time from the note to the confirmation
        double milliseconds = 0;         // virtual time from the note to the alert
        std::vector<std::string> loop;   // the first detected loop's endpoints
        std::string sourceCard, destinationCard;
    };

    explicit LoopAlertEchoRig(double echoDelaySeconds) : delay_(echoDelaySeconds) {
        midi::MidiSystem::install(server);
        auto started = FakeRelayDriver::start(server);
        if (!started.ok()) {
            error = started.error().message;
            return;
        }
        driver = std::move(started.value());
        midi::MidiServer::DeviceEndpoint bus;
        bus.name = "Loop Bus";
        bus.uniqueID = 7401;
        busSource = server->addDeviceEndpoint(midi::EndpointKind::source, bus).value();
        bus.uniqueID = 7402;
        busDest = server->addDeviceEndpoint(midi::EndpointKind::destination, bus).value();
        echoObserver = server->addSendObserver([this](midi::EndpointRef to, const midi::PacketListView& list) {
            if (to != busDest) return;
            std::lock_guard lock(lock_);
            for (const auto& packet : list)
                echoes_.push_back(std::vector<std::uint8_t>(packet.data.begin(), packet.data.end()));
        });
        player = server->createClient("Player", nullptr).value();
        playerOut = server->createOutputPort(player, "out").value();
        thru = server->createClient("Thru", nullptr).value();
        thruOut = server->createOutputPort(thru, "out").value();
        thruIn = server
                     ->createInputPort(thru, "in",
                                       [this](const midi::PacketListView& list, void*) {
                                           std::lock_guard lock(lock_);
                                           for (const auto& packet : list)
                                               thruQueue_.push_back(
                                                   std::vector<std::uint8_t>(packet.data.begin(), packet.data.end()));
                                       })
                     .value();
        (void)server->connectSource(thruIn, busSource, nullptr);

        ActivityTabRuntime::Settings settings;
        settings.gateway.backend = server;
        settings.gateway.interceptorFactory = [] { return MIDIInterceptor::create(); };
        settings.gateway.log = &diag;
        settings.radarLogs = {homes.root + "/loop.log", homes.root + "/radar.log"};
        ActivityTabRuntime::setSettings(std::move(settings));

        ActivityViewModel::Services s;
        s.backend = server;
        s.diagnosticLog = &diag;
        s.defaults = std::make_shared<Defaults>(homes.root, "model.json");
        s.midiManager = manager;
        s.virtualPortManager = makePorts(s.defaults);
        s.installDriverPlugIn = [] {};
        s.traceFilePath = homes.root + "/trace.log";
        s.usageHeartbeat = [] {};
        s.arguments = {"quorvane"};
        manager->setUp();
        model = ActivityViewModel::create(std::move(s));
        model->setUp();
        tab = model->createActivityTab(true);
        model->refreshTabRuntimes();
        map = model->systemMapState();
        if (!map) {
            error = "the activity tab runs no system map";
            return;
        }
        // The watch cannot see another program's thru: the rig's stands in
        // for a studio that reads the bus and plays into it.
        map->setCarriesTraffic(
            [](const std::string& from, const std::string& to) { return from == "Loop Bus" && to == "Loop Bus"; });
        gateway = tab->activityState()->runtime().gateway();
        listener = gateway ? dynamic_cast<MIDIInterceptor*>(gateway->interceptor()) : nullptr;
        if (!listener || !listener->isAvailable()) {
            error = "the gateway listens through no relay";
            return;
        }
        if (!driver->waitUntil([&] { return driver->watchersOf(7402).size() == 1; })) {
            error = "the relay never watched the bus";
            return;
        }
        LoopAlertWindowController::Services alert;
        alert.arguments = [] { return std::vector<std::string>{"quorvane"}; };
        alert.playAlertSound = [] {};
        alert.frameTime = [] { return 0.0; };
        controller = std::make_unique<LoopAlertWindowController>(std::move(alert));
        controller->attach(model);  // on the main queue: the virtual loop
    }

    ~LoopAlertEchoRig() {
        controller.reset();
        server->removeSendObserver(echoObserver);
        if (model) model->tearDown();
        model.reset();
        map.reset();
        gateway.reset();
        driver.reset();
        SystemMapLog::flush();
        ActivityTabRuntime::setSettings({});
    }

    // Plays one note into the bus, then lets it circulate, one echo per
    // delay, until the alert opens or `limitSeconds` of virtual time pass.
    Outcome run(double limitSeconds) {
        Outcome out;
        const clock::HostTime start = time.clock().hostTime();
        midi::PacketListBuilder note;
        (void)note.add(0, std::vector<std::uint8_t>{0x90, 0x3C, 0x64});
        (void)server->send(playerOut, busDest, note.view());
        bool confirmed = false;
        const auto elapsed = [&] { return static_cast<double>(time.clock().hostTime() - start) / 1e9; };
        while (elapsed() < limitSeconds) {
            if (!waitForListener()) break;
            time.advance(delay_);
            if (!confirmed && !map->detectedLoops().empty()) {
                confirmed = true;
                out.repeatsToConfirm = out.repeats;
                out.confirmMilliseconds = elapsed() * 1000.0;
            }
            if (controller->window()) break;
            // The echo: what the bus was sent comes back out of its source.
            auto echoed = take(echoes_);
            if (echoed.empty()) break;
            const auto sourceBefore = gateway->portInputStream()->pendingMessageCount();
            for (const auto& bytes : echoed) inject(bytes);
            ++out.repeats;
            if (!qv::test_support::eventually([&] { return !peek(thruQueue_); }, 5.0)) break;
            if (!isMuted())
                (void)qv::test_support::eventually(
                    [&] { return gateway->portInputStream()->pendingMessageCount() > sourceBefore; }, 5.0);
            // The thru client plays it back into the bus.
            listenerBefore_ = listener->pendingMessageCount();
            for (const auto& bytes : take(thruQueue_)) sendToBus(thruOut, bytes);
        }
        // The alert opens at the next 0.5 s check after the confirmation.
        for (int i = 0; i < 20 && !controller->window(); ++i) time.advance(0.05);
        out.alerted = controller->window() != nullptr;
        out.milliseconds = elapsed() * 1000.0;
        if (!map->detectedLoops().empty()) out.loop = map->detectedLoops().front().endpoints;
        if (auto* root = controller->root(); root && root->content() && root->content()->drawing()) {
            out.sourceCard = root->content()->drawing()->sourceCard()->name();
            out.destinationCard = root->content()->drawing()->destinationCard()->name();
        }
        return out;
    }

    std::string error;  // empty when the rig stands

private:
    using Queue = std::vector<std::vector<std::uint8_t>>;
    Queue take(Queue& q) {
        std::lock_guard lock(lock_);
        return std::exchange(q, {});
    }
    bool peek(Queue& q) {
        std::lock_guard lock(lock_);
        return q.empty();
    }
    bool isMuted() const { return !gateway->mutedEndpoints().empty(); }
    // The bus has been sent the note: the relay hands it to the listener.
    bool waitForListener() {
        if (!qv::test_support::eventually([&] { return !peek(echoes_); }, 5.0)) return false;
        if (isMuted()) return true;
        return qv::test_support::eventually([&] { return listener->pendingMessageCount() > listenerBefore_; }, 5.0);
    }
    void inject(const std::vector<std::uint8_t>& bytes) {
        midi::PacketListBuilder list;
        (void)list.add(0, bytes);
        (void)server->injectFromSource(busSource, list.view());
    }
    void sendToBus(midi::PortRef from, const std::vector<std::uint8_t>& bytes) {
        midi::PacketListBuilder list;
        (void)list.add(0, bytes);
        (void)server->send(from, busDest, list.view());
    }
    std::shared_ptr<VirtualPortManager> makePorts(const std::shared_ptr<Defaults>& defaults) {
        VirtualPortManager::Services s;
        s.backend = server;
        s.standardDefaults = defaults;
        s.sharedSuite = [defaults] { return defaults; };
        s.postSettingsChanged = [] {};
        s.mainLoop = runtime::RunLoop::main();
        s.diagnosticLog = &diag;
        return VirtualPortManager::create(std::move(s));
    }

    Homes homes;
    runtime::VirtualTimeLoop time;
    double delay_;
    DiagnosticLog diag{std::nullopt};

public:
    std::shared_ptr<midi::MidiServer> server = midi::MidiServer::create();
    std::shared_ptr<MIDIManager> manager = MIDIManager::create(server, &diag);
    std::unique_ptr<FakeRelayDriver> driver;
    std::shared_ptr<ActivityViewModel> model;
    std::shared_ptr<AppTab> tab;
    std::shared_ptr<SystemMapState> map;
    std::shared_ptr<MIDIGateway> gateway;
    MIDIInterceptor* listener = nullptr;
    std::unique_ptr<LoopAlertWindowController> controller;

private:
    midi::EndpointRef busSource = 0, busDest = 0;
    midi::MidiServer::ObserverId echoObserver = 0;
    midi::ClientRef player = 0, thru = 0;
    midi::PortRef playerOut = 0, thruOut = 0, thruIn = 0;
    std::mutex lock_;
    Queue echoes_, thruQueue_;
    std::int64_t listenerBefore_ = 0;
};

}  // namespace qv::testing
