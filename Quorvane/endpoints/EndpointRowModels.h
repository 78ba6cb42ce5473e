// EndpointRowModels: the rules of the endpoint picker popover as plain
// functions: the three row lists (devices, the application's virtual ports,
// IAC buses) built from the endpoint and port lists, which row a current
// choice marks, the stored virtual-port text read back as an ID, and the
// stacking of the popover's pieces from the top. Qt-free.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Quorvane/endpoints/EndpointPickerTypes.h"
#include "Quorvane/midi/MIDIDestinationInfo.h"
#include "Quorvane/midi/MIDISourceInfo.h"

namespace qv {

class ActivityViewModel;

struct EndpointRowLists {
    std::vector<EndpointRowModel> devices;
    std::vector<EndpointRowModel> virtualPorts;
    std::vector<EndpointRowModel> iacBuses;
    bool empty() const { return devices.empty() && virtualPorts.empty() && iacBuses.empty(); }
    bool operator==(const EndpointRowLists&) const = default;
};

// One of the application's own virtual ports, as the lists need it.
struct EndpointPortInfo {
    std::int32_t uid = 0;
    std::string name;
};

inline constexpr const char* kIACSubtitle = "Route MIDI between apps";
inline constexpr const char* kVirtualInputRowSubtitle = "Other apps send MIDI to this port";
inline constexpr const char* kVirtualOutputRowSubtitle = "Other apps receive MIDI from this port";

// Output mode lists the destinations less the own virtual inputs and the
// own virtual outputs as ports; input mode the sources less the own virtual
// outputs and the own virtual inputs as ports. Nothing is sorted.
EndpointRowLists buildEndpointRowModels(EndpointPickerMode mode, const std::vector<MIDISourceInfo>& sources,
                                        const std::vector<MIDIDestinationInfo>& destinations,
                                        const std::vector<EndpointPortInfo>& virtualInputs,
                                        const std::vector<EndpointPortInfo>& virtualOutputs);
// From the root model's managers; no model: three empty lists.
EndpointRowLists buildEndpointRowModels(EndpointPickerMode mode, const ActivityViewModel* model);

// endpoint(uid) marks endpoint and IAC rows of that uid, virtual(uid) the
// virtual rows of that uid; no choice and disconnect mark nothing.
bool isEndpointRowSelected(const EndpointRowKind& kind, const std::optional<SelectionResult>& selection);

// A choice row's pick: a virtual row gives virtual, every other (an IAC bus
// too) endpoint.
SelectionResult selectionForRow(const EndpointRowModel& row);

// The stored virtual-port text as a decimal Int32: one optional sign, then
// ASCII digits only; anything else, an overflow, absent or empty: none.
std::optional<std::int32_t> parseSelectedVirtualID(const std::optional<std::string>& text);

// The pieces of the popover's document, top to bottom, with the height each
// pins itself to.
struct EndpointPopoverPiece {
    enum class Kind { devicesHeader, deviceRow, virtualHeader, virtualRow, placeholder, iacHeader, iacRow, emptyState };
    Kind kind;
    double height = 0;
    std::optional<EndpointRowModel> row;  // the row pieces' model
    bool operator==(const EndpointPopoverPiece&) const = default;
};

inline constexpr double kEndpointHeaderHeight = 30;
inline constexpr double kEndpointHeaderWithSubtitleHeight = 44;
inline constexpr double kEndpointRowHeight = 34;
inline constexpr double kEndpointRowWithSubtitleHeight = 42;
inline constexpr double kEndpointVirtualRowHeight = 44;
inline constexpr double kEndpointPlaceholderHeight = 24;
inline constexpr double kEndpointEmptyStateHeight = 100;
inline constexpr double kEndpointFooterHeight = 40;
inline constexpr double kEndpointDocumentWidth = 360;
inline constexpr double kEndpointScrollHeight = 334;

std::vector<EndpointPopoverPiece> endpointPopoverPieces(const EndpointRowLists& lists);

// Each piece at (0, y) with y growing by its height; the document is at
// least the scroll view high, else 8 below the last piece.
struct EndpointPiecePlacement {
    std::vector<double> y;
    double end = 0;
    double documentHeight = 0;
    bool operator==(const EndpointPiecePlacement&) const = default;
};
EndpointPiecePlacement placeEndpointPieces(const std::vector<double>& heights);

}  // namespace qv
