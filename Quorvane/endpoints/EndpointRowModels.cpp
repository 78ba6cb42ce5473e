/*
 * Turns endpoint and port lists into the popover's rows, maps rows to selections and back, and
 * lays the rows out as stacked pieces. The mode picks which endpoints are listed and which of the
 * application's ports are filtered out of them. The row lists then go through
 * endpointPopoverPieces, whose heights feed placeEndpointPieces. The functions keep no state
 * between calls, so a change in ports or endpoints shows only after the lists are built again.
 */
#include "Quorvane/endpoints/EndpointRowModels.h"

#include <algorithm>
#include <limits>
#include <set>

#include "Quorvane/endpoints/SourcesPopoverLists.h"
#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/session/root/ActivityViewModel.h"

namespace qv {

namespace {

template <typename Info>
EndpointRowModel endpointRowFor(const Info& e, const char* prefix) {
    // The display name alone decides whether a row is an IAC bus, and that one answer sets both
    // the subtitle and the kind, so the two cannot disagree.
    const bool iac = SourcesPopoverLists::isIACBus(e.displayName);
    EndpointRowModel row;
    // The prefix keeps row ids distinct where a source and a destination share a unique ID: 5
    // becomes "src-5" or "dst-5".
    row.id = prefix + std::to_string(e.uniqueID);
    row.title = e.displayName;
    // The IAC text takes precedence over a manufacturer. With neither, subtitle stays unset, which
    // later gives the row its smaller height.
    if (iac)
        row.subtitle = kIACSubtitle;
    else if (!e.manufacturer.empty())
        row.subtitle = e.manufacturer;
    row.kind = iac ? EndpointRowKind::iac(e.uniqueID) : EndpointRowKind::endpoint(e.uniqueID);
    return row;
}

template <typename Info>
void addEndpointRows(EndpointRowLists& lists, const std::vector<Info>& all, const std::vector<EndpointPortInfo>& own,
                     const char* prefix) {
    // Own ports are recognised by unique ID, not by name, so a foreign endpoint with the same name
    // as an own port is still listed.
    SourcesPopoverLists::IDSet ownIDs;
    for (const auto& p : own) ownIDs.insert(p.uid);
    for (const auto& e : all) {
        if (ownIDs.count(e.uniqueID)) continue;
        EndpointRowModel row = endpointRowFor(e, prefix);
        (row.kind.kind == EndpointRowKind::Case::iac ? lists.iacBuses : lists.devices).push_back(std::move(row));
    }
}

void addPortRows(EndpointRowLists& lists, const std::vector<EndpointPortInfo>& ports, const char* prefix,
                 const char* subtitle) {
    for (const auto& p : ports)
        lists.virtualPorts.push_back(
            {prefix + std::to_string(p.uid), p.name, subtitle, EndpointRowKind::virtualPort(p.uid)});
}

// Copies just the ID and name out of each port, so the row building works on plain values. Every
// pointer in the list must be non-null.
template <typename Port>
std::vector<EndpointPortInfo> portInfos(const std::vector<std::shared_ptr<Port>>& ports) {
    std::vector<EndpointPortInfo> out;
    out.reserve(ports.size());
    for (const auto& p : ports) out.push_back({p->uniqueID(), p->name()});
    return out;
}

}  // namespace

EndpointRowLists buildEndpointRowModels(EndpointPickerMode mode, const std::vector<MIDISourceInfo>& sources,
                                        const std::vector<MIDIDestinationInfo>& destinations,
                                        const std::vector<EndpointPortInfo>& virtualInputs,
                                        const std::vector<EndpointPortInfo>& virtualOutputs) {
    EndpointRowLists lists;
    // The directions cross over: an own virtual input shows up among the destinations, and an own
    // virtual output among the sources. Each is therefore removed from the list in which it would
    // appear as a foreign device.
    if (mode == EndpointPickerMode::output) {
        addEndpointRows(lists, destinations, virtualInputs, "dst-");
        addPortRows(lists, virtualOutputs, "vout-", kVirtualOutputRowSubtitle);
    } else {
        addEndpointRows(lists, sources, virtualOutputs, "src-");
        addPortRows(lists, virtualInputs, "vin-", kVirtualInputRowSubtitle);
    }
    return lists;
}

EndpointRowLists buildEndpointRowModels(EndpointPickerMode mode, const ActivityViewModel* model) {
    // The model is tested before its managers are asked for, and both managers are needed before
    // any list is read.
    if (!model || !model->midiManager() || !model->virtualPortManager()) return {};
    const auto& ports = *model->virtualPortManager();
    return buildEndpointRowModels(mode, model->midiManager()->sources(), model->midiManager()->destinations(),
                                  portInfos(ports.inputs()), portInfos(ports.outputs()));
}

bool isEndpointRowSelected(const EndpointRowKind& kind, const std::optional<SelectionResult>& selection) {
    if (!selection) return false;
    // The kind is compared as well as the uid, because a virtual port and an endpoint row may
    // carry the same number.
    if (const auto* e = std::get_if<EndpointSelection::Endpoint>(&*selection))
        return kind.kind != EndpointRowKind::Case::virtualPort && kind.uid == e->uid;
    if (const auto* v = std::get_if<EndpointSelection::Virtual>(&*selection))
        return kind.kind == EndpointRowKind::Case::virtualPort && kind.uid == v->uid;
    return false;
}

SelectionResult selectionForRow(const EndpointRowModel& row) {
    if (row.kind.kind == EndpointRowKind::Case::virtualPort) return EndpointSelection::Virtual{row.kind.uid, row.title};
    return EndpointSelection::Endpoint{row.kind.uid, row.title};
}

std::optional<std::int32_t> parseSelectedVirtualID(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if ((*text)[0] == '+' || (*text)[0] == '-') {
        negative = (*text)[0] == '-';
        i = 1;
    }
    // A sign with no digits after it would otherwise leave the loop unentered and read as 0.
    if (i == text->size()) return std::nullopt;
    // Accumulated as a magnitude in 64 bits; stopped as soon as it leaves Int32.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    // The limit is 2147483647, or 2147483648 after a minus sign. Checking after each digit keeps
    // the value at or below the limit before the next multiplication, so the 64-bit arithmetic
    // cannot overflow however long the text is.
    std::int64_t magnitude = 0;
    for (; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) return std::nullopt;
    }
    // Negation happens in 64 bits, before the cast, so the magnitude 2147483648 can become the
    // Int32 minimum.
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::vector<EndpointPopoverPiece> endpointPopoverPieces(const EndpointRowLists& lists) {
    using Kind = EndpointPopoverPiece::Kind;
    std::vector<EndpointPopoverPiece> pieces;
    auto rowHeight = [](const EndpointRowModel& r) {
        return r.subtitle ? kEndpointRowWithSubtitleHeight : kEndpointRowHeight;
    };
    if (!lists.devices.empty()) {
        pieces.push_back({Kind::devicesHeader, kEndpointHeaderHeight, std::nullopt});
        for (const auto& r : lists.devices) pieces.push_back({Kind::deviceRow, rowHeight(r), r});
    }
    // The virtual header is added even with no ports, and the placeholder then stands in for the
    // rows. The device and IAC headers appear only with rows beneath them.
    pieces.push_back({Kind::virtualHeader, kEndpointHeaderWithSubtitleHeight, std::nullopt});
    for (const auto& r : lists.virtualPorts) pieces.push_back({Kind::virtualRow, kEndpointVirtualRowHeight, r});
    if (lists.virtualPorts.empty()) pieces.push_back({Kind::placeholder, kEndpointPlaceholderHeight, std::nullopt});
    if (!lists.iacBuses.empty()) {
        pieces.push_back({Kind::iacHeader, kEndpointHeaderHeight, std::nullopt});
        for (const auto& r : lists.iacBuses) pieces.push_back({Kind::iacRow, rowHeight(r), r});
    }
    // Comes in addition to the virtual header and placeholder, so an empty popover has three
    // pieces.
    if (lists.empty()) pieces.push_back({Kind::emptyState, kEndpointEmptyStateHeight, std::nullopt});
    return pieces;
}

EndpointPiecePlacement placeEndpointPieces(const std::vector<double>& heights) {
    EndpointPiecePlacement placement;
    double y = 0;
    for (double h : heights) {
        placement.y.push_back(y);
        y += h;
    }
    placement.end = y;
    // The 8 of bottom space counts only once the pieces end beyond 326; up to there the scroll
    // height of 334 wins.
    placement.documentHeight = std::max(kEndpointScrollHeight, y + 8);
    return placement;
}

}  // namespace qv
