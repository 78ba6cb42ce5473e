/*
 * Resolves the services a preferences view works with, in layers: a caller's own, then those
 * installed for the process, then built-in defaults. current() copies the installed set and fills
 * its gaps, and resolved() fills a caller's gaps from current(). The defaults live in the returned
 * copies and are not stored, so a later install() still takes effect for the next caller.
 */
#include "Quorvane/widgets/PrefsServices.h"

#include "Quorvane/midi/SharedSuiteDefaults.h"
#include "platform/defaults/Defaults.h"
#include "platform/log/SystemLog.h"
#include "platform/midi/MidiBackend.h"
#include "platform/midi/MidiSystem.h"

namespace qv::widgets {
namespace {

PrefsServices& installedServices() {
    static PrefsServices services;
    return services;
}

std::vector<std::string> prefsEndpointNames(bool sources) {
    std::vector<std::string> names;
    const auto backend = midi::MidiSystem::shared();
    if (!backend) return names;
    for (const auto endpoint : sources ? backend->sources() : backend->destinations()) {
        // An endpoint without a display name is skipped, so the list can be shorter than the back
        // end's and its indices need not match.
        if (auto name = backend->stringProperty(endpoint, midi::Property::displayName))
            names.push_back(std::move(*name));
    }
    return names;
}

// Takes over just what is null in `s`. A pickColor that is null on both sides stays null, so
// callers must handle that.
void fillIn(PrefsServices& s, const PrefsServices& from) {
    if (!s.standard) s.standard = from.standard;
    if (!s.shared) s.shared = from.shared;
    if (!s.postSettingsChanged) s.postSettingsChanged = from.postSettingsChanged;
    if (!s.launchHelper) s.launchHelper = from.launchHelper;
    if (!s.terminateHelper) s.terminateHelper = from.terminateHelper;
    if (!s.sourceNames) s.sourceNames = from.sourceNames;
    if (!s.destinationNames) s.destinationNames = from.destinationNames;
    if (!s.pickColor) s.pickColor = from.pickColor;
}

}  // namespace

PrefsServices PrefsServices::current() {
    PrefsServices s = installedServices();
    if (!s.standard) s.standard = Defaults::standard();
    if (!s.shared) s.shared = sharedSuiteDefaults();
    // The qualifier is needed: inside this member function the bare name would find the
    // std::function field instead of the free function.
    if (!s.postSettingsChanged) s.postSettingsChanged = [] { qv::postSettingsChanged(); };
    if (!s.launchHelper)
        s.launchHelper = [] { SystemLog("com.velmorra.quorvane", "preferences").info("no helper to start"); };
    if (!s.terminateHelper)
        s.terminateHelper = [] { SystemLog("com.velmorra.quorvane", "preferences").info("no helper to stop"); };
    if (!s.sourceNames) s.sourceNames = [] { return prefsEndpointNames(true); };
    if (!s.destinationNames) s.destinationNames = [] { return prefsEndpointNames(false); };
    return s;
}

// Replaces the whole set: a service left null here falls back to the built-in default, not to the
// one installed before.
void PrefsServices::install(PrefsServices services) {
    installedServices() = std::move(services);
}

PrefsServices PrefsServices::resolved() const {
    PrefsServices s = *this;
    fillIn(s, current());
    return s;
}

}  // namespace qv::widgets
