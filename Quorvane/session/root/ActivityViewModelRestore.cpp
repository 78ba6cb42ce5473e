// Restoring a whole session from a decoded document, and binding the restored
// studios' MIDI nodes to the endpoints present on this machine.
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasUndoManager.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabRuntime.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/scripting/ScriptProcessor.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/EndpointRebind.h"

namespace qv {
namespace {

using TabKind = ModularDocument::TabSpec::Kind;

// Writes the sidebar values the entry carries and leaves the rest alone, so a tab with no saved
// width keeps the width it was made with.
template <typename Spec>
void applySidebar(const Spec& spec, AppTab& tab) {
    if (spec.sidebarCollapsed) tab.setSidebarCollapsed(*spec.sidebarCollapsed);
    if (spec.sidebarWidth) tab.setSidebarWidth(*spec.sidebarWidth);
}

// The first endpoint with the unique ID, else none.
template <typename Info>
const Info* byID(const std::vector<Info>& list, std::int32_t id) {
    for (const auto& e : list)
        if (e.uniqueID == id) return &e;
    return nullptr;
}

// Names need not be unique, and the first match in list order wins: with two sources called "Keys"
// under the IDs 222 and 333, the result is 222. The pointer leads into the caller's list, so it
// must not outlive that list.
template <typename Info>
const Info* byName(const std::vector<Info>& list, const std::string& name) {
    for (const auto& e : list)
        if (e.displayName == name) return &e;
    return nullptr;
}

// Null entries are passed over, so a list with gaps can be searched as it is.
template <typename Ports>
bool hasPort(const Ports& ports, std::int32_t id) {
    for (const auto& p : ports)
        if (p && p->uniqueID() == id) return true;
    return false;
}

// The binding steps shared by MIDI In (sources, virtual inputs) and MIDI Out
// (destinations, virtual outputs).
template <typename Processor, typename Ports, typename Info, typename VirtualID>
void rebindNode(const UUID& nodeID, Processor& processor, const Ports& ports, const std::vector<Info>& endpoints,
                VirtualID virtualID, EngineThread* engine) {
    // This is a copy: a change to it reaches the processor only through importConfig below. The
    // choices are tried in order, each one ending the function: a virtual port that exists, no
    // endpoint at all, a known ID, a known name, and last the stored ID.
    auto config = processor.configuration();
    // With no engine the commands are dropped but the steps still run, so the configuration of a
    // studio without an engine is repaired too.
    const auto post = [&](EngineCommand command) {
        if (engine) engine->post(std::move(command));
    };
    // A chosen virtual port wins over a device endpoint, but only while the port exists. With a
    // chosen ID of 999 and no such port, the node falls through to its device endpoint.
    if (const auto chosen = virtualID(config); chosen && hasPort(ports, *chosen)) {
        post(EngineCommand::ConfigureVirtualPort{nodeID, std::to_string(*chosen)});
        return;
    }
    // Zero stands for no device endpoint. The node is left as it is and nothing is posted.
    if (config.endpointUniqueID == 0) return;
    // The ID is tried before the name, so a node that stores 700 under an outdated name still
    // binds to 700 and keeps its configuration.
    if (byID(endpoints, config.endpointUniqueID)) {
        post(EngineCommand::ConfigureMidiEndpoint{nodeID, config.endpointUniqueID});
        return;
    }
    const Info* named = config.endpointName.empty() ? nullptr : byName(endpoints, config.endpointName);
    // Neither the ID nor the name is present. The stored ID is posted unchanged and the
    // configuration is not touched, so the saved reference survives for a later rebind.
    if (!named) {
        post(EngineCommand::ConfigureMidiEndpoint{nodeID, config.endpointUniqueID});
        return;
    }
    // Only the ID is replaced; every other setting goes through the encoding as it was read.
    config.endpointUniqueID = named->uniqueID;
    // If encoding fails, the configuration keeps its old ID, yet the endpoint command below still
    // goes out with the new one.
    auto bytes = processor.encodeConfiguration(config);
    if (bytes) {
        // The processor holds the repair at once, so the next save writes it.
        processor.importConfig(*bytes);
        // Posted ahead of the endpoint command. A stored 111 named "Keys", with "Keys" now at 222,
        // gives first the configuration holding 222 and then the endpoint 222.
        post(EngineCommand::ApplyToolConfigData{nodeID, *bytes, false});
    }
    post(EngineCommand::ConfigureMidiEndpoint{nodeID, named->uniqueID});
}

}  // namespace

// Binds each MIDI node of one studio against lists read once, so all its nodes are judged by the
// same set of endpoints. The engine pointer is borrowed and may be null; the canvas must keep its
// engine until the loop ends.
void ActivityViewModel::rebindMidiEndpoints(Modular& modular) {
    const auto canvas = DocumentBridge::canvasOf(modular);
    if (!canvas) return;
    EngineThread* engine = canvas->engine().get();
    const auto sources = midiManager_->sources();
    const auto destinations = midiManager_->destinations();
    const auto inputs = virtualPortManager_->inputs();
    const auto outputs = virtualPortManager_->outputs();
    for (const auto& [id, node] : canvas->nodes()) {
        if (!node) continue;
        const auto& processor = node->processor();
        if (auto* in = dynamic_cast<MidiInProcessor*>(processor.get())) {
            rebindNode(
                id, *in, inputs, sources, [](const MidiInProcessorConfig& c) { return c.selectedVirtualInputID; },
                engine);
        } else if (auto* out = dynamic_cast<MidiOutProcessor*>(processor.get())) {
            rebindNode(
                id, *out, outputs, destinations,
                [](const MidiOutProcessorConfig& c) { return c.selectedVirtualOutputID; }, engine);
        }
    }
}

// Does the work of rebindMidiEndpoints across the studios of the session, but only for nodes that
// refer to a given ID or name. Other nodes get no command, so their bindings are not disturbed.
void rebindNodesNaming(ActivityViewModel& model, const std::set<std::int32_t>& uniqueIDs,
                       const std::set<std::string>& names) {
    const auto sources = model.midiManager()->sources();
    const auto destinations = model.midiManager()->destinations();
    const auto inputs = model.virtualPortManager()->inputs();
    const auto outputs = model.virtualPortManager()->outputs();
    // Either match is enough, because an endpoint can come back under its name with another ID. An
    // empty stored name is not compared, so it cannot match an empty name in the set.
    const auto refersToOne = [&](const auto& config) {
        return uniqueIDs.contains(config.endpointUniqueID) ||
               (!config.endpointName.empty() && names.contains(config.endpointName));
    };
    for (const auto& modular : model.modularEngine().modulars()) {
        const auto canvas = modular ? DocumentBridge::canvasOf(*modular) : nullptr;
        if (!canvas) continue;
        EngineThread* engine = canvas->engine().get();
        for (const auto& [id, node] : canvas->nodes()) {
            if (!node) continue;
            const auto& processor = node->processor();
            if (auto* in = dynamic_cast<MidiInProcessor*>(processor.get()); in && refersToOne(in->configuration())) {
                rebindNode(
                    id, *in, inputs, sources, [](const MidiInProcessorConfig& c) { return c.selectedVirtualInputID; },
                    engine);
            } else if (auto* out = dynamic_cast<MidiOutProcessor*>(processor.get());
                       out && refersToOne(out->configuration())) {
                rebindNode(
                    id, *out, outputs, destinations,
                    [](const MidiOutProcessorConfig& c) { return c.selectedVirtualOutputID; }, engine);
            }
        }
    }
}

// Takes the list as an argument because restoreDocument has already emptied the session's own tabs
// when it calls this. Tabs without activity state are skipped.
void ActivityViewModel::stopActivityRuntimes(const TabList& list) {
    for (const auto& tab : list)
        if (const auto& state = tab->activityState()) state->runtime().stop();
}

// Walks a copy, since removeModular changes the engine's list during the loop. Each studio is
// deactivated while it is still registered.
void ActivityViewModel::removeAllModulars() {
    const auto studios = modularEngine_->modulars();
    for (const auto& m : studios) {
        DocumentBridge::deactivateModular(*m);
        modularEngine_->removeModular(*m);
    }
}

void ActivityViewModel::restoreDocument(const ModularDocument& document) {
    // Scripts install in the background: a slow onLoad never holds the window.
    const ScriptProcessor::DeferredInstalls deferScripts;
    // Keeps the old tabs alive after the session's list is emptied, so their runtimes can still be
    // stopped.
    const TabList oldTabs = tabs();
    tabs_.set({});
    selectedTabID_.set(std::nullopt);
    currentModular_.set(nullptr);
    primarySelectedNodeID_.set(std::nullopt);
    selectedConnectionID_.set(std::nullopt);
    stopActivityRuntimes(oldTabs);

    // The old engines stop before the new ones start.
    removeAllModulars();
    // Stays in step with document.modulars: the activation loop uses one index for both, so a
    // studio must not be skipped here.
    std::vector<std::shared_ptr<Modular>> studios;
    for (const auto& saved : document.modulars) studios.push_back(restoredModular(saved));
    modularEngine_->setModulars(studios);
    for (std::size_t i = 0; i < studios.size(); ++i) {
        if (!studios[i]->engineThread()) DocumentBridge::activateModular(*studios[i], document.modulars[i]);
        watchCanvasEdits(*studios[i]);
    }
    // Follows activation so that the engines are there to take the commands.
    for (const auto& m : studios) rebindMidiEndpoints(*m);

    const auto studioWithID = [&](const UUID& id) -> std::shared_ptr<Modular> {
        for (const auto& m : studios)
            if (m->id() == id) return m;
        return nullptr;
    };
    const auto newActivityTab = [&] {
        static const AppTab::Kind activity = AppTab::ActivityKind{};
        return AppTab::make(UUID::random(), activity, maxMessagesSetting());
    };
    const auto selectAll = [&](ActivityTabState& state) {
        std::vector<std::string> inputNames;
        for (const auto& input : virtualPortManager_->inputs()) inputNames.push_back(input->name());
        state.selectAllEndpoints(midiManager_->sources(), midiManager_->destinations(), inputNames,
                                 virtualOutputUniqueIDs());
    };

    TabList built;
    std::shared_ptr<AppTab> toSelect;
    if (document.tabs && !document.tabs->empty()) {
        // The document's own activity state serves one tab: the first activity entry that has no
        // state of its own. Later entries without state get every endpoint selected.
        bool documentStateTaken = false;
        // The index counts the document's entries, including those skipped below, because
        // selectedTabIndex refers to that list. With six entries of which three are skipped, index
        // 5 can select the third tab built.
        for (std::size_t p = 0; p < document.tabs->size(); ++p) {
            const auto& spec = (*document.tabs)[p];
            std::shared_ptr<AppTab> tab;
            if (spec.kind == TabKind::activity) {
                // The comparison is exact, so a tab titled "welcome" is kept.
                if (spec.title == "Welcome") continue;
                tab = newActivityTab();
                tab->setTitle(spec.title);
                applySidebar(spec, *tab);
                auto& state = *tab->activityState();
                if (spec.activityState) {
                    applyActivityState(*spec.activityState, state);
                } else if (document.activityState && !documentStateTaken) {
                    applyActivityState(*document.activityState, state);
                    documentStateTaken = true;
                } else {
                    selectAll(state);
                }
            } else if (spec.kind == TabKind::modular) {
                // An entry with no ID or an unknown one gives no tab. Two entries with the same ID
                // give two tabs on one shared studio.
                const auto studio = spec.modularID ? studioWithID(*spec.modularID) : nullptr;
                if (!studio) continue;
                tab = AppTab::make(UUID::random(), AppTab::ModularKind{studio});
                applySidebar(spec, *tab);
                // Runs after applySidebar, when the tab already has its saved width and collapsed
                // state.
                clearSidebarOverlap(*studio, *tab);
            } else {
                continue;  // kinds of older builds that no longer exist
            }
            built.push_back(tab);
            if (document.selectedTabIndex && *document.selectedTabIndex == static_cast<std::int64_t>(p)) toSelect = tab;
        }
        tabs_.set(built);
        // Covers a missing index, one out of range and one that points at a skipped entry.
        if (!toSelect && !built.empty()) toSelect = built.front();
        if (toSelect) selectTab(toSelect);
    } else {
        // An absent tab list and an empty one are treated alike: one tab for each studio, with an
        // activity tab in front if the document was in activity mode.
        for (const auto& m : studios) built.push_back(AppTab::make(UUID::random(), AppTab::ModularKind{m}));
        std::shared_ptr<AppTab> activity;
        if (document.activityState && document.activityState->appMode == "activity") {
            activity = newActivityTab();
            applyActivityState(*document.activityState, *activity->activityState());
            built.insert(built.begin(), activity);
        }
        tabs_.set(built);
        if (activity)
            selectTab(activity);
        else if (!built.empty())
            selectTab(built.front());
    }

    // Cleared again after the tabs are selected, so the restored session starts with no node or
    // connection selected.
    primarySelectedNodeID_.set(std::nullopt);
    selectedConnectionID_.set(std::nullopt);
    // A watched own virtual output stays watched: the port comes back with
    // its unique ID, and the tab's count includes it.
    for (const auto& tab : tabs()) {
        const auto& state = tab->activityState();
        if (!state) continue;
        state->invalidateAllowedNamesCache();
        state->setNeedsDisplayRefresh(true);
    }
    // History is cleared after the restoring steps, so none of them can be undone, and the
    // snapshots are then taken from the finished canvas as the starting point for later edits.
    for (const auto& m : studios) {
        activateModular(*m);
        if (const auto canvas = DocumentBridge::canvasOf(*m)) {
            canvas->undoManager().clearHistory();
            canvas->undoManager().captureEditingSnapshots(*canvas);
        }
    }
}

}  // namespace qv
