// SourcesPopoverLists: what the sources popover computes before it draws: the
// endpoint lists of its two columns (the application's own virtual ports left
// out, IAC buses apart from devices and apps), whether the listen column
// shows, and the popover's outer size. Qt-free; recomputed at every read.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "Quorvane/midi/MIDIDestinationInfo.h"
#include "Quorvane/midi/MIDISourceInfo.h"

namespace qv {

class ActivityViewModel;

struct SourcesPopoverLists {
    using IDSet = std::set<std::int32_t>;

    static constexpr double kHeight = 360;
    static constexpr double kOneColumnWidth = 320;
    static constexpr double kTwoColumnWidth = 500;

    // The rules over plain lists, so they test without a model.
    static bool isIACBus(const std::string& displayName);
    static std::vector<MIDISourceInfo> deviceSources(const std::vector<MIDISourceInfo>& sources, const IDSet& own);
    static std::vector<MIDISourceInfo> iacSources(const std::vector<MIDISourceInfo>& sources, const IDSet& own);
    static std::vector<MIDIDestinationInfo> deviceDestinations(const std::vector<MIDIDestinationInfo>& destinations,
                                                               const IDSet& own);
    static std::vector<MIDIDestinationInfo> iacDestinations(const std::vector<MIDIDestinationInfo>& destinations,
                                                            const IDSet& own);
    static bool showsListenColumn(bool listenerAvailable, std::size_t ownVirtualOutputs) {
        return listenerAvailable || ownVirtualOutputs > 0;
    }
    static double frameWidth(bool showsListenColumn) { return showsListenColumn ? kTwoColumnWidth : kOneColumnWidth; }

    // The seven members, read from the root model.
    static IDSet ownVirtualSourceIDs(const ActivityViewModel& model);
    static IDSet ownVirtualDestinationIDs(const ActivityViewModel& model);
    static std::vector<MIDISourceInfo> deviceSources(const ActivityViewModel& model);
    static std::vector<MIDISourceInfo> iacSources(const ActivityViewModel& model);
    static std::vector<MIDIDestinationInfo> deviceDestinations(const ActivityViewModel& model);
    static std::vector<MIDIDestinationInfo> iacDestinations(const ActivityViewModel& model);
    static bool showsListenColumn(const ActivityViewModel& model);
    static double frameWidth(const ActivityViewModel& model) { return frameWidth(showsListenColumn(model)); }
};

}  // namespace qv
