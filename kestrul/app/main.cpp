// kestrul: the tray helper. A Qt application with no main window and out of
// the taskbar: its status item (or, without a tray, its strip at the top right
// of the screen) is all it shows. SIGTERM and SIGINT run the termination steps
// and it exits 0.
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "kestrul/core/KSMIDIEngine.h"
#include "kestrul/core/KSSettings.h"
#include "kestrul/core/KSWorkspace.h"
#include "kestrul/core/MainApplicationLocator.h"
#include "kestrul/ui/AppDelegate.h"
#include "platform/apps/AppRegistry.h"
#include "platform/apps/LoginItem.h"
#include "platform/audio/AlsaLibErrors.h"
#include "platform/log/SystemLog.h"
#include "platform/midi/MidiSystem.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/QtPasteboard.h"
#include "platform/ui/QtRunLoopPump.h"
#include "platform/ui/core/MainQueueScheduler.h"

// libdbus (loaded by Qt's platform integration) keeps an allocation when no
// session bus exists; read only in builds with the address sanitizer.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

namespace {

std::atomic<int> gQuitFd{-1};

extern "C" void onQuitSignal(int) {
    const int saved = errno;
    const std::uint64_t one = 1;
    if (const int fd = gQuitFd.load(); fd >= 0) [[maybe_unused]]
        const ssize_t n = ::write(fd, &one, sizeof one);
    errno = saved;
}

const char* describe(qv::midi::BackendKind kind) {
    switch (kind) {
        case qv::midi::BackendKind::alsa:
            return "MIDI back end: the ALSA sequencer";
        case qv::midi::BackendKind::shared:
            return "MIDI back end: the built-in MIDI server, shared by this user's programs";
        case qv::midi::BackendKind::builtin:
            break;
    }
    return "MIDI back end: the built-in MIDI server, in this process";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qv;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "kestrul: no display found (DISPLAY and WAYLAND_DISPLAY are not set)\n");
        return 1;
    }
    const SystemLog log("com.velmorra.kestrul", "app");
    audio::routeAlsaLibErrorsToLog();  // alsa-lib's complaints go to the log, not the terminal
    // Its own sequencer client name, so that `aconnect -l` tells it from the application.
    midi::MidiSystem::setClientName("kestrul");

    // One helper per user: a second one leaves at once. Without a usable
    // runtime folder it runs unregistered rather than not at all.
    apps::AppRegistry registry;
    auto registration = registry.registerRunning(kestrul::kHelperBundleIdentifier);
    if (!registration && registration.error().code == apps::AppRegistry::kAlreadyRunning) {
        log.notice("not started: " + registration.error().message);
        return 0;
    }
    if (!registration) log.error("runs unregistered: " + registration.error().message);

    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrul");
    QApplication::setQuitOnLastWindowClosed(false);  // its panels come and go
    ui::QtRunLoopPump pump;

    const int quitFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    gQuitFd.store(quitFd);
    QSocketNotifier quitNotifier(quitFd, QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, [quitFd] {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(quitFd, &count, sizeof count);
        QApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);

    auto& center = notify::DistributedNotificationCenter::shared();
    const std::string bundle = kestrul::currentBundlePath();
    auto workspace = kestrul::makeSystemWorkspace(center, bundle);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto loginItem = apps::LoginItem::forCurrentUser("kestrul", "Kestrul", ec ? std::string() : exe.string());

    ui::ActionRouter router;
    ui::QtMenuPresenter menus(router, nullptr);
    ui::QtPasteboard pasteboard;
    // The helper's one engine, made here rather than as a static so that it
    // and the MIDI back end end before the process's statics do.
    auto engine = kestrul::KSMIDIEngine::create(midi::MidiSystem::shared());
    log.notice(describe(midi::MidiSystem::sharedKind()));

    auto delegate = kestrul::AppDelegate::create(kestrul::AppDelegate::Services{
        engine, kestrul::KSSettings::shared(), loginItem ? &loginItem.value() : nullptr, &center,
        kestrul::StatusItemController::Services{ui::MainQueueScheduler::shared(), pasteboard, menus, menus, *workspace,
                                                kestrul::KSSettings::shared(), [] { QApplication::quit(); }}});
    delegate->applicationDidFinishLaunching();
    QApplication::exec();
    delegate->applicationWillTerminate();
    delegate.reset();
    engine.reset();
    midi::MidiSystem::install(nullptr);

    gQuitFd.store(-1);
    ::close(quitFd);
    return 0;
}
