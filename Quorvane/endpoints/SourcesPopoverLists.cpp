/*
 * Sorts the MIDI endpoints into the lists the sources popover shows. The overloads that take a
 * model fetch the current endpoints and the ids of the application's own ports, then hand both to
 * the plain-list overloads, which all end in one filter. Nothing is kept between calls, so a
 * caller sees changes only by asking again.
 */
#include "Quorvane/endpoints/SourcesPopoverLists.h"

#include "Quorvane/midi/MIDIManager.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "platform/text/TextSearch.h"

namespace qv {
namespace {

// Own ports dropped, then the IAC buses (wantIAC) or everything else, in order.
template <typename Info>
std::vector<Info> pickEndpoints(const std::vector<Info>& all, const SourcesPopoverLists::IDSet& own, bool wantIAC) {
    std::vector<Info> out;
    for (const auto& e : all) {
        // Own ports are dropped before the name is looked at, so one with IAC in its name appears
        // in neither list.
        if (own.count(e.uniqueID)) continue;
        if (SourcesPopoverLists::isIACBus(e.displayName) == wantIAC) out.push_back(e);
    }
    return out;
}

}  // namespace

bool SourcesPopoverLists::isIACBus(const std::string& displayName) {
    // Matches anywhere in the name and in either case, so "IAC Driver Bus 1" and "my iac bus" both
    // count.
    return text::containsCaseInsensitive(displayName, "IAC");
}

std::vector<MIDISourceInfo> SourcesPopoverLists::deviceSources(const std::vector<MIDISourceInfo>& sources,
                                                               const IDSet& own) {
    return pickEndpoints(sources, own, false);
}
std::vector<MIDISourceInfo> SourcesPopoverLists::iacSources(const std::vector<MIDISourceInfo>& sources,
                                                            const IDSet& own) {
    return pickEndpoints(sources, own, true);
}
std::vector<MIDIDestinationInfo> SourcesPopoverLists::deviceDestinations(
    const std::vector<MIDIDestinationInfo>& destinations, const IDSet& own) {
    return pickEndpoints(destinations, own, false);
}
std::vector<MIDIDestinationInfo> SourcesPopoverLists::iacDestinations(
    const std::vector<MIDIDestinationInfo>& destinations, const IDSet& own) {
    return pickEndpoints(destinations, own, true);
}

SourcesPopoverLists::IDSet SourcesPopoverLists::ownVirtualSourceIDs(const ActivityViewModel& model) {
    IDSet ids;
    // The directions cross over: what the application sends out through a virtual output, others
    // receive, so its outputs are listed among the sources.
    for (const auto& o : model.virtualPortManager()->outputs()) ids.insert(o->uniqueID());
    return ids;
}
SourcesPopoverLists::IDSet SourcesPopoverLists::ownVirtualDestinationIDs(const ActivityViewModel& model) {
    IDSet ids;
    // Likewise, the application's virtual inputs are places to send to, so their ids are removed
    // from the destinations.
    for (const auto& i : model.virtualPortManager()->inputs()) ids.insert(i->uniqueID());
    return ids;
}
std::vector<MIDISourceInfo> SourcesPopoverLists::deviceSources(const ActivityViewModel& model) {
    return deviceSources(model.midiManager()->sources(), ownVirtualSourceIDs(model));
}
std::vector<MIDISourceInfo> SourcesPopoverLists::iacSources(const ActivityViewModel& model) {
    return iacSources(model.midiManager()->sources(), ownVirtualSourceIDs(model));
}
std::vector<MIDIDestinationInfo> SourcesPopoverLists::deviceDestinations(const ActivityViewModel& model) {
    return deviceDestinations(model.midiManager()->destinations(), ownVirtualDestinationIDs(model));
}
std::vector<MIDIDestinationInfo> SourcesPopoverLists::iacDestinations(const ActivityViewModel& model) {
    return iacDestinations(model.midiManager()->destinations(), ownVirtualDestinationIDs(model));
}
bool SourcesPopoverLists::showsListenColumn(const ActivityViewModel& model) {
    // One virtual output is enough to show the column, even when no listener is available.
    return showsListenColumn(model.isListenerAvailable(), model.virtualPortManager()->outputs().size());
}

}  // namespace qv
