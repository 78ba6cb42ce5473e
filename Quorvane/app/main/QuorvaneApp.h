// QuorvaneApp: the launch set-up, run once before any window exists, in a
// fixed order: the update objects (started, 900 s checks, the skipped version
// forgotten, one background check), the registered defaults, the debug
// logger and the version record, the welcome / What's New decision (shown
// 0.5 s later), and the two analytics clients with their shared identity and
// super-properties, then "app_launched".
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/app/LaunchDecision.h"

namespace qv {
class AnalyticsClient;
class Defaults;
class DiagnosticLog;
struct AnalyticsSettings;
}  // namespace qv
namespace qv::ui {
class Scheduler;
}

namespace qv::app {

class UpdateController;
class UpdaterUserDriverDelegate;

class QuorvaneApp {
public:
    struct Services {
        std::shared_ptr<Defaults> defaults;      // null: the standard defaults
        ui::Scheduler* scheduler = nullptr;      // null: the main queue
        DiagnosticLog* diagnosticLog = nullptr;  // null: the shared log
        std::vector<std::string> arguments;
        std::string runningVersion;
        std::string buildNumber = "0";
        // Null: the shipped controller, which reads the newest version from the back end.
        std::shared_ptr<UpdateController> updater;
        std::function<bool()> isApplicationActive;
        // Make the two clients from their settings; null: the shipped client
        // when its key and endpoint are set, else none.
        std::function<std::shared_ptr<AnalyticsClient>(const AnalyticsSettings&)> makeClientB;
        std::function<std::shared_ptr<AnalyticsClient>(const AnalyticsSettings&)> makeClientA;
        LaunchWindowPresenter presenter;
    };

    explicit QuorvaneApp(Services services);
    ~QuorvaneApp();
    QuorvaneApp(const QuorvaneApp&) = delete;
    QuorvaneApp& operator=(const QuorvaneApp&) = delete;

    const std::shared_ptr<UpdaterUserDriverDelegate>& updaterDriverDelegate() const { return driverDelegate_; }
    const std::shared_ptr<UpdateController>& updaterController() const { return updater_; }
    // The version gate's update action: a user check, while the controller lives.
    std::function<void()> checkForUpdatesAction() const;
    LaunchWindow scheduledWindow() const { return scheduled_; }

private:
    std::shared_ptr<UpdaterUserDriverDelegate> driverDelegate_;
    std::shared_ptr<UpdateController> updater_;
    LaunchWindow scheduled_ = LaunchWindow::none;
};

}  // namespace qv::app
