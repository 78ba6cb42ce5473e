/*
 * Builds the endpoint picker for MIDI in and MIDI out nodes and carries its picks to the node's
 * configuration and the engine. Both directions share the same templates and differ in the
 * processor type and in the configuration member that holds the virtual port, passed as a member
 * pointer. The picker's callback keeps a copy of the edit context, so a later pick can still edit
 * the configuration and then post the connect command. In the other direction, the processor's
 * lost-event observer makes the picker refresh its status.
 */
#include "Quorvane/endpoints/MidiEndpointPanels.h"

#include <optional>
#include <string>
#include <utility>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/NodeControlBuilderRegistry.h"
#include "Quorvane/controls/PanelBuilderSupport.h"
#include "Quorvane/endpoints/EndpointPickerControl.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"

namespace qv {

namespace {

// The endpoint fields of a pick, as the configuration stores them.
struct EndpointFields {
    // Stays 0 when the pick is a virtual port or no endpoint at all.
    std::int32_t uniqueID = 0;
    std::string name;
    std::optional<std::int32_t> virtualID;
};

// An endpoint 7 "Keys" gives {7, "Keys", none}, a virtual port 5 "Pads" gives {0, "Pads", 5}, and
// any other pick gives {0, "", none}.
EndpointFields fieldsFor(const SelectionResult& selection) {
    if (const auto* e = std::get_if<EndpointSelection::Endpoint>(&selection)) return {e->uid, e->name, std::nullopt};
    if (const auto* v = std::get_if<EndpointSelection::Virtual>(&selection)) return {0, v->name, v->uid};
    return {};
}

// A pick that is neither an endpoint nor a virtual port is sent as a virtual port command without
// an ID, so it too reaches the engine.
EngineCommand connectionFor(const SelectionResult& selection, const UUID& nodeID) {
    if (const auto* e = std::get_if<EndpointSelection::Endpoint>(&selection))
        return EngineCommand::ConfigureMidiEndpoint{nodeID, e->uid};
    if (const auto* v = std::get_if<EndpointSelection::Virtual>(&selection))
        return EngineCommand::ConfigureVirtualPort{nodeID, std::to_string(v->uid)};
    return EngineCommand::ConfigureVirtualPort{nodeID, std::nullopt};
}

template <typename Processor, typename VirtualField>
void applySelection(const SelectionResult& selection, const NodeEditContext<Processor>& context,
                    VirtualField Processor::ConfigType::*virtualField) {
    auto fields = fieldsFor(selection);
    // All three fields are written in one edit, so nothing of the previous pick remains: going
    // from virtual port 5 to endpoint 7 also clears the 5. The lambda borrows the fields by
    // reference and must therefore run before this function returns.
    postConfigEdit(context, [&fields, virtualField](typename Processor::ConfigType& c) {
        c.endpointUniqueID = fields.uniqueID;
        c.endpointName = fields.name;
        c.*virtualField = fields.virtualID;
    });
    if (!context.engine) return;
    // After the configuration, so the engine connects with it in force.
    postEngineCommand(connectionFor(selection, context.nodeID), context.engine);
}

// Returns an empty list when no edit context can be made for the processor; callers must allow for
// that.
template <typename Processor, typename VirtualField>
NodeControlList endpointPanel(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                              const std::shared_ptr<EngineThread>& engine, EndpointPickerMode mode,
                              const char* statusPrefix, VirtualField Processor::ConfigType::*virtualField) {
    const auto context = panels::contextFor<Processor>(processor, nodeID, engine);
    if (!context) return {};
    const auto c = context->processor->configuration();
    // The configuration stores a number and the picker takes text, so 5 becomes "5"; an absent ID
    // stays absent.
    std::optional<std::string> selectedVirtualID;
    if (const auto& id = c.*virtualField) selectedVirtualID = std::to_string(*id);
    // The node ID at the end of the status identity keeps the pickers of several nodes apart. The
    // context's type selects the overload, and with it the virtual port field that a pick writes.
    return {EndpointPickerControl::make(
        mode, c.endpointUniqueID, std::move(selectedVirtualID), c.endpointName, statusPrefix + nodeID.string(),
        [ctx = *context](const SelectionResult& selection) { applyEndpointSelection(selection, ctx); })};
}

}  // namespace

void applyEndpointSelection(const SelectionResult& selection, const NodeEditContext<MidiInProcessor>& context) {
    applySelection(selection, context, &MidiInProcessorConfig::selectedVirtualInputID);
}

void applyEndpointSelection(const SelectionResult& selection, const NodeEditContext<MidiOutProcessor>& context) {
    applySelection(selection, context, &MidiOutProcessorConfig::selectedVirtualOutputID);
}

// What the node's endpoint lost, where the musician looks for the endpoint:
// events its destination never got, or that its source sent and the MIDI
// layer dropped before the studio read them.
template <typename Processor>
void showLostEvents(const NodeControlList& controls, const std::shared_ptr<ToolProcessor>& processor,
                    std::uint64_t (Processor::*count)() const, void (Processor::*setObserver)(std::function<void()>)) {
    // A processor of another type or an empty control list ends the wiring here, before anything
    // is attached.
    auto node = std::dynamic_pointer_cast<Processor>(processor);
    auto picker = controls.empty() ? nullptr : std::dynamic_pointer_cast<EndpointPickerControl>(controls.front());
    if (!node || !picker) return;
    // The picker holds the processor weakly and the observer below holds the picker weakly. Strong
    // pointers both ways would form a cycle that keeps both alive. Once the processor is gone, the
    // count reads 0.
    picker->setUndeliveredCount([weak = std::weak_ptr<Processor>(node), count] {
        auto p = weak.lock();
        return p ? (p.get()->*count)() : 0;
    });
    (node.get()->*setObserver)([weak = std::weak_ptr<EndpointPickerControl>(picker)] {
        if (auto control = weak.lock()) control->refreshStatus();
    });
}

NodeControlList makeMidiInControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                   const std::shared_ptr<EngineThread>& engine) {
    auto controls =
        endpointPanel<MidiInProcessor>(processor, nodeID, engine, EndpointPickerMode::input, "midi-in-endpoint-status-",
                                       &MidiInProcessorConfig::selectedVirtualInputID);
    // Comes after the panel is built, because it attaches to the first control in the list.
    showLostEvents(controls, processor, &MidiInProcessor::lostEventCount, &MidiInProcessor::setLostObserver);
    return controls;
}

NodeControlList makeMidiOutControls(const std::shared_ptr<ToolProcessor>& processor, const UUID& nodeID,
                                    const std::shared_ptr<EngineThread>& engine) {
    auto controls =
        endpointPanel<MidiOutProcessor>(processor, nodeID, engine, EndpointPickerMode::output,
                                        "midi-out-endpoint-status-", &MidiOutProcessorConfig::selectedVirtualOutputID);
    showLostEvents(controls, processor, &MidiOutProcessor::undeliveredEventCount,
                   &MidiOutProcessor::setUndeliveredObserver);
    return controls;
}

void installMidiEndpointPanels() {
    installNodeControlBuilder(ToolType::midiIn, makeMidiInControls);
    installNodeControlBuilder(ToolType::midiOut, makeMidiOutControls);
}

}  // namespace qv
