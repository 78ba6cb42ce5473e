// UpdateController: the software-update service the launch set-up drives.
// Linux programs are updated by the system's package manager, and downloaded
// code is never installed unchecked, so the shipped controller
// (FeedUpdateController) only reads the newest version from the back end
// (`backendBaseURL`) and, when it is newer than the running one, shows the
// update alert with a link to its download page. A check the user asks for
// also says when there is no newer version, no back end, or the check failed;
// the background checks (at launch, then every 900 s) stay silent then.
// UpdaterUserDriverDelegate makes an update alert mandatory when one shows:
// no skip or remind-later button, no working close button, and brought back
// to the front every second while the application is active.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/core/Scheduler.h"

namespace qv {
class Defaults;
}
namespace qv::http {
class HttpClient;
}
namespace qv::runtime {
class RunLoop;
}
namespace qv::ui {
class Alerts;
}

namespace qv::app {

class UpdaterUserDriverDelegate;

class UpdateController {
public:
    // The defaults entry under which a skipped version is kept.
    static constexpr const char* kSkippedVersionKey = "updateSkippedVersion";
    static constexpr double kAutomaticCheckInterval = 900.0;

    virtual ~UpdateController() = default;
    virtual void startUpdater() = 0;
    virtual void setAutomaticCheckInterval(double seconds) = 0;
    virtual void checkForUpdatesInBackground() = 0;
    // With the user interface (the menu command, the version-block notice).
    virtual void checkForUpdates() = 0;
    virtual void removeSkippedVersion() = 0;
};

// A newer version the back end offers.
struct AvailableUpdate {
    std::string version;
    std::string runningVersion;
    // https only; empty when the reply named none or an unsafe one.
    std::string downloadURL;
    bool operator==(const AvailableUpdate&) const = default;
};

// What the user sees of a check (Qt's in the program, a recorder in tests).
class UpdatePresenter {
public:
    virtual ~UpdatePresenter() = default;
    // The mandatory update alert.
    virtual void showUpdate(const AvailableUpdate& update) = 0;
    // A short alert: no newer version, no back end, or a failed check.
    virtual void showNotice(const std::string& message, const std::string& informativeText) = 0;
};

// The Linux form of the update service. Main thread only; replies are read
// on the HTTP client's thread and handled on the main loop.
class FeedUpdateController final : public UpdateController, public std::enable_shared_from_this<FeedUpdateController> {
public:
    static constexpr const char* kEndpointPath = "/api/quorvane/latest-version";
    static constexpr double kRequestTimeout = 30.0;

    struct Services {
        std::shared_ptr<Defaults> defaults;  // null: the standard defaults
        std::string runningVersion;
        ui::Scheduler* scheduler = nullptr;          // the automatic checks; null: the main queue
        std::shared_ptr<runtime::RunLoop> mainLoop;  // where replies are handled; null: the main loop
        std::shared_ptr<http::HttpClient> client;    // null: one of its own
        std::shared_ptr<UpdatePresenter> presenter;  // null: nothing is shown
        // Called on the main loop once a check has ended, shown or not (tests).
        std::function<void()> didFinishCheck;
    };
    explicit FeedUpdateController(Services services);
    ~FeedUpdateController() override;

    void startUpdater() override {}
    // Repeats the background check at that interval (0: no automatic checks).
    void setAutomaticCheckInterval(double seconds) override;
    void checkForUpdatesInBackground() override { check(false); }
    void checkForUpdates() override { check(true); }
    void removeSkippedVersion() override;
    double automaticCheckInterval() const { return interval_; }

    // The newest version in a reply ({"version": "1.2.0", "downloadURL":
    // "https://..."}), or none when the reply is not such an object.
    static std::optional<AvailableUpdate> parseReply(std::string_view body);
    // <0, 0, >0 as `a` is older, the same or newer than `b`: dot-separated
    // numbers compare as numbers, anything else as text; missing parts are 0.
    static int compareVersions(std::string_view a, std::string_view b);

    static constexpr const char* kNoBackendMessage = "Update checks are off";
    static constexpr const char* kNoBackendText =
        "No update server is set for this copy of Quorvane. Install updates with your system's package manager.";
    static constexpr const char* kFailedMessage = "Update Error!";
    static constexpr const char* kFailedText =
        "Quorvane could not read which version is the newest. Please try again later.";
    static constexpr const char* kUpToDateMessage = "You're up to date!";

private:
    void check(bool userInitiated);
    void finish(bool userInitiated, std::optional<AvailableUpdate> newest, std::string error);

    Services services_;
    double interval_ = 0;
    ui::Cancellable automaticTimer_;
    bool checking_ = false;
};

// The Qt presenter: the update alert as a window of its own, made mandatory
// through `delegate`, and the short notices as message boxes (`alerts`; null:
// Qt's).
std::shared_ptr<UpdatePresenter> makeQtUpdatePresenter(std::weak_ptr<UpdaterUserDriverDelegate> delegate,
                                                       std::shared_ptr<ui::Alerts> alerts = nullptr);

// An update alert of the update service, as the delegate sees it.
class UpdateAlert {
public:
    virtual ~UpdateAlert() = default;
    virtual void hideSkipAndRemindButtons() = 0;
    virtual void setClosable(bool closable) = 0;
    virtual bool isVisible() const = 0;
    // Makes it key and brings it to the front.
    virtual void raise() = 0;
};

// The service's user driver: the alert it shows now, if any.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    virtual std::shared_ptr<UpdateAlert> activeAlert() = 0;
};

class UpdaterUserDriverDelegate : public std::enable_shared_from_this<UpdaterUserDriverDelegate> {
public:
    static constexpr double kNudgeInterval = 1.0;

    UpdaterUserDriverDelegate(ui::Scheduler& scheduler, std::function<bool()> isApplicationActive);
    ~UpdaterUserDriverDelegate();

    std::weak_ptr<UpdateUserDriver> userDriver;

    // The service is about to show an update; only the flag is used.
    void willHandleShowingUpdate(bool handleShowingUpdate);
    bool isNudging() const { return nudgeTimer_.isLive(); }

private:
    void nudgeTick(const std::weak_ptr<UpdateAlert>& alert);

    ui::Scheduler& scheduler_;
    std::function<bool()> isApplicationActive_;
    ui::Cancellable nudgeTimer_;
};

}  // namespace qv::app
