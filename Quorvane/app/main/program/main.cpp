// quorvane: the application. Prints its version without a display; hands its
// documents (or a reopen) to an instance that already runs and exits;
// otherwise starts Qt, pumps the main run loop from it, chooses the MIDI and
// audio back ends this machine has, runs the launch set-up and shows the main
// window until the user quits (after the unsaved-changes question), or
// SIGTERM or SIGINT ends it (without one: the autosave is current).
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Quorvane/app/AppStartup.h"
#include "Quorvane/app/InstancePort.h"
#include "Quorvane/app/KestrulManager.h"
#include "Quorvane/app/MainWindow.h"
#include "Quorvane/app/QuitSignalWatcher.h"
#include "Quorvane/app/VersionGate.h"
#include "Quorvane/app/WelcomeWindow.h"
#include "Quorvane/app/WhatsNewWindow.h"
#include "Quorvane/app/main/AppDelegate.h"
#include "Quorvane/app/main/MainMenu.h"
#include "Quorvane/app/main/QtWindowMetrics.h"
#include "Quorvane/app/main/QuorvaneApp.h"
#include "Quorvane/app/main/ScriptEditorInstallation.h"
#include "Quorvane/app/main/SettingsWindow.h"
#include "Quorvane/endpoints/MidiEndpointPanels.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/systemmap/views/RadarStripView.h"
#include "Quorvane/widgets/PreferencesView.h"
#include "Quorvane/window/RootView.h"
#include "Quorvane/window/TabLayoutServices.h"
#include "platform/apps/AppRegistry.h"
#include "platform/audio/AlsaLibErrors.h"
#include "platform/log/SystemLog.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/ports/LocalPort.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/QtAlerts.h"
#include "platform/ui/QtFilePanels.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/QtRunLoopPump.h"

