/*
 * Passes or drops MIDI messages by kind first, then by channel, then by MPE zone. apply() runs
 * accepts() over a list, and accepts() reads the three observable masks afresh for each message,
 * so an edit takes effect from the next call. The edit methods copy a mask, change the copy and
 * write it back once, so observers get one finished value per edit.
 */
#include "Quorvane/midi/MIDIMessageFilter.h"

#include <typeinfo>

#include "QuorvaneCore/NRPNMessage.h"
#include "QuorvaneCore/VoiceMessage.h"

namespace qv {

namespace {

// An absent zone covers nothing. A lower zone with 7 members covers 0-based channels 0 to 7,
// master included.
bool covers(const std::optional<MPEZone>& zone, int channel) {
    return zone && (channel == zone->masterChannel() || zone->isMemberChannel(channel));
}

}  // namespace

MIDIMessageFilter::MIDIMessageFilter()
    : filterMask_(MessageTypeMask::all),
      channelMask_(0xFFFF),
      mpeZoneFilter_(MPEZoneFilter::lowerZone | MPEZoneFilter::upperZone) {}

void MIDIMessageFilter::setFilterMask(MessageTypeMask mask) {
    if (mask != filterMask_.get()) filterMask_.set(mask);
}

void MIDIMessageFilter::setChannelMask(std::uint16_t mask) {
    if (mask != channelMask_.get()) channelMask_.set(mask);
}

void MIDIMessageFilter::setMPEZoneFilter(MPEZoneFilter zones) {
    if (zones != mpeZoneFilter_.get()) mpeZoneFilter_.set(zones);
}

bool MIDIMessageFilter::accepts(const Message& message, const std::optional<MPEZone>& lowerZone,
                                const std::optional<MPEZone>& upperZone) const {
    if (!message.matchesTypeMask(filterMask_.get())) return false;
    // Exact classes: the channel rules are for these two kinds only. The
    // commonest first: a match is one comparison, a miss compares names.
    const std::type_info& kind = typeid(message);
    if (kind == typeid(VoiceMessage)) {
        // The low four bits of the status byte are the 0-based channel: 0x93 gives 3.
        const int c = message.statusByte() & 0x0F;
        if (!isChannelEnabled(c)) return false;
        const MPEZoneFilter zones = mpeZoneFilter_.get();
        // Both zone checks must pass, so a channel that lies in two overlapping zones needs both
        // bits.
        if (covers(lowerZone, c) && !zones.contains(MPEZoneFilter::lowerZone)) return false;
        if (covers(upperZone, c) && !zones.contains(MPEZoneFilter::upperZone)) return false;
        return true;
    }
    if (kind == typeid(NRPNMessage)) {
        // NRPN channels count from 1. Channels 0 and 17 become -1 and 16, which isChannelEnabled
        // refuses even with a full mask.
        return isChannelEnabled(static_cast<const NRPNMessage&>(message).channel() - 1);
    }
    return true;
}

std::vector<MessagePtr> MIDIMessageFilter::apply(const std::vector<MessagePtr>& messages,
                                                 const std::optional<MPEZone>& lowerZone,
                                                 const std::optional<MPEZone>& upperZone) const {
    std::vector<MessagePtr> accepted;
    accepted.reserve(messages.size());
    for (const auto& m : messages) {
        // Null entries are skipped before the dereference.
        if (m && accepts(*m, lowerZone, upperZone)) accepted.push_back(m);
    }
    return accepted;
}

void MIDIMessageFilter::toggleType(MessageTypeMask kinds) {
    MessageTypeMask mask = filterMask_.get();
    // An empty set counts as contained, so toggling it removes nothing but still notifies.
    if (!mask.contains(kinds)) {
        mask.insert(kinds);
    } else {
        mask.remove(kinds);
    }
    filterMask_.set(mask);
}

void MIDIMessageFilter::setTypeEnabled(MessageTypeMask kinds, bool enabled) {
    MessageTypeMask mask = filterMask_.get();
    if (enabled) {
        mask.insert(kinds);
    } else {
        mask.remove(kinds);
    }
    filterMask_.set(mask);
}

void MIDIMessageFilter::toggleChannel(int channel) {
    if (channel < 0 || channel > 15) return;
    // XOR flips one bit: channel 3 turns 0xFFFF into 0xFFF7.
    channelMask_.set(static_cast<std::uint16_t>(channelMask_.get() ^ (1u << channel)));
}

bool MIDIMessageFilter::isChannelEnabled(int channel) const {
    // The range test comes first because shifting by a negative or too large count is undefined.
    return channel >= 0 && channel <= 15 && (channelMask_.get() >> channel & 1u) != 0;
}

void MIDIMessageFilter::toggleZone(MPEZoneFilter zones) {
    MPEZoneFilter current = mpeZoneFilter_.get();
    if (!current.contains(zones)) {
        current.insert(zones);
    } else {
        current.remove(zones);
    }
    mpeZoneFilter_.set(current);
}

}  // namespace qv
