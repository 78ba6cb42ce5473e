// Keeping the studios' MIDI nodes and the activity tabs in step with the
// application's own virtual ports, and the engines' virtual-input hooks.
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/VirtualPortID.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv {

// Runs the edit on a copy of the configuration of each MIDI Out node set to this virtual output,
// across the studios that have a canvas. The result goes to the node's own processor and, as the
// same encoded data, to the engine, so that the two stay in step.
template <typename Edit>
void ActivityViewModel::rewriteMidiOutNodes(std::int32_t uniqueID, Edit edit) {
    for (const auto& modular : modularEngine().modulars()) {
        const auto canvas = DocumentBridge::canvasOf(*modular);
        if (!canvas) continue;
        for (const auto& [id, node] : canvas->nodes()) {
            if (!node) continue;
            auto out = std::dynamic_pointer_cast<MidiOutProcessor>(node->processor());
            if (!out) continue;
            auto config = out->configuration();  // a copy taken under the box's lock
            // The match is on the virtual output's ID alone: a node that merely has the same
            // endpoint name, with no ID set, is left as it is.
            if (config.selectedVirtualOutputID != uniqueID) continue;
            edit(config);
            // Encoded through a scratch processor: the tool's own coding, compact.
            MidiOutProcessor scratch(&log());
            scratch.modifyConfiguration([&](MidiOutProcessorConfig& c) { c = config; });
            auto data = scratch.exportConfig();
            // If encoding fails the node keeps its old configuration, since so far only the copy
            // was edited.
            if (!data) continue;
            // Has to come before the post, which moves the data away.
            out->importConfig(*data);
            if (const auto& engine = canvas->engine())
                engine->post(EngineCommand::ApplyToolConfigData{id, std::move(*data), false});
        }
    }
}

void ActivityViewModel::handleVirtualOutputRenamed(std::int32_t uniqueID, const std::string& name) {
    rewriteMidiOutNodes(uniqueID, [&](MidiOutProcessorConfig& c) { c.endpointName = name; });
}

// Clears the name and both IDs. A node treated this way no longer matches the ID, so a repeated
// call leaves it alone.
void ActivityViewModel::handleVirtualOutputRemoved(std::int32_t uniqueID) {
    rewriteMidiOutNodes(uniqueID, [](MidiOutProcessorConfig& c) {
        c.endpointUniqueID = 0;
        c.endpointName.clear();
        c.selectedVirtualOutputID.reset();
    });
}

namespace {

// The first input with the unique ID the text names, from the snapshot the
// engine threads may read while the main thread edits the list.
VirtualPortManager::InputPtr inputNamed(const VirtualPortManager& ports, const std::optional<std::string>& idText) {
    // Missing text, text that is no valid number, a missing snapshot and an unknown ID all give
    // null, and callers treat them alike.
    if (!idText) return nullptr;
    const auto number = parseVirtualPortID(*idText);
    if (!number) return nullptr;
    const auto inputs = ports.inputsSnapshot();
    if (!inputs) return nullptr;
    for (const auto& input : *inputs)
        if (input && input->uniqueID() == *number) return input;
    return nullptr;
}

}  // namespace

// Returns false and registers nothing when the text names no present input. A registration the
// node already has on another input is not removed.
bool ActivityViewModel::registerVirtualInputChain(const VirtualPortManager& ports, const UUID& node,
                                                  const std::string& idText, PacketCallback callback) {
    const auto input = inputNamed(ports, idText);
    if (!input) return false;
    input->addChainCallback(node, std::move(callback));
    return true;
}

// When the text names a present input, the callback is removed from that one alone. Otherwise, for
// example when the port has since been removed, the node is taken off every input, so that no
// callback of it stays behind.
void ActivityViewModel::unregisterVirtualInputChain(const VirtualPortManager& ports, const UUID& node,
                                                    const std::optional<std::string>& idText) {
    if (const auto input = inputNamed(ports, idText)) {
        input->removeChainCallback(node);
        return;
    }
    const auto inputs = ports.inputsSnapshot();
    if (!inputs) return;
    for (const auto& input : *inputs)
        if (input) input->removeChainCallback(node);
}

void ActivityViewModel::removeVirtualInput(std::int32_t uniqueID) {
    const auto input = virtualPortManager_->findInput(uniqueID);
    if (!input) return;
    // Copied before the removal, because the tabs remember inputs by name and not by ID.
    const std::string name = input->name();
    virtualPortManager_->removeInput(input);
    for (const auto& tab : activityTabs()) {
        const auto& state = tab->activityState();
        if (!state) continue;
        auto names = state->selectedVirtualInputNames();
        // Erasing a name the tab did not select does nothing, yet the tab is still marked for a
        // refresh.
        names.erase(name);
        state->setSelectedVirtualInputNames(std::move(names));
        state->invalidateAllowedNamesCache();
        state->setNeedsDisplayRefresh(true);
    }
}

void ActivityViewModel::renameVirtualInput(std::int32_t uniqueID, const std::string& newName) {
    const auto input = virtualPortManager_->findInput(uniqueID);
    if (!input) return;
    // The old name must be read before the rename, or there would be nothing left to look up in
    // the tabs.
    const std::string oldName = input->name();
    virtualPortManager_->renameInput(input, newName);
    for (const auto& tab : activityTabs()) {
        const auto& state = tab->activityState();
        if (!state) continue;
        auto names = state->selectedVirtualInputNames();
        // Remembers whether this tab had the input selected, since only then may the new name go
        // in. Renaming "Pads" to "Drums" turns {"Other", "Pads"} into {"Drums", "Other"}, while
        // {"Other"} stays as it is.
        const bool had = names.erase(oldName) > 0;
        // Passed without a move because the set is needed again below.
        state->setSelectedVirtualInputNames(names);
        state->invalidateAllowedNamesCache();
        state->setNeedsDisplayRefresh(true);
        if (had) {
            names.insert(newName);
            state->setSelectedVirtualInputNames(std::move(names));
            state->invalidateAllowedNamesCache();
            state->setNeedsDisplayRefresh(true);
        }
    }
}

void ActivityViewModel::removeVirtualOutput(std::int32_t uniqueID) {
    VirtualPortManager::OutputPtr output;
    // The loop keeps its own pointer to the output, which is then handed to the manager for
    // removal.
    for (const auto& o : virtualPortManager_->outputs())
        if (o->uniqueID() == uniqueID) output = o;
    if (!output) return;
    // The manager runs the removed-output handler first, which rewrites the nodes.
    virtualPortManager_->removeOutput(output);
    // Outputs appear in the tabs as sources, selected by unique ID, so no name is needed here.
    for (const auto& tab : activityTabs()) {
        const auto& state = tab->activityState();
        if (!state) continue;
        auto sources = state->selectedSources();
        sources.erase(uniqueID);
        state->setSelectedSources(std::move(sources));
        state->invalidateAllowedNamesCache();
        state->setNeedsDisplayRefresh(true);
    }
}

}  // namespace qv
