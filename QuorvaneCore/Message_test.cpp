/*
 * Builds messages of the concrete classes, shared or on the stack, and checks what they report
 * through the base interface and their own accessors: status byte, kind bit, data bytes, time
 * stamp. Tables of literal status and data bytes drive several tests. Others follow the part that
 * may change after creation, checking that a name can be replaced under a concurrent reader and
 * that route information is released when cleared or when its message dies.
 */
#include "QuorvaneCore/Message.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "QuorvaneCore/Messages.h"

namespace qv {
namespace {

// An absent span and an empty one both become empty Bytes, so a test that must tell them apart
// checks has_value() itself.
Bytes toBytes(std::optional<ByteSpan> span) {
    return span ? Bytes(span->begin(), span->end()) : Bytes{};
}

TEST(VoiceMessage, KindChannelAndDataFollowTheStatusByte) {
    struct Case {
        std::uint8_t status, data1, data2;
        MessageTypeMask kind;
        std::size_t dataLength;
        int channel;
    };
    // The expected channel is the low nibble plus one, even for invalid status bytes: 0x93 gives 4
    // and 0x7F gives 16.
    const Case cases[] = {
        {0x93, 60, 0, MessageTypeMask::noteOff, 2, 4},  // note on with velocity 0 is a note off
        {0x93, 60, 1, MessageTypeMask::noteOn, 2, 4},       {0x80, 60, 64, MessageTypeMask::noteOff, 2, 1},
        {0xA2, 60, 9, MessageTypeMask::aftertouch, 2, 3},   {0xBF, 7, 100, MessageTypeMask::control, 2, 16},
        {0xC5, 12, 0, MessageTypeMask::program, 1, 6},      {0xD0, 33, 0, MessageTypeMask::channelPressure, 1, 1},
        {0xE1, 0, 0x40, MessageTypeMask::pitchWheel, 2, 2}, {0x7F, 1, 2, MessageTypeMask::invalid, 2, 16},
        {0xF0, 1, 2, MessageTypeMask::invalid, 2, 1},       {0xFF, 1, 2, MessageTypeMask::invalid, 2, 16},
    };
    for (const Case& c : cases) {
        // The qualifier is needed because plain Message here means qv::Message.
        SCOPED_TRACE(testing::Message() << std::hex << int(c.status));
        auto m = VoiceMessage::create(5, c.status, c.data1, c.data2);
        EXPECT_EQ(m->typeMask(), c.kind);
        EXPECT_EQ(m->otherDataLength(), c.dataLength);
        // Program and channel pressure carry one data byte; the second argument must not show up
        // in otherData().
        const Bytes expectedData = c.dataLength == 1 ? Bytes{c.data1} : Bytes{c.data1, c.data2};
        EXPECT_EQ(toBytes(m->otherData()), expectedData);
        EXPECT_EQ(m->channel(), c.channel);
        EXPECT_EQ(m->statusByte(), c.status);
    }
}

// The two data bytes form a 14-bit number, low seven bits first, centred on 8192: 0x00, 0x40 is
// 0x40 * 128 - 8192 = 0, and 0x7F, 0x7F is 16383 - 8192 = 8191.
TEST(VoiceMessage, PitchBendSpansMinus8192To8191) {
    EXPECT_EQ(VoiceMessage(5, 0xE0, 0x00, 0x40).pitchBendValue(), 0);
    EXPECT_EQ(VoiceMessage(5, 0xE0, 0x7F, 0x7F).pitchBendValue(), 8191);
    EXPECT_EQ(VoiceMessage(5, 0xE0, 0x00, 0x00).pitchBendValue(), -8192);
}

TEST(Message, ZeroTimeStampTakesHostTimeAndRecordsIt) {
    // Must be in place before the message is made, since the constructor reads the host time there
    // and then.
    clock::TestClock testClock(777);
    auto zero = VoiceMessage::create(0, 0x90, 60, 1);
    EXPECT_EQ(zero->timeStamp(), 777u);
    EXPECT_TRUE(zero->timeStampWasZeroWhenReceived());
    // A plain base message reports the invalid kind whatever its status byte, here 0x90, and has
    // no data span at all rather than an empty one.
    auto five = Message::create(5, 0x90);
    EXPECT_EQ(five->timeStamp(), 5u);
    EXPECT_FALSE(five->timeStampWasZeroWhenReceived());
    EXPECT_EQ(five->typeMask(), MessageTypeMask::invalid);
    EXPECT_EQ(five->otherDataLength(), 0u);
    EXPECT_FALSE(five->otherData().has_value());
    EXPECT_FALSE(five->routeInfo());
}

TEST(Message, IdentityIsTheObjectAndOnlyNameAndRouteInfoChange) {
    auto a = VoiceMessage::create(5, 0x90, 60, 1, "Keys");
    auto b = VoiceMessage::create(5, 0x90, 60, 1, "Keys");
    EXPECT_NE(a->id(), b->id());
    MessagePtr same = a;
    EXPECT_EQ(same->id(), a->id());

    EXPECT_EQ(a->originatingEndpointName(), "Keys");
    EXPECT_EQ(a->endpointName(), b->endpointName());  // interned: equal names share one handle
    a->setOriginatingEndpointName("Pads →");
    EXPECT_EQ(a->originatingEndpointName(), "Pads →");
    // A missing name is a state of its own: the reader then gets no value, not an empty text.
    a->setOriginatingEndpointName(std::nullopt);
    EXPECT_FALSE(a->originatingEndpointName().has_value());

    a->setRouteInfo(std::make_shared<const std::any>(42));
    ASSERT_TRUE(a->routeInfo());
    EXPECT_EQ(std::any_cast<int>(*a->routeInfo()), 42);
    // The slot belongs to one object; a message with equal contents is not affected.
    EXPECT_FALSE(b->routeInfo());
}

TEST(Message, RouteInfoIsReplacedClearedAndDiesWithItsMessage) {
    auto info = std::make_shared<const std::any>(std::string("route"));
    std::weak_ptr<const std::any> watch = info;
    auto m = VoiceMessage::create(5, 0x90, 60, 1);
    m->setRouteInfo(std::make_shared<const std::any>(1));
    m->setRouteInfo(info);
    // Drops the test's own reference, leaving the message as the owner, so that the weak pointer
    // can show when the slot lets go.
    info.reset();
    EXPECT_EQ(std::any_cast<std::string>(*m->routeInfo()), "route");
    m->setRouteInfo(nullptr);
    EXPECT_FALSE(m->routeInfo());
    EXPECT_TRUE(watch.expired());

    // Set on a message that then dies: released with it, and a new message
    // (which may take the same storage) starts without any.
    info = std::make_shared<const std::any>(7);
    watch = info;
    // Moved in for the same reason: a copy left in info would keep the object alive past the
    // message.
    m->setRouteInfo(std::move(info));
    // The last owner goes, and the destructor sees the flag set and drops the side table entry.
    m.reset();
    EXPECT_TRUE(watch.expired());
    auto fresh = VoiceMessage::create(6, 0x90, 61, 1);
    EXPECT_FALSE(fresh->routeInfo());
}

TEST(Message, NameMayBeReplacedWhileAnotherThreadReads) {
    auto m = VoiceMessage::create(5, 0x90, 60, 1, "A");
    std::thread reader([&] {
        for (int i = 0; i < 10000; ++i) {
            // A handle keeps the text alive across a rename.
            const EndpointName name = m->endpointName();
            // A failed ASSERT returns from the lambda only, so the reader stops early while the
            // main thread carries on and still joins it.
            ASSERT_TRUE(name.view() == "A" || name.view() == "B");
        }
    });
    // Even rounds write "B" and odd ones "A", so the first write already changes the initial name
    // and each later one changes it again.
    for (int i = 0; i < 10000; ++i) m->setOriginatingEndpointName(i % 2 ? "A" : "B");
    reader.join();
}

TEST(SystemExclusiveMessage, FullDataLengthsAndManufacturer) {
    const Bytes data = {0x7E, 0x7F, 0x06, 0x01};
    auto ended = SystemExclusiveMessage::create(5, data, true);
    // The message stores only the bytes between the markers; 0xF0 is put in front, and 0xF7 behind
    // only when the end was received. Four data bytes thus give a received length of 6, or 5 when
    // cut short.
    EXPECT_EQ(ended->fullData(), (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    EXPECT_EQ(ended->receivedDataLength(), 6u);
    EXPECT_EQ(ended->statusByte(), 0xF0);
    EXPECT_EQ(ended->typeMask(), MessageTypeMask::systemExclusive);
    EXPECT_EQ(ended->otherDataLength(), 4u);
    EXPECT_EQ(toBytes(ended->otherData()), data);
    auto cut = SystemExclusiveMessage::create(5, data, false);
    EXPECT_EQ(cut->fullData(), (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01}));
    EXPECT_EQ(cut->receivedDataLength(), 5u);

    struct Case {
        Bytes data;
        std::optional<Bytes> id;
    };
    // A leading 0x00 announces a three-byte identifier. With fewer than three bytes present only
    // the first is returned, and with no data there is no identifier.
    const Case cases[] = {
        {{0x00, 0x20, 0x33, 0x01}, Bytes{0x00, 0x20, 0x33}},
        {{0x00, 0x20}, Bytes{0x00}},
        {{0x43, 0x10}, Bytes{0x43}},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemExclusiveMessage(5, c.data, true).manufacturerIdentifier(), c.id);
}

TEST(Messages, OtherClassesReportTheirStatusKindAndData) {
    // The status byte is the first data byte, or 0 when there is none.
    auto empty = InvalidMessage::create(5, {});
    EXPECT_EQ(empty->statusByte(), 0);
    auto bad = InvalidMessage::create(5, {0x3C, 0x40});
    EXPECT_EQ(bad->statusByte(), 0x3C);
    EXPECT_EQ(bad->typeMask(), MessageTypeMask::invalid);
    EXPECT_EQ(toBytes(bad->otherData()), (Bytes{0x3C, 0x40}));

    auto songPosition = SystemCommonMessage::create(5, 0xF2, SystemCommonType::songPositionPointer, 0, 0x10);
    EXPECT_EQ(songPosition->typeMask(), MessageTypeMask::songPositionPointer);
    // The data bytes passed to create() are not exposed through the base interface for this class.
    EXPECT_EQ(songPosition->otherDataLength(), 0u);

    auto stop = SystemRealTimeMessage::create(5, SystemRealTimeType::stop);
    EXPECT_EQ(stop->statusByte(), 0xFC);
    EXPECT_EQ(stop->typeMask(), MessageTypeMask::stop);
    EXPECT_EQ(SystemRealTimeMessage(5, SystemRealTimeType::systemReset).typeMask(), MessageTypeMask::reset);

    auto value = ValueUpdateMessage::create(5, 0.5, "LFO");
    EXPECT_EQ(value->statusByte(), 0);
    // The text given at creation is not the endpoint name, which stays absent.
    EXPECT_FALSE(value->originatingEndpointName());
    EXPECT_EQ(value->typeMask(), MessageTypeMask::valueUpdate);
}

TEST(NRPNMessage, StatusIsControlOnTheChannelMaskedToFourBits) {
    auto raw = VoiceMessage::create(5, 0xB2, 99, 1);
    // Channel 3 becomes low nibble 2 under the control status 0xB0, hence 0xB2.
    auto nrpn = NRPNMessage::create(3, 129, 1000, {raw}, false, 5, "Keys");
    EXPECT_EQ(nrpn->statusByte(), 0xB2);
    EXPECT_EQ(nrpn->typeMask(), MessageTypeMask::control);
    EXPECT_EQ(nrpn->rawMessages().size(), 1u);
    // A channel outside 1..16 stays in the field but cannot reach the status byte's high nibble.
    EXPECT_EQ(NRPNMessage(17, 0, 0, {}, true, 5).statusByte(), 0xB0);
    // Channel 0 wraps: 0 - 1 masked to four bits is 15.
    EXPECT_EQ(NRPNMessage(0, 0, 0, {}, true, 5).statusByte(), 0xBF);
    EXPECT_EQ(NRPNMessage(-300, 0, 0, {}, true, 5).statusByte() & 0xF0, 0xB0);
}

TEST(Messages, AllVoiceMatchesVoiceAndNRPNButNotRealTime) {
    // Covers the seven voice kinds on 16 channels; the second data byte is 1, so 0x90 to 0x9F
    // count as note on.
    for (int status = 0x80; status < 0xF0; ++status) {
        EXPECT_TRUE(VoiceMessage(5, std::uint8_t(status), 1, 1).matchesTypeMask(MessageTypeMask::allVoice));
    }
    // Matches because it reports the control bit, 0x8, which lies inside allVoice, 0x7F.
    EXPECT_TRUE(NRPNMessage(1, 0, 0, {}, true, 5).matchesTypeMask(MessageTypeMask::allVoice));
    EXPECT_FALSE(SystemRealTimeMessage(5, SystemRealTimeType::clock).matchesTypeMask(MessageTypeMask::allVoice));
}

TEST(MessageTypes, RawValuesMapToCasesOnlyWhereDefined) {
    for (int raw = 0; raw < 256; ++raw) {
        // 0xF9 and 0xFD lie inside the real-time range but have no case, so a plain range check
        // would not do.
        const bool defined = raw == 0xF8 || raw == 0xFA || raw == 0xFB || raw == 0xFC || raw == 0xFE || raw == 0xFF;
        EXPECT_EQ(systemRealTimeTypeFromRaw(std::uint8_t(raw)).has_value(), defined) << raw;
    }
    EXPECT_EQ(systemCommonTypeFromRaw(3), SystemCommonType::tuneRequest);
    // 4 is just past the last case and -1 just below the first; both must give no value.
    EXPECT_FALSE(systemCommonTypeFromRaw(4));
    EXPECT_FALSE(systemCommonTypeFromRaw(-1));
}

}  // namespace
}  // namespace qv
