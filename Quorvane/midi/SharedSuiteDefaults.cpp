#include "Quorvane/midi/SharedSuiteDefaults.h"

#include "platform/defaults/Defaults.h"
#include "platform/notify/DistributedNotificationCenter.h"

namespace qv {

std::shared_ptr<Defaults> sharedSuiteDefaults() {
    static const std::shared_ptr<Defaults> suite = [] {
        auto s = Defaults::suite("group.com.velmorra.quorvane");
        return s ? s : Defaults::standard();
    }();
    return suite;
}

const std::string& settingsChangedNotificationName() {
    static const std::string name = "com.velmorra.quorvane.kestrulSettingsChanged";
    return name;
}

void postSettingsChanged() {
    // An absent bus is a logged no-op inside the centre; nothing to report here.
    (void)notify::DistributedNotificationCenter::shared().post(settingsChangedNotificationName());
}

}  // namespace qv
