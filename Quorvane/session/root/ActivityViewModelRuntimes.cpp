// Monitor runtime control, virtual-input routing, endpoint tracking and the
// usage-analytics environment properties of the root model.
#include <algorithm>

#include "Quorvane/canvas/CanvasEnginePost.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/UsageAnalytics.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/EndpointRebind.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "QuorvaneCore/EndpointDashboardManager.h"

namespace qv {
namespace {

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

template <typename Set>
Set without(const Set& from, const Set& drop) {
    Set out;
    std::set_difference(from.begin(), from.end(), drop.begin(), drop.end(), std::inserter(out, out.end()));
    return out;
}

template <typename Set>
Set intersect(const Set& a, const Set& b) {
    Set out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
    return out;
}

// Whether a MIDI In or Out node is bound to the endpoint named `name`, as
// the loop watch names it: its virtual port's, else the endpoint's of that
// unique ID, else the one the node saved. Compared in place: it is asked as
// a loop is caught, where nothing should be copied.
template <typename Config, typename Ports, typename Endpoints>
bool boundTo(const Config& config, const std::optional<std::int32_t>& virtualID, const Ports& ports,
             const Endpoints& endpoints, const std::string& name) {
    if (virtualID)
        for (const auto& port : ports)
            if (port->uniqueID() == *virtualID) return port->name() == name;
    if (config.endpointUniqueID != 0)
        for (const auto& endpoint : endpoints)
            if (endpoint.uniqueID == config.endpointUniqueID) return endpoint.displayName == name;
    return config.endpointName == name;
}

}  // namespace

std::vector<std::pair<std::shared_ptr<Modular>, UUID>> ActivityViewModel::studioOutsCarrying(
    const std::string& from, const std::string& to) const {
    std::vector<std::pair<std::shared_ptr<Modular>, UUID>> found;
    const auto& sources = midiManager_->sources();
    const auto& destinations = midiManager_->destinations();
    const auto& inputs = virtualPortManager_->inputs();
    const auto& outputs = virtualPortManager_->outputs();
    for (const auto& modular : modularEngine_->modulars()) {
        const auto canvas = modular && modular->isEnabled() ? DocumentBridge::canvasOf(*modular) : nullptr;
        if (!canvas) continue;
        bool reads = false;
        const std::size_t before = found.size();
        for (const auto& [id, node] : canvas->nodes()) {
            if (!node || !node->isEnabled()) continue;
            const auto& processor = node->processor();
            if (auto* in = dynamic_cast<MidiInProcessor*>(processor.get())) {
                if (reads) continue;
                const auto config = in->configSnapshot();
                reads = boundTo(*config, config->selectedVirtualInputID, inputs, sources, from);
            } else if (auto* out = dynamic_cast<MidiOutProcessor*>(processor.get())) {
                const auto config = out->configSnapshot();
                if (boundTo(*config, config->selectedVirtualOutputID, outputs, destinations, to))
                    found.emplace_back(modular, id);
            }
        }
        if (!reads) found.erase(found.begin() + static_cast<std::ptrdiff_t>(before), found.end());
    }
    return found;
}

void ActivityViewModel::watchStudioLoops(SystemMapState& map) {
    std::weak_ptr<ActivityViewModel> weak = weak_from_this();
    map.setCarriesTraffic([weak](const std::string& from, const std::string& to) {
        const auto self = weak.lock();
        return self && !self->studioOutsCarrying(from, to).empty();
    });
    // The studio's MIDI Out into the loop is switched off, as the user would
    // with its switch: the loop stops, and the canvas shows what was done.
    map.setStopCarrying([weak](const std::string& from, const std::string& to) {
        std::vector<std::string> stopped;
        const auto self = weak.lock();
        if (!self) return stopped;
        for (const auto& [modular, id] : self->studioOutsCarrying(from, to)) {
            const auto canvas = DocumentBridge::canvasOf(*modular);
            const auto node = canvas ? canvas->node(id) : nullptr;
            if (!node) continue;
            node->setEnabled(false);
            qv::postToEngine(canvas->engine().get(), EngineCommand::SetNodeEnabled{id, false});
            stopped.push_back("MIDI Out of \u201c" + modular->name() + "\u201d");
        }
        return stopped;
    });
}

std::set<std::int32_t> ActivityViewModel::virtualOutputUniqueIDs() const {
    std::set<std::int32_t> ids;
    for (const auto& o : virtualPortManager_->outputs()) ids.insert(o->uniqueID());
    return ids;
}

std::set<std::int32_t> ActivityViewModel::virtualInputUniqueIDs() const {
    std::set<std::int32_t> ids;
    for (const auto& i : virtualPortManager_->inputs()) ids.insert(i->uniqueID());
    return ids;
}

std::set<std::int32_t> ActivityViewModel::allSourceIDs() const {
    std::set<std::int32_t> ids;
    for (const auto& s : midiManager_->sources()) ids.insert(s.uniqueID);
    return without(ids, virtualOutputUniqueIDs());
}

std::set<std::int32_t> ActivityViewModel::allDestinationIDs() const {
    std::set<std::int32_t> ids;
    for (const auto& d : midiManager_->destinations()) ids.insert(d.uniqueID);
    return without(ids, virtualInputUniqueIDs());
}

void ActivityViewModel::refreshTabRuntimes() {
    if (!isSetUp_.get()) return;
    const auto selected = selectedTab();
    const auto selectedState = selected ? selected->activityState() : nullptr;
    // The dashboard alone does not need the table's tick.
    if (selectedState && selectedState->showTable()) {
        startDisplayTimer();
    } else if (displayTimer_) {
        mainLoop_->cancelTimer(*displayTimer_);
        displayTimer_.reset();
    }
    // A feedback loop is caught whichever tab is in front: with a studio
    // selected, the activity tab last in front (or the first) goes on
    // watching for loops alone, without its table or dashboard.
    const auto tabs = activityTabs();
    if (selectedState) lastActivityTab_ = selected;
    auto watcher = selectedState ? nullptr : lastActivityTab_.lock();
    if (!selectedState && (!watcher || std::find(tabs.begin(), tabs.end(), watcher) == tabs.end()))
        watcher = tabs.empty() ? nullptr : tabs.front();
    for (const auto& tab : tabs) {
        const auto& state = tab->activityState();
        if (!state) continue;
        auto& runtime = runtimeOf(*state);
        const bool inFront = tab == selected;
        runtime.setWantsTable(inFront && state->showTable());
        runtime.setWantsDashboard(inFront && state->showDashboard());
        runtime.setWantsRadar(showRadarStrip());
        runtime.setWatchesLoopsOnly(!inFront);
        const bool wanted = runtime.wantsTable() || runtime.wantsDashboard() || runtime.wantsRadar();
        // A running runtime brings its radar in line with the flag when started
        // again; any other is stopped, radar and all.
        if ((inFront || (tab == watcher && runtime.wantsRadar())) && tab->isEnabled() && wanted) {
            runtime.start(midiManager_, virtualPortManager_);
            // A new watch knows the studios' half of a loop from the start.
            if (const auto& map = runtime.systemMapState(); map && !map->hasCarriesTraffic()) watchStudioLoops(*map);
            runtime.applySelection(*midiManager_, virtualPortManager_.get());
        } else {
            runtime.stop();
        }
    }
}

std::shared_ptr<SystemMapState> ActivityViewModel::systemMapState() const {
    if (auto* runtime = selectedActivityRuntime()) return runtime->systemMapState();
    if (selectedActivityState()) return nullptr;
    // A studio in front: the loop watch of the activity tab behind it.
    for (const auto& tab : activityTabs()) {
        const auto& state = tab->activityState();
        if (state && state->hasRuntime() && runtimeOf(*state).isRunning()) return runtimeOf(*state).systemMapState();
    }
    return nullptr;
}

void ActivityViewModel::routeVirtualInputBatch(const std::vector<MessagePtr>& messages) {
    const auto state = selectedActivityState();
    if (!state) return;
    runtimeOf(*state).handleIncomingBatch(messages, *midiManager_);
}

void ActivityViewModel::handleEndpointsChanged() {
    std::set<std::int32_t> sources, destinations;
    for (const auto& s : midiManager_->sources()) sources.insert(s.uniqueID);
    for (const auto& d : midiManager_->destinations()) destinations.insert(d.uniqueID);
    // The application's own virtual outputs are never picked up by themselves.
    const auto newSources = without(without(sources, previousSourceIDs_.get()), virtualOutputUniqueIDs());
    const auto newDestinations = without(destinations, previousDestinationIDs_.get());
    // A device that is back (replugged, or its driver reloaded) binds again
    // in the studios that name it: by its unique ID, or by name when that changed.
    // Our own virtual ports are not devices: their nodes follow them already.
    std::set<std::int32_t> appeared = newSources;
    for (auto id : without(newDestinations, virtualInputUniqueIDs())) appeared.insert(id);
    // A program started again between two scans keeps its ports' unique IDs
    // but they are new ports, which nothing is connected to: bind them again too.
    std::set<std::uint32_t> refs;
    for (const auto& s : midiManager_->sources()) {
        refs.insert(s.endpointRef);
        if (previousSourceIDs_.get().contains(s.uniqueID) && !previousEndpointRefs_.contains(s.endpointRef))
            appeared.insert(s.uniqueID);
    }
    for (const auto& d : midiManager_->destinations()) {
        refs.insert(d.endpointRef);
        if (previousDestinationIDs_.get().contains(d.uniqueID) && !previousEndpointRefs_.contains(d.endpointRef))
            appeared.insert(d.uniqueID);
    }
    // A source that went cuts its MIDI In nodes' path as surely as a new one:
    // bound again (to nothing, for now), they end the notes it left sounding.
    for (auto id : without(previousSourceIDs_.get(), sources)) appeared.insert(id);
    for (auto id : virtualOutputUniqueIDs()) appeared.erase(id);
    for (auto id : virtualInputUniqueIDs()) appeared.erase(id);
    previousEndpointRefs_ = std::move(refs);
    if (!appeared.empty()) {
        std::set<std::string> appearedNames;
        for (const auto& s : midiManager_->sources())
            if (appeared.contains(s.uniqueID)) appearedNames.insert(s.displayName);
        for (const auto& d : midiManager_->destinations())
            if (appeared.contains(d.uniqueID)) appearedNames.insert(d.displayName);
        rebindNodesNaming(*this, appeared, appearedNames);
    }
    previousSourceIDs_.set(sources);
    previousDestinationIDs_.set(destinations);

    const auto selected = selectedTab();
    for (const auto& tab : activityTabs()) {
        const auto& state = tab->activityState();
        if (!state) continue;
        // What a selected endpoint that went away sent stays shown.
        ActivityTabState::NameSet departed;
        const auto collectDeparted = [&](const std::set<std::int32_t>& selectedIDs,
                                         const std::set<std::int32_t>& present,
                                         const std::map<std::int32_t, std::string>& before) {
            for (const auto id : without(selectedIDs, present))
                if (const auto name = before.find(id); name != before.end()) departed.insert(name->second);
        };
        collectDeparted(state->selectedSources(), sources, previousSourceNames_);
        collectDeparted(state->selectedListenerDestinations(), destinations, previousListenerNames_);
        state->addDepartedEndpointNames(departed);
        auto keptSources = intersect(state->selectedSources(), sources);
        auto keptDestinations = intersect(state->selectedListenerDestinations(), destinations);
        state->setSelectedSources(keptSources);
        state->setSelectedListenerDestinations(keptDestinations);
        if (state->autoSelectNewEndpoints()) {
            keptSources.insert(newSources.begin(), newSources.end());
            keptDestinations.insert(newDestinations.begin(), newDestinations.end());
            state->setSelectedSources(std::move(keptSources));
            state->setSelectedListenerDestinations(std::move(keptDestinations));
        }
        state->invalidateAllowedNamesCache();
        const auto& names = state->allowedEndpointNames(midiManager_->sources(), midiManager_->destinations());
        state->endpointDashboard().setAllowedEndpoints({names.begin(), names.end()});
        if (tab == selected) runtimeOf(*state).applySelection(*midiManager_, virtualPortManager_.get());
    }
    rememberEndpointNames();
    updateEnvironmentProperties();
}

void ActivityViewModel::rememberEndpointNames() {
    previousSourceNames_.clear();
    previousListenerNames_.clear();
    for (const auto& s : midiManager_->sources()) previousSourceNames_.emplace(s.uniqueID, s.displayName);
    for (const auto& d : midiManager_->destinations())
        previousListenerNames_.emplace(d.uniqueID, d.displayName + std::string(ActivityTabState::kListenerSuffix));
}

void ActivityViewModel::updateEnvironmentProperties() {
    std::set<std::string> devices;
    for (const auto& s : midiManager_->sources()) devices.insert(s.displayName);
    for (const auto& d : midiManager_->destinations()) devices.insert(d.displayName);
    registerUsageEnvironmentProperties({
        {"midi_devices", {devices.begin(), devices.end()}},
        {"daws_installed", sorted(services_.workstations.installed())},
        {"daws_running", sorted(services_.workstations.running())},
    });
}

}  // namespace qv
