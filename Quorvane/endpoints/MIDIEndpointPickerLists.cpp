/*
 * Turns the MIDI endpoints and the application's own virtual ports into the rows, keys and texts
 * of the endpoint picker. The mode decides which side is read: input works on sources, the other
 * mode on destinations. The overloads taking managers gather the current lists and the
 * application's own port IDs, then pass them to the overloads taking plain lists, which can be
 * used without a manager. Nothing is stored here, so results follow from the arguments and a
 * changed port or selection needs a new call.
 */
#include "Quorvane/endpoints/MIDIEndpointPickerLists.h"

#include "Quorvane/endpoints/SourcesPopoverLists.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "platform/text/Trimming.h"

namespace qv {
namespace {

using PickerMode = MIDIEndpointPickerMode;

// The mode's endpoints without the own ports, then the IAC buses (wantIAC)
// or the rest, in the listed order.
template <typename Info>
std::vector<EndpointItem> pickerItems(PickerMode mode, const std::vector<Info>& all,
                                      const MIDIEndpointPickerLists::IDSet& own, bool wantIAC,
                                      std::optional<std::int32_t> chosen, bool virtualChosen) {
    std::vector<EndpointItem> out;
    for (const auto& e : all) {
        // The application's own ports are left out of both lists.
        if (own.count(e.uniqueID)) continue;
        // The same test with opposite wantIAC values splits the rest, so an endpoint lands in the
        // device list or the IAC list, never in both.
        if (SourcesPopoverLists::isIACBus(e.displayName) != wantIAC) continue;
        EndpointItem item;
        item.id = MIDIEndpointPickerLists::itemID(mode, e.uniqueID);
        item.name = e.displayName;
        if (wantIAC)
            item.subtitle = MIDIEndpointPickerLists::kIACSubtitle;
        else if (!e.manufacturer.empty())
            item.subtitle = e.manufacturer;
        item.uniqueID = e.uniqueID;
        // A chosen virtual port wins over a chosen endpoint. With sourceUID 12 and a
        // virtualInputID both set, the row of endpoint 12 is not marked, so the picker does not
        // show two choices at once.
        item.isSelected = chosen && *chosen == e.uniqueID && !virtualChosen;
        out.push_back(std::move(item));
    }
    return out;
}

std::vector<EndpointItem> itemsOfMode(PickerMode mode, const std::vector<MIDISourceInfo>& sources,
                                      const std::vector<MIDIDestinationInfo>& destinations,
                                      const MIDIEndpointPickerLists::IDSet& own, const MIDIEndpointSelection& s,
                                      bool wantIAC) {
    if (mode == PickerMode::input)
        return pickerItems(mode, sources, own, wantIAC, s.sourceUID, s.virtualInputID.has_value());
    return pickerItems(mode, destinations, own, wantIAC, s.destUID, s.virtualOutputID.has_value());
}

}  // namespace

std::string MIDIEndpointPickerLists::itemID(Mode mode, std::int32_t uniqueID) {
    // The prefix keeps a source and a destination with the same number apart: 12 gives "src-12" in
    // input mode and "dst-12" otherwise.
    return (mode == Mode::input ? "src-" : "dst-") + std::to_string(uniqueID);
}

std::vector<EndpointItem> MIDIEndpointPickerLists::deviceItems(Mode mode, const std::vector<MIDISourceInfo>& sources,
                                                               const std::vector<MIDIDestinationInfo>& destinations,
                                                               const IDSet& own,
                                                               const MIDIEndpointSelection& selection) {
    return itemsOfMode(mode, sources, destinations, own, selection, false);
}

std::vector<EndpointItem> MIDIEndpointPickerLists::iacItems(Mode mode, const std::vector<MIDISourceInfo>& sources,
                                                            const std::vector<MIDIDestinationInfo>& destinations,
                                                            const IDSet& own, const MIDIEndpointSelection& selection) {
    return itemsOfMode(mode, sources, destinations, own, selection, true);
}

std::vector<EndpointItem> MIDIEndpointPickerLists::deviceItems(Mode mode, const MIDIManager& midi,
                                                               const VirtualPortManager& ports,
                                                               const MIDIEndpointSelection& selection) {
    return deviceItems(mode, midi.sources(), midi.destinations(), ownPortIDs(mode, ports), selection);
}

std::vector<EndpointItem> MIDIEndpointPickerLists::iacItems(Mode mode, const MIDIManager& midi,
                                                            const VirtualPortManager& ports,
                                                            const MIDIEndpointSelection& selection) {
    return iacItems(mode, midi.sources(), midi.destinations(), ownPortIDs(mode, ports), selection);
}

MIDIEndpointPickerLists::IDSet MIDIEndpointPickerLists::ownPortIDs(Mode mode, const VirtualPortManager& ports) {
    IDSet ids;
    if (mode == Mode::input) {
        // The sides are crossed on purpose. A port the application sends from appears to the
        // system as a source, so input mode has to exclude the outputs, and the other mode the
        // inputs.
        for (const auto& o : ports.outputs()) ids.insert(o->uniqueID());
    } else {
        for (const auto& i : ports.inputs()) ids.insert(i->uniqueID());
    }
    return ids;
}

std::size_t MIDIEndpointPickerLists::ownVirtualPortCount(Mode mode, const VirtualPortManager& ports) {
    // Not crossed, unlike ownPortIDs: this counts the ports offered for choice in the mode, so
    // input mode counts the inputs.
    return mode == Mode::input ? ports.inputs().size() : ports.outputs().size();
}

bool MIDIEndpointPickerLists::isVirtualRowSelected(Mode mode, std::int32_t uniqueID,
                                                   const MIDIEndpointSelection& selection) {
    // Just the mode's own side of the selection is looked at; a virtual output with the same
    // number does not mark an input row.
    const auto& chosen = mode == Mode::input ? selection.virtualInputID : selection.virtualOutputID;
    return chosen && *chosen == uniqueID;
}

std::string MIDIEndpointPickerLists::virtualRowKey(Mode mode, const UUID& portID) {
    // Built from the port's UUID, not from the numeric uniqueID that itemID uses, so the two kinds
    // of key are not interchangeable.
    return (mode == Mode::input ? "vi-" : "vo-") + portID.string();
}

MIDIEndpointPickerLists::RowFace MIDIEndpointPickerLists::virtualRowFace(
    const std::string& rowKey, const std::optional<std::string>& confirmingDeleteID,
    const std::optional<std::string>& editingItemID) {
    // An unset optional equals no key, so with both unset the row is normal. If both name the same
    // row, the removal prompt wins over the name field.
    if (confirmingDeleteID == rowKey) return RowFace::confirming;
    if (editingItemID == rowKey) return RowFace::editing;
    return RowFace::normal;
}

std::optional<std::string> MIDIEndpointPickerLists::committedName(std::string_view editingName) {
    const auto trimmed = text::trimmingSpacesAndTabs(editingName);
    // Nothing left after trimming gives no value, which lets the caller tell "no name to commit"
    // from a real one. Otherwise the result is a copy that does not depend on the editing text.
    // Whether the name differs from the old one is not checked here.
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

const char* MIDIEndpointPickerLists::title(Mode mode) {
    return mode == Mode::input ? "Select MIDI Source" : "Select MIDI Destination";
}
const char* MIDIEndpointPickerLists::directionSymbol(Mode mode) {
    return mode == Mode::input ? "arrow.down.to.line" : "arrow.up.from.line";
}
const char* MIDIEndpointPickerLists::virtualSectionTitle(Mode mode) {
    // The titles name the application's own ports, so they follow the same uncrossed mapping as
    // ownVirtualPortCount.
    return mode == Mode::input ? "Virtual Inputs" : "Virtual Outputs";
}
const char* MIDIEndpointPickerLists::virtualSectionDescription(Mode mode) {
    return mode == Mode::input ? "Other apps send MIDI to these ports" : "Other apps receive MIDI from these ports";
}
const char* MIDIEndpointPickerLists::addHelp(Mode mode) {
    return mode == Mode::input ? "Add Virtual Input" : "Add Virtual Output";
}
const char* MIDIEndpointPickerLists::emptyText(Mode mode) {
    return mode == Mode::input ? "No MIDI sources detected" : "No MIDI destinations detected";
}

std::string MIDIEndpointPickerLists::buttonAccessibilityLabel(Mode mode, const std::string& label) {
    // Puts the direction in front of the owner's label, as the pill shows the label alone: "Port
    // A" in input mode is announced as "MIDI Input: Port A".
    return std::string(mode == Mode::input ? "MIDI Input" : "MIDI Output") + ": " + label;
}

}  // namespace qv
