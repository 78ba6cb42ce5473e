#include "Quorvane/app/UpdateController.h"

#include "platform/defaults/Defaults.h"
#include "platform/log/SystemLog.h"

namespace qv::app {
namespace {

const SystemLog& updateLog() {
    static const SystemLog log("com.velmorra.Quorvane", "update");
    return log;
}

}  // namespace

void NullUpdateController::startUpdater() {}

void NullUpdateController::checkForUpdates() {
    updateLog().notice("update check: this build is updated by the system's package manager");
}

void NullUpdateController::removeSkippedVersion() {
    if (defaults_) (void)defaults_->remove(kSkippedVersionKey);
}

UpdaterUserDriverDelegate::UpdaterUserDriverDelegate(ui::Scheduler& scheduler,
                                                     std::function<bool()> isApplicationActive)
    : scheduler_(scheduler), isApplicationActive_(std::move(isApplicationActive)) {}

UpdaterUserDriverDelegate::~UpdaterUserDriverDelegate() {
    nudgeTimer_.cancel();
}

void UpdaterUserDriverDelegate::willHandleShowingUpdate(bool handleShowingUpdate) {
    if (!handleShowingUpdate) return;
    const auto driver = userDriver.lock();
    if (!driver) return;
    const auto alert = driver->activeAlert();
    if (!alert) return;
    alert->hideSkipAndRemindButtons();
    alert->setClosable(false);
    nudgeTimer_.cancel();
    std::weak_ptr<UpdaterUserDriverDelegate> weakSelf = weak_from_this();
    std::weak_ptr<UpdateAlert> weakAlert = alert;
    nudgeTimer_ = scheduler_.repeating(kNudgeInterval, [weakSelf, weakAlert] {
        if (auto self = weakSelf.lock()) self->nudgeTick(weakAlert);
    });
}

void UpdaterUserDriverDelegate::nudgeTick(const std::weak_ptr<UpdateAlert>& weakAlert) {
    const auto alert = weakAlert.lock();
    if (alert && alert->isVisible()) {
        if (isApplicationActive_ && isApplicationActive_()) alert->raise();
        return;
    }
    nudgeTimer_.cancel();
    nudgeTimer_ = {};
}

}  // namespace qv::app
