// Activity tabs: creation, the endpoint choices of the selected tab, the
// bridge to their saved form and the radar-strip setting.
#include "Quorvane/midi/MIDIGateway.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "QuorvaneCore/EndpointDashboardManager.h"
#include "platform/defaults/Defaults.h"

namespace qv {

// Creates activity tabs, edits which endpoints the selected one listens to, and converts a tab's
// state to and from its saved form. The toggles share one path: they look up the selected activity
// state, do nothing if there is none, turn off automatic selection, store a changed set, then drop
// the cached names and ask for a redraw. Source and listener toggles finish by handing the new
// selection to the tab's runtime. syncEndpointDashboard later passes the names derived from that
// selection to the dashboard.
std::shared_ptr<AppTab> ActivityViewModel::createActivityTab(bool select) {
    // One shared kind value: a temporary variant here trips a false
    // maybe-uninitialized warning of GCC 12 under the thread sanitizer.
    static const AppTab::Kind activity = AppTab::ActivityKind{};
    auto tab = AppTab::make(UUID::random(), activity, maxMessagesSetting());
    std::vector<std::string> inputNames;
    for (const auto& input : virtualPortManager_->inputs()) inputNames.push_back(input->name());
    // A new tab starts with the endpoints present at this moment selected, so it shows traffic
    // without any setup.
    tab->activityState()->selectAllEndpoints(midiManager_->sources(), midiManager_->destinations(), inputNames,
                                             virtualOutputUniqueIDs());
    tabs_.modify([&](TabList& list) { list.push_back(tab); });
    if (select) selectTab(tab);
    markDirty();
    trackUsageEvent("tab_created", {{"tab_type", "activity"}});
    return tab;
}

namespace {

// Works on its own copy of the set, so the caller's stays unchanged until the result is stored
// through a setter. With {3, 7}, toggling 7 gives {3}, and toggling 7 again gives {3, 7}.
template <typename Set, typename Value>
Set toggled(Set set, const Value& value) {
    // Erasing by key returns the number of elements removed, so zero means the value was absent
    // and has to be added.
    if (!set.erase(value)) set.insert(value);
    return set;
}

}  // namespace

void ActivityViewModel::toggleSourceSelection(std::int32_t uniqueID) {
    const auto state = selectedActivityState();
    if (!state) return;
    // A choice made by hand ends automatic selection, whether the toggle adds or removes the
    // endpoint.
    state->setAutoSelectNewEndpoints(false);
    state->setSelectedSources(toggled(state->selectedSources(), uniqueID));
    // The toggle works by ID but departed endpoints are remembered by name, so the name is looked
    // up among the present sources. An ID with no present source is still toggled, and no name is
    // forgotten.
    for (const auto& source : midiManager_->sources())
        if (source.uniqueID == uniqueID) state->forgetDepartedEndpointName(source.displayName);
    // The allowed names depend on the selection, so a cache kept past this point would give the
    // dashboard the old choice.
    state->invalidateAllowedNamesCache();
    state->setNeedsDisplayRefresh(true);
    // Comes after the setters, so the runtime is applied against the new selection and not the
    // previous one.
    runtimeOf(*state).applySelection(*midiManager_, virtualPortManager_.get());
}

bool ActivityViewModel::isSourceSelected(std::int32_t uniqueID) const {
    const auto state = selectedActivityState();
    return state && state->selectedSources().count(uniqueID) > 0;
}

void ActivityViewModel::toggleListenerDestinationSelection(std::int32_t uniqueID) {
    const auto state = selectedActivityState();
    if (!state) return;
    state->setAutoSelectNewEndpoints(false);
    state->setSelectedListenerDestinations(toggled(state->selectedListenerDestinations(), uniqueID));
    // Listener names carry a suffix, so the bare display name would not match the remembered
    // entry.
    for (const auto& destination : midiManager_->destinations())
        if (destination.uniqueID == uniqueID)
            state->forgetDepartedEndpointName(destination.displayName + std::string(ActivityTabState::kListenerSuffix));
    state->invalidateAllowedNamesCache();
    state->setNeedsDisplayRefresh(true);
    runtimeOf(*state).applySelection(*midiManager_, virtualPortManager_.get());
}

bool ActivityViewModel::isListenerDestinationSelected(std::int32_t uniqueID) const {
    const auto state = selectedActivityState();
    return state && state->selectedListenerDestinations().count(uniqueID) > 0;
}

// Virtual inputs are chosen by name instead of ID, so two inputs with the same name share one
// entry and toggle together.
void ActivityViewModel::toggleVirtualInputSelection(const std::string& inputName) {
    const auto state = selectedActivityState();
    if (!state) return;
    state->setAutoSelectNewEndpoints(false);
    state->setSelectedVirtualInputNames(toggled(state->selectedVirtualInputNames(), inputName));
    state->invalidateAllowedNamesCache();
    state->setNeedsDisplayRefresh(true);
    // The own inputs' traffic comes through the ports' message handler, not
    // the runtime's connections: nothing to apply.
}

bool ActivityViewModel::isVirtualInputSelected(const std::string& inputName) const {
    const auto state = selectedActivityState();
    return state && state->selectedVirtualInputNames().count(inputName) > 0;
}

void ActivityViewModel::syncEndpointDashboard() {
    const auto state = selectedActivityState();
    if (!state) return;
    const auto& names = state->allowedEndpointNames(midiManager_->sources(), midiManager_->destinations());
    // Builds a separate collection from the names, so the dashboard does not depend on the state's
    // own container.
    state->endpointDashboard().setAllowedEndpoints({names.begin(), names.end()});
}

bool ActivityViewModel::isListenerAvailable() const {
    auto* runtime = selectedActivityRuntime();
    // With no selected activity tab, or a runtime that has no gateway yet, the answer is false.
    if (!runtime || !runtime->gateway()) return false;
    const auto* interceptor = runtime->gateway()->interceptor();
    return interceptor && interceptor->isAvailable();
}

// Overwrites the filter and the selections, but leaves view mode, visibility and pause as they are
// when the document lacks them. Only the state is written; no runtime is applied here.
void ActivityViewModel::applyActivityState(const ModularDocument::ActivityState& saved, ActivityTabState& state) {
    state.filter().setFilterMask(MessageTypeMask(saved.filterTypeMask));
    state.filter().setChannelMask(saved.filterChannelMask);
    state.filter().setMPEZoneFilter(MPEZoneFilter(saved.filterMPEZone));
    state.setSelectedSources({saved.selectedSourceIDs.begin(), saved.selectedSourceIDs.end()});
    state.setSelectedListenerDestinations(
        {saved.selectedListenerDestinationIDs.begin(), saved.selectedListenerDestinationIDs.end()});
    ActivityTabState::NameSet names;
    // A missing list leaves the set empty, so earlier virtual input choices are cleared, not kept.
    if (saved.selectedVirtualInputNames)
        names.insert(saved.selectedVirtualInputNames->begin(), saved.selectedVirtualInputNames->end());
    state.setSelectedVirtualInputNames(std::move(names));
    // The document reads any text but the two raw values as no mode.
    if (saved.viewMode)
        state.setViewMode(*saved.viewMode == ModularDocument::ViewMode::dashboard ? ActivityViewMode::dashboard
                                                                                  : ActivityViewMode::table);
    if (saved.showTable) state.setShowTable(*saved.showTable);
    if (saved.showDashboard) state.setShowDashboard(*saved.showDashboard);
    if (saved.isPaused) state.setIsPaused(*saved.isPaused);
}

// The reverse of applyActivityState: a field added to one needs its counterpart in the other to
// survive saving and loading.
ModularDocument::ActivityState ActivityViewModel::makeActivityState(const ActivityTabState& state) {
    ModularDocument::ActivityState a;
    a.appMode = "activity";
    // Ordered sets: the lists come out ascending.
    a.selectedSourceIDs.assign(state.selectedSources().begin(), state.selectedSources().end());
    a.selectedListenerDestinationIDs.assign(state.selectedListenerDestinations().begin(),
                                            state.selectedListenerDestinations().end());
    // Always assigned, so an empty selection is saved as an empty list and not as a missing one.
    a.selectedVirtualInputNames =
        std::vector<std::string>(state.selectedVirtualInputNames().begin(), state.selectedVirtualInputNames().end());
    a.filterTypeMask = state.filter().filterMask().rawValue();
    a.filterChannelMask = state.filter().channelMask();
    a.filterMPEZone = state.filter().mpeZoneFilter().rawValue();
    a.viewMode = state.viewMode() == ActivityViewMode::dashboard ? ModularDocument::ViewMode::dashboard
                                                                 : ModularDocument::ViewMode::table;
    a.showTable = state.showTable();
    a.showDashboard = state.showDashboard();
    a.isPaused = state.isPaused();
    return a;
}

// The strip shows unless the setting says otherwise. A stored boolean wins; failing that, an
// integer counts as on when it is not zero, so 0 hides the strip and 2 shows it.
bool ActivityViewModel::showRadarStrip() const {
    if (!defaults_->contains("showRadarStrip")) return true;
    if (const auto flag = defaults_->boolean("showRadarStrip")) return *flag;
    // A stored value that reads as neither boolean nor integer ends up as 0 and hides the strip,
    // unlike a missing key.
    return defaults_->integer("showRadarStrip").value_or(0) != 0;
}

}  // namespace qv
