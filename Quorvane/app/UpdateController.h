// UpdateController: the software-update service the launch set-up drives.
// Linux packages are updated by the system's package manager, so the shipped
// controller checks no feed: a check the user asks for logs a line saying so.
// UpdaterUserDriverDelegate makes an update alert mandatory when one shows:
// no skip or remind-later button, no working close button, and brought back
// to the front every second while the application is active.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/core/Scheduler.h"

namespace qv {
class Defaults;
}

namespace qv::app {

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

// What ships: no feed; the skipped-version entry lives in `defaults`.
class NullUpdateController final : public UpdateController {
public:
    explicit NullUpdateController(std::shared_ptr<Defaults> defaults) : defaults_(std::move(defaults)) {}
    void startUpdater() override;
    void setAutomaticCheckInterval(double seconds) override { interval_ = seconds; }
    void checkForUpdatesInBackground() override {}
    void checkForUpdates() override;
    void removeSkippedVersion() override;
    double automaticCheckInterval() const { return interval_; }

private:
    std::shared_ptr<Defaults> defaults_;
    double interval_ = 0;
};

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
