// AppDelegate: the helper's shell. Keeps the login item in step with the
// shared setting, listens for the application's settings-changed
// notification, starts the MIDI engine and builds the status item from the
// watched lists; builds it again from scratch after every settings change and
// every change of the MIDI setup. It also brings up the application's
// settings, and tears everything down when the helper quits. Its services
// are injected, so the rebuild, the login sync and the settings request test
// headless.
//
// Main thread only; callbacks handed out hold it weakly, hence create().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrul/ui/StatusItemController.h"

namespace qv::apps {
class LoginItem;
}
namespace qv::notify {
class DistributedNotificationCenter;
}

namespace qv::kestrul {

class KSMIDIEngine;

inline constexpr const char* kSettingsChangedNotification = "com.velmorra.quorvane.kestrulSettingsChanged";
inline constexpr const char* kOpenSettingsNotification = "com.velmorra.quorvane.openSettings";

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
    struct Token {};

public:
    struct Services {
        std::shared_ptr<KSMIDIEngine> engine;
        KSSettings& settings;
        apps::LoginItem* loginItem = nullptr;                     // none: nothing to keep in step
        notify::DistributedNotificationCenter* center = nullptr;  // none: no settings-changed notification
        StatusItemController::Services controller;
    };

    // The delays of the settings requests to a freshly launched application.
    static constexpr double kSettingsRequestDelays[] = {0.15, 0.4, 0.8, 1.2};

    static std::shared_ptr<AppDelegate> create(Services services);
    AppDelegate(Token, Services services);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void externalSettingsChanged();
    void rebuildStatusItems();
    void openMainApplicationSettings();
    void syncLoginItem(bool wanted);

    const std::vector<std::shared_ptr<StatusItemController>>& controllers() const { return controllers_; }
    const std::map<std::string, std::shared_ptr<KSDeviceState>>& deviceStates() const { return deviceStates_; }
    const std::shared_ptr<KSLiveMIDIState>& liveMIDIState() const { return liveMIDIState_; }
    std::uint64_t rebuildCount() const { return rebuilds_; }

private:
    std::shared_ptr<KSDeviceState> stateFor(const std::string& key, const std::string& name);
    void postOpenSettingsAndActivate();

    std::vector<std::shared_ptr<StatusItemController>> controllers_;
    std::map<std::string, std::shared_ptr<KSDeviceState>> deviceStates_;
    std::shared_ptr<KSLiveMIDIState> liveMIDIState_;
    Services services_;
    std::optional<std::uint64_t> settingsObserver_;
    std::uint64_t rebuilds_ = 0;
};

}  // namespace qv::kestrul
