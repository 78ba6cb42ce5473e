// The tray helper at rest: its shell, status item and MIDI engine running on
// the Qt event loop with 8 watched devices and every panel closed, no
// traffic. Reports the process's CPU time as a share of one core over 10 s of
// wall time. Goal: under 1 %. Runs on Qt's offscreen platform with the MIDI
// server in process, so the figure is the helper's own timers and redraws.
#include <benchmark/benchmark.h>

#include <time.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/support/ContextSwitches.h"
#include "bench/support/SmokeRun.h"
#include "kestrul/core/KSMIDIEngine.h"
#include "kestrul/core/KSSettings.h"
#include "kestrul/core/KSWorkspace.h"
#include "kestrul/ui/AppDelegate.h"
#include "platform/defaults/Defaults.h"
#include "platform/midi/MidiServer.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/QtRunLoopPump.h"
#include "platform/ui/core/MainQueueScheduler.h"
#include "platform/ui/core/testing/MemoryPasteboard.h"

namespace {

using namespace qv;
using namespace qv::kestrul;

class QuietWorkspace final : public KSWorkspace {
public:
    bool isMainApplicationRunning() override { return false; }
    void activateMainApplication() override {}
    bool launchMainApplication() override { return false; }
    void post(const std::string&, std::optional<std::string>) override {}
};

double processSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_HelperIdleCPU(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "KestrulIdle_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ui::QtRunLoopPump pump;

    const std::string dir = "/tmp/qv-kestrul-idle-bench-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    auto defaults = std::make_shared<Defaults>(dir, "suite.json");
    std::vector<std::string> names;
    auto server = midi::MidiServer::create();
    for (int i = 0; i < 8; ++i) {
        names.push_back("Device " + std::to_string(i));
        midi::MidiServer::DeviceEndpoint info;
        info.name = names.back();
        (void)server->addDeviceEndpoint(midi::EndpointKind::source, info);
    }
    (void)defaults->setStringList(kWatchedSourcesKey, names);
    (void)defaults->setStringList(kLiveSourcesKey, names);
    KSSettings settings(defaults);
    QuietWorkspace workspace;
    ui::testing::MemoryPasteboard pasteboard;
    ui::ActionRouter router;
    ui::QtMenuPresenter menus(router, nullptr);

    auto engine = KSMIDIEngine::create(server);
    auto delegate = AppDelegate::create(
        AppDelegate::Services{engine, settings, nullptr, nullptr,
                              StatusItemController::Services{ui::MainQueueScheduler::shared(), pasteboard, menus, menus,
                                                             workspace, settings, [] {}}});
    delegate->applicationDidFinishLaunching();
    QApplication::processEvents();

    const double seconds = bench::seconds(10.0);
    double cpu = 0, wakeups = 0;
    for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        const double start = processSeconds();
        const auto switches = bench::processContextSwitches();
        loop.exec();
        cpu = processSeconds() - start;
        wakeups = static_cast<double>(bench::processContextSwitches() - switches);
    }
    state.counters["cpu_percent_of_one_core"] = cpu / seconds * 100.0;
    // All threads' context switches: the MIDI server's threads run in this process too.
    state.counters["wakeups_per_s"] = wakeups / seconds;
    state.counters["entries"] = static_cast<double>(delegate->controllers().at(0)->entries().size());

    delegate->applicationWillTerminate();
    delegate.reset();
    engine.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_HelperIdleCPU)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
