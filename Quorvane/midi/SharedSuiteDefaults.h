// The settings shared with the tray helper: its defaults suite and the
// notification that tells it to re-read them.
#pragma once

#include <memory>
#include <string>

namespace qv {

class Defaults;

// The suite "group.com.velmorra.quorvane", or the standard defaults when that
// suite cannot be opened. Made once, on first use.
std::shared_ptr<Defaults> sharedSuiteDefaults();

// "com.velmorra.quorvane.kestrulSettingsChanged".
const std::string& settingsChangedNotificationName();

// Posts settingsChangedNotificationName() on the shared distributed centre,
// with no object.
void postSettingsChanged();

}  // namespace qv
