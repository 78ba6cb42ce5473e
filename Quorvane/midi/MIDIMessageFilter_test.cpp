/*
 * Checks the filter's decisions by kind, channel and zone, and which edits reach its observers.
 * Small helpers build the messages and zones, and each test starts from a new filter with
 * everything enabled, then narrows it. Everything runs synchronously, so results and notification
 * counts can be read right after a call.
 */
#include "Quorvane/midi/MIDIMessageFilter.h"

#include <gtest/gtest.h>

#include "QuorvaneCore/Messages.h"

namespace qv {
namespace {

constexpr clock::HostTime kT = 1000;

// The high half of status picks the kind and the low half the 0-based channel; the default data
// bytes suit a note.
MessagePtr voice(std::uint8_t status, std::uint8_t d1 = 60, std::uint8_t d2 = 100) {
    return VoiceMessage::create(kT, status, d1, d2);
}
// Takes a 1-based channel, unlike the status bytes given to voice().
MessagePtr nrpn(int channel) {
    return NRPNMessage::create(channel, 1, 2, {}, false, kT);
}

// Nine channel messages, seven voice and two NRPN, followed by five without a channel. The NRPNs
// sit on channels 1 and 16, the two ends of the valid range.
std::vector<MessagePtr> everyKind() {
    return {voice(0x90),
            voice(0x80),
            voice(0xA3),
            voice(0xBF, 7, 1),
            voice(0xC0, 5, 0),
            voice(0xD1, 80, 0),
            voice(0xE2, 0, 64),
            nrpn(1),
            nrpn(16),
            SystemCommonMessage::create(kT, 0xF2, SystemCommonType::songPositionPointer, 1, 2),
            SystemRealTimeMessage::create(kT, SystemRealTimeType::clock),
            SystemExclusiveMessage::create(kT, {0x41, 0x10}, true),
            InvalidMessage::create(kT, {0x12}),
            ValueUpdateMessage::create(kT, 3.0, "LFO")};
}

MPEZone lower(int members) {
    return {MPEZoneType::lower, members, 48};
}
MPEZone upper(int members) {
    return {MPEZoneType::upper, members, 48};
}

TEST(MIDIMessageFilter, NewFilterAcceptsEverythingButNRPNOutsideChannels1To16) {
    MIDIMessageFilter filter;
    EXPECT_EQ(filter.filterMask(), MessageTypeMask::all);
    EXPECT_EQ(filter.channelMask(), 0xFFFF);
    EXPECT_EQ(filter.mpeZoneFilter().rawValue(), 3);
    const std::optional<MPEZone> none;
    // No zones, one zone over all 16 channels, and two zones that split them in halves: with both
    // zone bits set, none of these may hide anything.
    const std::pair<std::optional<MPEZone>, std::optional<MPEZone>> zoneCases[] = {
        {none, none}, {lower(15), none}, {lower(7), upper(7)}};
    const auto messages = everyKind();
    for (const auto& [lo, up] : zoneCases) {
        for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_TRUE(filter.accepts(*messages[i], lo, up)) << i;
        EXPECT_EQ(filter.apply(messages, lo, up), messages);
    }
    // Channels 0 and 17 map to bits -1 and 16, outside the mask, so a full mask does not let them
    // in.
    EXPECT_FALSE(filter.accepts(*nrpn(0), none, none));
    EXPECT_FALSE(filter.accepts(*nrpn(17), none, none));
    EXPECT_TRUE(filter.apply({}, none, none).empty());
}

TEST(MIDIMessageFilter, EmptyKindMaskRejectsAllAndEmptyChannelMaskOnlyChannelMessages) {
    MIDIMessageFilter filter;
    filter.setFilterMask(MessageTypeMask());
    EXPECT_TRUE(filter.apply(everyKind(), std::nullopt, std::nullopt).empty());

    filter.setFilterMask(MessageTypeMask::all);
    // With no channel enabled the nine channel messages drop out, which leaves the last five of
    // the fourteen in input order.
    filter.setChannelMask(0);
    std::vector<std::string> passed;
    for (const auto& m : filter.apply(everyKind(), std::nullopt, std::nullopt)) {
        passed.push_back(std::to_string(m->typeMask().rawValue()));
    }
    // Song position, clock, system exclusive, invalid, value update.
    EXPECT_EQ(passed, (std::vector<std::string>{"256", "2048", "131072", "262144", "524288"}));

    // Only bit 15 is set. NRPN channel 16 and status 0x9F both map to it, while NRPN channel 15
    // maps to bit 14.
    filter.setChannelMask(0x8000);
    EXPECT_TRUE(filter.accepts(*nrpn(16), std::nullopt, std::nullopt));
    EXPECT_FALSE(filter.accepts(*nrpn(15), std::nullopt, std::nullopt));
    EXPECT_TRUE(filter.accepts(*voice(0x9F), std::nullopt, std::nullopt));
}

TEST(MIDIMessageFilter, NRPNPassesByTheControlKind) {
    MIDIMessageFilter filter;
    // The channel mask is still full here, so the kind alone decides the result.
    filter.setFilterMask(MessageTypeMask::noteOn);
    EXPECT_FALSE(filter.accepts(*nrpn(1), std::nullopt, std::nullopt));
    filter.setFilterMask(MessageTypeMask::control);
    EXPECT_TRUE(filter.accepts(*nrpn(1), std::nullopt, std::nullopt));
}

TEST(MIDIMessageFilter, ZonesFilterTheirMasterAndMemberChannels) {
    struct Case {
        const char* name;
        std::optional<MPEZone> lo, up;
        std::uint8_t zones;
        std::uint16_t acceptedChannels;  // bit c: a voice message on 0-based channel c passes
    };
    // Worked cases: a hidden lower zone of 7 members takes away bits 0 to 7 and leaves 0xFF00. A
    // hidden upper zone of 3 takes bits 12 to 15 and leaves 0x0FFF. With 5 members each, both
    // hidden, only channels 6 to 9 remain, which is 0x03C0.
    const Case cases[] = {
        {"lower 7, upper shown only", lower(7), std::nullopt, 2, 0xFF00},
        {"lower 7, lower shown", lower(7), std::nullopt, 1, 0xFFFF},
        {"upper 3, lower shown only", std::nullopt, upper(3), 1, 0x0FFF},
        {"both zones, none shown", lower(5), upper(5), 0, 0x03C0},
        {"overlapping zones need both bits", lower(15), upper(15), 1, 0x0000},
        {"overlapping zones, both shown", lower(15), upper(15), 3, 0xFFFF},
        {"no zones: zone filter has no effect", std::nullopt, std::nullopt, 0, 0xFFFF},
    };
    for (const auto& c : cases) {
        MIDIMessageFilter filter;
        filter.setMPEZoneFilter(MPEZoneFilter(c.zones));
        std::uint16_t accepted = 0;
        for (int ch = 0; ch < 16; ++ch) {
            // Sends a note-on per channel and sets that channel's bit if it passes, so one number
            // describes the outcome for all 16 channels.
            if (filter.accepts(*voice(static_cast<std::uint8_t>(0x90 | ch)), c.lo, c.up)) accepted |= 1u << ch;
        }
        EXPECT_EQ(accepted, c.acceptedChannels) << c.name;
        // Assembled NRPN and system messages ignore zones.
        EXPECT_TRUE(filter.accepts(*nrpn(1), c.lo, c.up)) << c.name;
        EXPECT_TRUE(filter.accepts(*SystemRealTimeMessage::create(kT, SystemRealTimeType::start), c.lo, c.up));
    }
}

TEST(MIDIMessageFilter, ToggleTypeOnAGroupTurnsAllOnThenAllOff) {
    MIDIMessageFilter filter;
    filter.setFilterMask(MessageTypeMask::noteOn);
    // noteOn is already set but the rest of the group is missing, so the toggle adds the whole
    // group. The second toggle finds all of it present and clears it.
    filter.toggleType(MessageTypeMask::allVoice);
    EXPECT_EQ(filter.filterMask(), MessageTypeMask::allVoice);
    filter.toggleType(MessageTypeMask::allVoice);
    EXPECT_EQ(filter.filterMask(), MessageTypeMask());

    filter.setTypeEnabled(MessageTypeMask::allRealTime, true);
    filter.setTypeEnabled(MessageTypeMask::clock, false);
    // The mask was empty before these two calls, so what is left is the real-time group without
    // clock: 0x1F800 less 0x800 is 0x1F000.
    EXPECT_EQ(filter.filterMask().rawValue(), 0x1F800u & ~0x800u);

    filter.toggleZone(MPEZoneFilter::lowerZone);  // both set: removes lower
    EXPECT_EQ(filter.mpeZoneFilter(), MPEZoneFilter::upperZone);
    filter.toggleZone(MPEZoneFilter::lowerZone | MPEZoneFilter::upperZone);  // lower missing: adds both
    EXPECT_EQ(filter.mpeZoneFilter().rawValue(), 3);
}

TEST(MIDIMessageFilter, ChannelTogglesOutsideZeroToFifteenChangeNothing) {
    MIDIMessageFilter filter;
    int notified = 0;
    auto sub = filter.observeChannelMask([&](const std::uint16_t&) { ++notified; });
    // Just past the end, negative, and far out of range: toggleChannel returns before it writes,
    // so the observer is not called either.
    for (int channel : {16, -1, 100}) {
        filter.toggleChannel(channel);
        EXPECT_EQ(filter.channelMask(), 0xFFFF) << channel;
        EXPECT_FALSE(filter.isChannelEnabled(channel)) << channel;
    }
    EXPECT_EQ(notified, 0);
    filter.toggleChannel(3);
    // Clearing bit 3 takes 8 from 0xFFFF.
    EXPECT_EQ(filter.channelMask(), 0xFFF7);
    EXPECT_FALSE(filter.isChannelEnabled(3));
    EXPECT_TRUE(filter.isChannelEnabled(15));
    EXPECT_EQ(notified, 1);
}

TEST(MIDIMessageFilter, EditsAlwaysNotifyWhilePlainWritesOfTheSameValueDoNot) {
    MIDIMessageFilter filter;
    int masks = 0, zones = 0;
    auto a = filter.observeFilterMask([&](const MessageTypeMask&) { ++masks; });
    auto b = filter.observeMPEZoneFilter([&](const MPEZoneFilter&) { ++zones; });
    // These two writes repeat the values a new filter holds, so the setters return without
    // touching the observables.
    filter.setFilterMask(MessageTypeMask::all);
    filter.setMPEZoneFilter(MPEZoneFilter(3));
    EXPECT_EQ(masks + zones, 0);
    filter.setTypeEnabled(MessageTypeMask::clock, true);  // already on
    filter.toggleType(MessageTypeMask());                 // empty: nothing missing, removes nothing
    // Each of the two edits notified once, although the mask came out the same both times.
    EXPECT_EQ(masks, 2);
    EXPECT_EQ(filter.filterMask(), MessageTypeMask::all);
}

}  // namespace
}  // namespace qv
