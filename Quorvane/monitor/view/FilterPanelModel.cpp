/*
 * Holds the fixed tables of sections and zones that the panel draws, answers whether a row or
 * section is on for a given mask, and carries out clicks. Each action changes the filter first and
 * then sends one usage event. The tables are function statics returned by reference, so callers
 * may keep references to their elements, as the panel's click handlers do. Apart from those tables
 * nothing is stored here; the state lives in the filter passed in.
 */
#include "Quorvane/monitor/view/FilterPanelModel.h"

#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/UsageAnalytics.h"

namespace qv::monitor::FilterPanelModel {

namespace {

using M = MessageTypeMask;

const char* boolText(bool b) {
    return b ? "true" : "false";
}

FilterSection makeSection(const char* title, std::vector<FilterKindRow> rows) {
    MessageTypeMask mask;
    // Collects the bits before the rows are moved out below. For System Common the four rows
    // combine to 0x780. Deriving the mask from the rows means a new row joins its section's toggle
    // without a second edit.
    for (const auto& row : rows) mask |= row.bit;
    return {title, std::move(rows), mask};
}

}  // namespace

// The order is part of the contract, because FilterPanel::sectionButton() uses the same index.
const std::array<FilterSection, 3>& sections() {
    // Built once: the rows are fixed and the masks are their unions. SysEx sits
    // in Voice and Invalid in Real-Time; valueUpdate belongs to no section.
    static const std::array<FilterSection, 3> kSections = {
        makeSection("Voice", {{"Note On", "arrow.up.circle", M::noteOn},
                              {"Note Off", "arrow.down.circle", M::noteOff},
                              {"Control", "slider.horizontal.3", M::control},
                              {"Program", "list.number", M::program},
                              {"Aftertouch", "hand.point.up.left", M::aftertouch},
                              {"Ch Pressure", "waveform.path.ecg", M::channelPressure},
                              {"Pitch Wheel", "dial.medium", M::pitchWheel},
                              {"SysEx", "curlybraces", M::systemExclusive}}),
        makeSection("System Common", {{"Time Code", "clock", M::timeCode},
                                      {"Song Pos", "arrow.right.to.line", M::songPositionPointer},
                                      {"Song Sel", "music.note.list", M::songSelect},
                                      {"Tune Req", "tuningfork", M::tuneRequest}}),
        makeSection("Real-Time", {{"Clock", "metronome", M::clock},
                                  {"Start", "play.fill", M::start},
                                  {"Stop", "stop.fill", M::stop},
                                  {"Continue", "forward.fill", M::continueMsg},
                                  {"Active Sense", "dot.radiowaves.right", M::activeSense},
                                  {"Reset", "arrow.counterclockwise", M::reset},
                                  {"Invalid", "exclamationmark.triangle", M::invalid}}),
    };
    return kSections;
}

// Lower must stay first: the panel matches these by index with its detected lower and upper zones.
const std::array<FilterZoneRow, 2>& zoneRows() {
    static const std::array<FilterZoneRow, 2> kZones = {
        FilterZoneRow{"Lower Zone", MPEZoneFilter::lowerZone},
        FilterZoneRow{"Upper Zone", MPEZoneFilter::upperZone},
    };
    return kZones;
}

std::string kindIdentifier(const FilterKindRow& row) {
    return "filter-" + std::string(row.bit.accessibilityID());
}

bool isSectionOn(const FilterSection& section, MessageTypeMask filterMask) {
    return filterMask.contains(section.mask);
}

bool isKindOn(const FilterKindRow& row, MessageTypeMask filterMask) {
    return filterMask.contains(row.bit);
}

bool allChannelsOn(std::uint16_t channelMask) {
    return channelMask == 0xFFFF;
}

// Title, identifier and clickSelectAll() all rest on allChannelsOn(), so the wording agrees with
// the action for the same mask. A partial mask such as 0x00FF reads "Select All".
const char* selectAllTitle(std::uint16_t channelMask) {
    return allChannelsOn(channelMask) ? "Deselect All" : "Select All";
}

const char* selectAllIdentifier(std::uint16_t channelMask) {
    return allChannelsOn(channelMask) ? "filter-deselect-all-channels" : "filter-select-all-channels";
}

// Takes the displayed number, from 1, whereas clickChannel() takes the index, from 0.
std::string channelIdentifier(int channel) {
    return "filter-ch-" + std::to_string(channel);
}

std::string channelLabel(int channel) {
    return "Channel " + std::to_string(channel);
}

// Sets the bits rather than toggling them, so a mixed section ends up uniform. Voice shown off
// with the mask at 0x80001 gives 0xA007F: all Voice bits on, and the bit outside the section
// untouched.
void clickSection(MIDIMessageFilter& filter, const FilterSection& section, bool shownOn) {
    filter.setTypeEnabled(section.mask, !shownOn);
    trackUsageEvent("filter_section_toggled", {{"section", section.title}, {"enabled", boolText(!shownOn)}});
}

void clickKind(MIDIMessageFilter& filter, const FilterKindRow& row, bool shownOn) {
    // The flip works on the current bit; `shownOn` goes into the event alone and does not steer
    // the filter.
    filter.toggleType(row.bit);
    trackUsageEvent("filter_toggled", {{"filter", row.label}, {"enabled", boolText(!shownOn)}});
}

void clickZone(MIDIMessageFilter& filter, const FilterZoneRow& row, bool shownOn) {
    filter.toggleZone(row.bit);
    trackUsageEvent("mpe_zone_toggled", {{"zone", row.name}, {"enabled", boolText(!shownOn)}});
}

void clickChannel(MIDIMessageFilter& filter, int channel, bool shownOn) {
    filter.toggleChannel(channel);
    trackUsageEvent("filter_channel_toggled",
                    {{"channel", std::to_string(channel + 1)}, {"enabled", boolText(!shownOn)}});
}

void clickSelectAll(MIDIMessageFilter& filter) {
    // The old mask is kept because the event must name the action from the state before the write.
    // Read afterwards, 0xFFFF turned to 0 would be reported as "select_all". A partial mask goes
    // to 0xFFFF, so clearing takes a second click.
    const std::uint16_t old = filter.channelMask();
    const std::uint16_t next = allChannelsOn(old) ? 0 : 0xFFFF;
    if (next != old) filter.setChannelMask(next);
    trackUsageEvent("channels_select_all", {{"action", allChannelsOn(old) ? "deselect_all" : "select_all"}});
}

}  // namespace qv::monitor::FilterPanelModel
