/*
 * Does its work in one constructor, run top to bottom on a set of services in which a null entry
 * selects the application's own object. The update controller is kept as a member, so that the
 * version gate and the menu can use it later, and the launch window choice is kept for callers to
 * read. The registered defaults go in before the launch decision and the analytics settings are
 * read from the same store. Analytics come last: both clients are set up completely before they
 * are made current and the first event is sent.
 */
#include "Quorvane/app/main/QuorvaneApp.h"

#include "Quorvane/app/UpdateController.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/QuorvaneLogger.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv::app {
namespace {

// Both strings must be set, or the result is null and the constructor skips that client's set-up.
// They only decide whether a client exists; their values reach it later, through configure.
std::shared_ptr<AnalyticsClient> shippedClient(const std::string& key, const std::string& endpoint) {
    if (key.empty() || endpoint.empty()) return nullptr;
    return std::make_shared<NullAnalyticsClient>();
}

}  // namespace

QuorvaneApp::QuorvaneApp(Services s) {
    const auto defaults = s.defaults ? s.defaults : Defaults::standard();
    ui::Scheduler& scheduler = s.scheduler ? *s.scheduler : ui::MainQueueScheduler::shared();

    // The update objects. Window tabbing has no counterpart here.
    driverDelegate_ = std::make_shared<UpdaterUserDriverDelegate>(scheduler, s.isApplicationActive);
    // A supplied controller is used as it is and never receives driverDelegate_; only the one
    // built here is tied to it, through its presenter. That is why the delegate is made first.
    if (s.updater) {
        updater_ = s.updater;
    } else {
        FeedUpdateController::Services feed;
        feed.defaults = defaults;
        feed.runningVersion = s.runningVersion;
        feed.scheduler = &scheduler;
        feed.presenter = makeQtUpdatePresenter(driverDelegate_);
        updater_ = std::make_shared<FeedUpdateController>(std::move(feed));
    }
    updater_->startUpdater();

    (void)defaults->registerDefaults(
        R"({"autoConnectDevices": true, "defaultAppMode": "activity", "modularMonitorRefreshPreset": 0})");
    // A version skipped once is offered again.
    updater_->removeSkippedVersion();
    updater_->setAutomaticCheckInterval(UpdateController::kAutomaticCheckInterval);
    // Runs after the removal above, so this first check already starts without the old skip.
    updater_->checkForUpdatesInBackground();

    (void)QuorvaneLogger::shared();
    (s.diagnosticLog ? *s.diagnosticLog : DiagnosticLog::shared()).logLaunchVersion(s.runningVersion, s.buildNumber);

    // Only the choice is stored now; the window itself is shown later by the scheduler, through
    // the presenter.
    scheduled_ = scheduleLaunchWindow(readLaunchDecisionInputs(*defaults, s.runningVersion, s.arguments), scheduler,
                                      defaults, s.presenter);

    // The analytics clients: B first, as every event goes.
    const auto settings = AnalyticsSettings::read(*defaults);
    // A supplied maker takes precedence even when it returns null, which leaves this client out
    // with no fallback to the shipped one.
    const auto clientB =
        s.makeClientB ? s.makeClientB(settings) : shippedClient(settings.clientBAPIKey, settings.clientBEndpoint);
    const UsageProperties super{{"app", "Quorvane"}, {"version", s.runningVersion}};
    if (clientB) {
        clientB->configure({settings.clientBAPIKey, settings.clientBEndpoint, false, false, 0});
        // Both clients ask for the ID from the same defaults, so one device has one identity in
        // both.
        clientB->identify(globalDeviceID(*defaults), {});
        clientB->registerSuperProperties(super);
    }
    const auto clientA =
        s.makeClientA ? s.makeClientA(settings) : shippedClient(settings.clientAToken, settings.clientAEndpoint);
    if (clientA) {
        clientA->configure({settings.clientAToken, settings.clientAEndpoint, false, false, 60});
        clientA->identify(globalDeviceID(*defaults), {});
        clientA->registerSuperProperties(super);
    }
    // Must come before the event below, which goes to the clients set here.
    setUsageAnalyticsClients(clientB, clientA);
    trackUsageEvent("app_launched");
}

QuorvaneApp::~QuorvaneApp() = default;

// The action can be stored beyond this object's life: it does not keep the controller alive, and
// once the controller is gone a call does nothing. During a call the locked pointer holds it.
std::function<void()> QuorvaneApp::checkForUpdatesAction() const {
    std::weak_ptr<UpdateController> weak = updater_;
    return [weak] {
        if (auto updater = weak.lock()) updater->checkForUpdates();
    };
}

}  // namespace qv::app
