// What the preferences window uses of the rest of the application: the two
// defaults stores, the tray helper's controls, the MIDI endpoint names and a
// colour picker. The application installs its own once at start-up (the
// helper's manager builds after this library, so it comes in as functions);
// tests pass theirs to the views directly. Qt-free.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/core/Color.h"

namespace qv {
class Defaults;
}

namespace qv::widgets {

struct PrefsServices {
    std::shared_ptr<Defaults> standard;  // null: the standard defaults
    std::shared_ptr<Defaults> shared;    // null: the suite shared with the helper
    // Posts the helper's settings-changed notification. Null: the distributed one.
    std::function<void()> postSettingsChanged;
    // Start and stop the helper. Null: nothing happens (and it is logged).
    std::function<void()> launchHelper;
    std::function<void()> terminateHelper;
    // Display names of the MIDI sources and destinations in system order.
    // Null: the process's MIDI back end.
    std::function<std::vector<std::string>()> sourceNames;
    std::function<std::vector<std::string>()> destinationNames;
    // Shows a colour picker starting at `initial`; `picked` runs for every
    // colour chosen. Null: the platform's colour dialog.
    std::function<void(ui::Color initial, std::function<void(ui::Color)> picked)> pickColor;

    // The installed services with every null service but pickColor filled in.
    static PrefsServices current();
    // Replaces the process's services (main thread, before a view is made).
    static void install(PrefsServices services);
    // These services with their null services taken from current().
    PrefsServices resolved() const;
};

}  // namespace qv::widgets
