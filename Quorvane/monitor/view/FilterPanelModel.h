// The filter panel's rules, free of Qt: its rows and section masks, what each
// row reads from the filter, and the click actions with their usage events.
// A click flips the filter's current bits; the event carries the opposite of
// the state read when the row was built, so a row built before an outside
// change reports what the user saw.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Quorvane/midi/MPEZoneFilter.h"
#include "QuorvaneCore/MessageTypeMask.h"

namespace qv {
class MIDIMessageFilter;
}

namespace qv::monitor {

struct FilterKindRow {
    const char* label;
    const char* symbol;
    MessageTypeMask bit;
};

struct FilterSection {
    const char* title;
    std::vector<FilterKindRow> rows;
    MessageTypeMask mask;  // the union of the rows' bits
};

struct FilterZoneRow {
    const char* name;
    MPEZoneFilter bit;
};

namespace FilterPanelModel {

// Voice, System Common, Real-Time, each with its mask computed once per process.
const std::array<FilterSection, 3>& sections();
const std::array<FilterZoneRow, 2>& zoneRows();

// "filter-" and the bit's name.
std::string kindIdentifier(const FilterKindRow& row);
// Every bit of the section is on.
bool isSectionOn(const FilterSection& section, MessageTypeMask filterMask);
bool isKindOn(const FilterKindRow& row, MessageTypeMask filterMask);
// All 16 channels on: the button reads "Deselect All".
bool allChannelsOn(std::uint16_t channelMask);
const char* selectAllTitle(std::uint16_t channelMask);
const char* selectAllIdentifier(std::uint16_t channelMask);
std::string channelIdentifier(int channel);  // "filter-ch-<n>", n 1..16
std::string channelLabel(int channel);       // "Channel <n>"

// The actions; `shownOn` is the state read when the row was built.
void clickSection(MIDIMessageFilter& filter, const FilterSection& section, bool shownOn);
void clickKind(MIDIMessageFilter& filter, const FilterKindRow& row, bool shownOn);
void clickZone(MIDIMessageFilter& filter, const FilterZoneRow& row, bool shownOn);
// 0-based channel.
void clickChannel(MIDIMessageFilter& filter, int channel, bool shownOn);
void clickSelectAll(MIDIMessageFilter& filter);

}  // namespace FilterPanelModel

}  // namespace qv::monitor
