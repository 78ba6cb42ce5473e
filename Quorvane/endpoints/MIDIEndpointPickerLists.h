// MIDIEndpointPickerLists: what the endpoint picker of the chains slots
// computes before it draws: its device and IAC rows (the application's own
// ports left out), the marks, the counts, the keys and hover identities of
// its virtual rows, which of a row's three faces shows, and the button's
// accessibility texts. Qt-free; recomputed at every read.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Quorvane/midi/MIDIDestinationInfo.h"
#include "Quorvane/midi/MIDISourceInfo.h"
#include "platform/base/UUID.h"

namespace qv {

class MIDIManager;
class VirtualPortManager;

// The picker's direction: sources (with the own virtual inputs) or
// destinations (with the own virtual outputs).
enum class MIDIEndpointPickerMode { input, output };

// One row of the device list or of the IAC list.
struct EndpointItem {
    std::string id;  // also the row's hover identity
    std::string name;
    std::optional<std::string> subtitle;
    std::int32_t uniqueID = 0;
    bool isSelected = false;
    bool operator==(const EndpointItem&) const = default;
};

// The four choices an owner hands the picker; each absent unless passed.
struct MIDIEndpointSelection {
    std::optional<std::int32_t> sourceUID;
    std::optional<std::int32_t> virtualInputID;
    std::optional<std::int32_t> destUID;
    std::optional<std::int32_t> virtualOutputID;
};

struct MIDIEndpointPickerLists {
    using Mode = MIDIEndpointPickerMode;
    using IDSet = std::set<std::int32_t>;

    static constexpr double kWidth = 360;
    static constexpr double kMaxHeight = 420;
    static constexpr const char* kIACSubtitle = "Route MIDI between apps";
    static constexpr const char* kDisconnectID = "disconnect";

    // "src-" or "dst-" and the ID in decimal, a negative one with its sign.
    static std::string itemID(Mode mode, std::int32_t uniqueID);

    // Over plain lists: `sources` in input mode, `destinations` in output
    // mode; `own` the unique IDs of the mode's own ports to leave out.
    static std::vector<EndpointItem> deviceItems(Mode mode, const std::vector<MIDISourceInfo>& sources,
                                                 const std::vector<MIDIDestinationInfo>& destinations, const IDSet& own,
                                                 const MIDIEndpointSelection& selection);
    static std::vector<EndpointItem> iacItems(Mode mode, const std::vector<MIDISourceInfo>& sources,
                                              const std::vector<MIDIDestinationInfo>& destinations, const IDSet& own,
                                              const MIDIEndpointSelection& selection);
    // The same over the live managers.
    static std::vector<EndpointItem> deviceItems(Mode mode, const MIDIManager& midi, const VirtualPortManager& ports,
                                                 const MIDIEndpointSelection& selection);
    static std::vector<EndpointItem> iacItems(Mode mode, const MIDIManager& midi, const VirtualPortManager& ports,
                                              const MIDIEndpointSelection& selection);
    // The unique IDs of the own ports the mode's endpoint list holds: the
    // virtual outputs among the sources, the virtual inputs among the destinations.
    static IDSet ownPortIDs(Mode mode, const VirtualPortManager& ports);
    // The number of own ports the mode's virtual section lists.
    static std::size_t ownVirtualPortCount(Mode mode, const VirtualPortManager& ports);

    static bool showsEmptyState(std::size_t deviceCount, std::size_t iacCount, std::size_t ownCount) {
        return deviceCount == 0 && iacCount == 0 && ownCount == 0;
    }
    static bool isVirtualRowSelected(Mode mode, std::int32_t uniqueID, const MIDIEndpointSelection& selection);

    // Virtual rows: "vi-" or "vo-" and the port's id; the hover identity of
    // a button of the row is the key and its suffix.
    static std::string virtualRowKey(Mode mode, const UUID& portID);
    static std::string hoverID(const std::string& rowKey, std::string_view suffix) {
        return rowKey + std::string(suffix);
    }
    static constexpr const char* kRenameSuffix = "-rename";
    static constexpr const char* kDeleteSuffix = "-delete";
    static constexpr const char* kSaveSuffix = "-save";
    static constexpr const char* kCancelSuffix = "-cancel";

    // The face a virtual row shows; the first that applies wins. Rows
    // without the owner's closures never leave the normal face.
    enum class RowFace { confirming, editing, normal };
    static RowFace virtualRowFace(const std::string& rowKey, const std::optional<std::string>& confirmingDeleteID,
                                  const std::optional<std::string>& editingItemID);

    // The fill behind a row: a selected row keeps its tint under the pointer.
    enum class RowFill { selected, hovered, clear };
    static RowFill rowFill(bool isSelected, bool isHovered) {
        return isSelected ? RowFill::selected : isHovered ? RowFill::hovered : RowFill::clear;
    }

    // A committed name without surrounding spaces and tabs; none when nothing is left.
    static std::optional<std::string> committedName(std::string_view editingName);

    // Fixed texts of the mode.
    static const char* title(Mode mode);
    static const char* directionSymbol(Mode mode);
    static const char* virtualSectionTitle(Mode mode);
    static const char* virtualSectionDescription(Mode mode);
    static const char* addHelp(Mode mode);
    static const char* emptyText(Mode mode);

    // The button's accessibility.
    static std::string buttonAccessibilityLabel(Mode mode, const std::string& label);
    static const char* buttonAccessibilityValue(bool isOnline) { return isOnline ? "Online" : "Offline"; }
    static constexpr const char* kButtonHint = "Opens endpoint picker";
};

}  // namespace qv
