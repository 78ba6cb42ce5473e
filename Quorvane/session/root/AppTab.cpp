/*
 * Sends what a tab is asked to the studio it holds, or to the tab's own fields when there is none.
 * The title is copied from the studio once, at construction, while the enabled flag and the icon
 * are worked out afresh on each call.
 */
#include "Quorvane/session/root/AppTab.h"

#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/Modular.h"

namespace qv {

AppTab::AppTab(UUID id, Kind kind, std::int64_t maxMessages) : id_(id), kind_(std::move(kind)) {
    if (isActivity()) {
        activityState_ = ActivityTabState::create(maxMessages);
        title_.set(std::string(kActivityTitle));
    } else if (const auto& m = modular()) {
        title_.set(m->name());
    }
}

void AppTab::resetActivityState(std::int64_t maxMessages) {
    if (isActivity()) activityState_ = ActivityTabState::create(maxMessages);
}

// The static empty pointer gives the reference something to refer to after the call returns, so
// callers test the result for null.
const std::shared_ptr<Modular>& AppTab::modular() const {
    static const std::shared_ptr<Modular> none;
    if (const auto* k = std::get_if<ModularKind>(&kind_)) return k->modular;
    return none;
}

bool AppTab::isEnabled() const {
    if (const auto& m = modular()) return m->isEnabled();
    return isEnabled_.get();
}

// With neither a studio nor the activity kind, the write is dropped.
void AppTab::setEnabled(bool enabled) {
    if (const auto& m = modular())
        m->setEnabled(enabled);
    else if (isActivity())
        isEnabled_.set(enabled);
}

std::string_view AppTab::icon() const {
    if (isActivity()) return kActivityIcon;
    const auto& m = modular();
    return m && m->displayMode() == ModularDisplayMode::chains ? kChainsIcon : kModularIcon;
}

Subscription AppTab::observeEnabled(std::function<void(const bool&)> f) {
    if (const auto& m = modular()) return m->observeEnabled(std::move(f));
    return isEnabled_.subscribe(std::move(f));
}

}  // namespace qv
