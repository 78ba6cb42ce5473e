/*
 * Holds one process-wide set of services and fills in an unset member only when it is asked for.
 * `install` swaps the whole set by value, while the accessors return a fallback without storing
 * it, so the raw members stay empty.
 */
#include "Quorvane/window/TabLayoutServices.h"

#include "Quorvane/midi/SharedSuiteDefaults.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/QtPasteboard.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {
namespace {

TabLayoutServices& tabLayoutServicesStore() {
    static TabLayoutServices services;
    return services;
}

}  // namespace

// The reference stays valid across `install`, but its contents change, since the swap assigns into
// the same object.
TabLayoutServices& TabLayoutServices::current() {
    return tabLayoutServicesStore();
}

TabLayoutServices TabLayoutServices::install(TabLayoutServices services) {
    // Moved out before the assignment, which would otherwise overwrite the set the caller needs
    // for restoring.
    auto old = std::move(tabLayoutServicesStore());
    tabLayoutServicesStore() = std::move(services);
    return old;
}

ui::Scheduler& TabLayoutServices::queue() const {
    return mainQueue ? *mainQueue : static_cast<ui::Scheduler&>(ui::MainQueueScheduler::shared());
}

ui::Pasteboard& TabLayoutServices::board() const {
    if (pasteboard) return *pasteboard;
    static ui::QtPasteboard clipboard;
    return clipboard;
}

std::shared_ptr<Defaults> TabLayoutServices::standard() const {
    return standardDefaults ? standardDefaults : Defaults::standard();
}

std::shared_ptr<Defaults> TabLayoutServices::suite() const {
    return sharedSuite ? sharedSuite : sharedSuiteDefaults();
}

}  // namespace qv