namespace {

constexpr const char* kBundleIdentifier = "com.velmorra.Quorvane";

std::string currentDirectory() {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string("/") : cwd.string();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qv;
    std::vector<std::string> rawArguments(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", app::versionLine().c_str());
            return 0;
        }
    }
    // Qt aborts when it finds no display: say so in one line instead.
    if (auto message = app::missingDisplayMessage([](const char* name) { return std::getenv(name); })) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return 1;
    }
    const SystemLog log(kBundleIdentifier, "app");
    // No sound card is said once, by the null audio output, not by alsa-lib on the terminal.
    audio::routeAlsaLibErrorsToLog();

    QApplication qt(argc, argv);
    QApplication::setApplicationName("Quorvane");
    QApplication::setApplicationVersion(QString::fromStdString(app::versionNumber()));
    ui::installKeyboardConventions(qt);
    std::vector<std::string> arguments;
    for (const auto& a : QApplication::arguments()) arguments.push_back(a.toStdString());
    const auto documents = app::documentArguments(arguments, currentDirectory());

    ui::QtRunLoopPump pump;
    const auto mainLoop = runtime::RunLoop::main();

    // One instance per user: a second launch hands over its documents, or a
    // reopen, and leaves.
    std::shared_ptr<app::AppDelegate> delegate;
    auto instancePort = app::serveInstancePort(app::kInstancePortName,
                                               {[&delegate](const std::string& path) {
                                                    if (delegate) delegate->openDocumentFromOutside(path);
                                                },
                                                [&delegate] {
                                                    if (delegate) delegate->reopen();
                                                }},
                                               mainLoop);
    if (!instancePort) {
        if (auto forwarded = app::forwardToRunningInstance(app::kInstancePortName, documents)) {
            // A file the running instance cannot take is said here, where it was given.
            for (const auto& refused : *forwarded)
                std::fprintf(stderr, "%s\n", app::unforwardableMessage(refused).c_str());
            return forwarded->empty() ? 0 : 1;
        }
        log.error("runs without the instance port: " + instancePort.error().message);
    }
    // The helper asks whether we run through the registry.
    apps::AppRegistry registry;
    auto registration = registry.registerRunning(kBundleIdentifier);

    app::AppStartup startup;
    startup.start();

    // The preferences reach the tray helper through its manager, which builds
    // after the widgets.
    widgets::PrefsServices prefs;
    prefs.launchHelper = [] { app::KestrulManager::launchHelper(); };
    prefs.terminateHelper = [] { app::KestrulManager::terminateHelper(); };
    prefs.sourceNames = [] { return app::KestrulManager::sourceNames(); };
    prefs.destinationNames = [] { return app::KestrulManager::destinationNames(); };
    widgets::PrefsServices::install(std::move(prefs));
    // The MIDI in and out panels stand on the endpoint picker, above the
    // node controls: give the dispatcher their builders before any studio.
    installMidiEndpointPanels();
    // The activity tabs' route radar.
    TabLayoutServices::current().radarStrip = [](std::shared_ptr<SystemMapState> state) -> std::unique_ptr<QWidget> {
        return std::make_unique<RadarStripView>(std::move(state));
    };
    // The message table's context menu.
    ui::ActionRouter contextMenuRouter;
    ui::QtMenuPresenter contextMenus(contextMenuRouter, nullptr);
    TabLayoutServices::current().menus = &contextMenus;

    const auto alerts = std::make_shared<ui::QtAlerts>();
    int status = 0;
    {
        app::QuorvaneApp::Services launch;
        launch.arguments = arguments;
        launch.runningVersion = app::versionNumber();
        launch.isApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
        launch.presenter = {[] { app::WelcomeWindow::shared().show(); },
                            [] { app::WhatsNewWindow::shared().showWindow(); }};
        app::QuorvaneApp quorvane(std::move(launch));
        app::VersionGate::shared().setCheckForUpdatesAction(quorvane.checkForUpdatesAction());

        auto& center = notify::DistributedNotificationCenter::shared();
        ActivityViewModel::Services modelServices;
        modelServices.alerts = alerts;
        modelServices.filePanels = std::make_shared<ui::QtFilePanels>();
        modelServices.arguments = arguments;
        auto model = ActivityViewModel::create(std::move(modelServices));
        // The Script panels' "Edit Script".
        app::installScriptEditor(model);
        app::AppDelegate::Services services;
        services.alerts = alerts.get();
        services.viewModel = model;
        services.document = app::AppDelegate::documentOf(model);
        services.terminate = [] { QApplication::quit(); };
        services.runningVersion = app::versionNumber();
        services.makeRootContent = [weakModel = std::weak_ptr<ActivityViewModel>(model)]() -> std::unique_ptr<QWidget> {
            return std::make_unique<RootView>(weakModel.lock());
        };
        services.checkVersion = [] { app::VersionGate::shared().check(); };
        services.makePreferencesView = [] { return std::make_unique<widgets::PreferencesView>(); };
        services.center = &center;
        services.mainLoop = mainLoop;
        services.showSettingsWindow = [] { app::SettingsWindow::shared().show(); };
        delegate = app::AppDelegate::create(std::move(services));
        std::weak_ptr<app::AppDelegate> weak = delegate;
        // New tools and templates are placed within the real window.
        model->setWindowMetrics(std::make_shared<app::QtWindowMetrics>([weak]() -> QWidget* {
            const auto self = weak.lock();
            return self ? self->mainWindow() : nullptr;
        }));
        delegate->setMainMenu(app::makeMainMenu({model, delegate, quorvane.updaterController(), nullptr, nullptr}));

        // The helper's "bring the application forward".
        const auto activation =
            center.addObserver(apps::kActivateNotification, mainLoop, [weak](const notify::DistributedNotification& n) {
                if (auto self = weak.lock(); self && n.object == kBundleIdentifier) self->reopen();
            });
        QObject::connect(&qt, &QGuiApplication::applicationStateChanged, [weak](Qt::ApplicationState state) {
            if (auto self = weak.lock(); self && state == Qt::ApplicationActive) self->applicationDidBecomeActive();
        });
        // No script may hold the end up, not even one the main thread waits
        // for when the signal comes: they are stopped from the handler.
        app::QuitSignalWatcher quitSignals(
            [weak] {
                if (auto self = weak.lock()) self->terminateWithoutAsking();
            },
            [] { ScriptProcessor::stopRunningScripts(); });

        delegate->applicationDidFinishLaunching();
        for (const auto& document : app::launchDocuments(arguments, currentDirectory()))
            delegate->openDocumentFromOutside(document);
        status = QApplication::exec();
        // Scripts still waiting to install are dropped, and the one running
        // is stopped, so the studios stop at once.
        ScriptProcessor::stopRunningScripts();
        ScriptProcessor::dropDeferredInstalls();
        delegate->applicationWillTerminate();
        center.removeObserver(activation);
        delegate.reset();
        app::uninstallScriptEditor();
        model.reset();
    }
    TabLayoutServices::current().menus = nullptr;
    setUsageAnalyticsClients(nullptr, nullptr);
    if (instancePort) (*instancePort)->invalidate();
    startup.shutdown();
    return status;
}
