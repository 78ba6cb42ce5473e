/*
 * Sends a zone's MPE set-up as one run of control changes, master channel first, then the members,
 * then the master again: 4 + 6n + 2 messages for n members in the distributor's form, 4 + 4n + 2
 * in the zone setup's.
 */
#include "Quorvane/processors/notes/MPEToolSupport.h"

#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/engine/SafeConversions.h"

namespace qv {

void emitMPEConfiguration(ProcessorChain& chain, const MPEZoneLayout& layout, std::int64_t bendRange,
                          MPEConfigurationForm form, std::uint64_t timeStamp) {
    const bool isSetup = form == MPEConfigurationForm::zoneSetup;
    auto cc = [&](int channel, std::uint8_t controller, std::uint8_t value, bool isLast) {
        chain.emit(
            MIDIEvent::shortMessage(safe::channelStatus(0xB0, channel), controller, value, 3, timeStamp, isLast));
    };
    const std::uint8_t bend = safe::dataByte(bendRange);
    cc(layout.master, 0x65, 0, false);
    cc(layout.master, 0x64, 6, false);
    cc(layout.master, 0x06, safe::dataByte(layout.memberCount), false);
    cc(layout.master, 0x26, 0, false);
    for (int s = layout.firstMember; s <= layout.lastMember(); ++s) {
        cc(s, 0x65, 0, false);
        cc(s, 0x64, 0, false);
        cc(s, 0x06, bend, false);
        // The zone setup marks a batch end here as well as on the closing message; with no members
        // the loop is skipped and that mark is absent.
        cc(s, 0x26, 0, isSetup && s == layout.lastMember());
        if (!isSetup) {
            cc(s, 0x65, 127, false);
            cc(s, 0x64, 127, false);
        }
    }
    cc(layout.master, 0x65, 127, false);
    cc(layout.master, 0x64, 127, true);
}

}  // namespace qv
