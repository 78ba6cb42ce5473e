/*
 * Feeds raw byte strings to `messageFromHistoryEntry` and checks the class, data, time stamp and
 * source name of the message that comes back. A `dynamic_cast` tells the class, and its null
 * result ends a test before the pointer is used. Truncated and unknown input is covered beside
 * well-formed messages, since the builder must return an object for each.
 */
#include "Quorvane/canvas/HistoryEntryMessage.h"

#include <gtest/gtest.h>

#include "QuorvaneCore/Messages.h"

namespace qv {
namespace {

TEST(HistoryEntryMessage, SystemExclusiveKnowsWhetherItsEndByteArrived) {
    struct Case {
        Bytes bytes;
        Bytes data;
        bool withEOX;
    };
    // F0 alone and F0 F7 both have empty data, so only the end flag tells them apart.
    const Case cases[] = {
        {{0xF0, 0x43, 0xF7}, {0x43}, true},
        {{0xF0, 0x43}, {0x43}, false},
        {{0xF0}, {}, false},
        {{0xF0, 0xF7}, {}, true},
        {{0xF0, 0x01, 0x02, 0xF7}, {0x01, 0x02}, true},
    };
    for (const auto& c : cases) {
        auto m = messageFromHistoryEntry(c.bytes, 500, "Keys");
        auto* sysex = dynamic_cast<const SystemExclusiveMessage*>(m.get());
        ASSERT_NE(sysex, nullptr) << c.bytes.size();
        EXPECT_EQ(sysex->data(), c.data) << c.bytes.size();
        EXPECT_EQ(sysex->wasReceivedWithEOX(), c.withEOX) << c.bytes.size();
        EXPECT_EQ(m->timeStamp(), 500u);
        EXPECT_EQ(m->originatingEndpointName(), std::optional<std::string_view>("Keys"));
    }
}

TEST(HistoryEntryMessage, EveryStatusByteBuildsItsClass) {
    // A note-on with both data bytes missing is still a voice message, with zeros in their place;
    // the empty source name must come back as absent, not as an empty string.
    auto voice = messageFromHistoryEntry(Bytes{0x90}, 7, "");
    auto* v = dynamic_cast<const VoiceMessage*>(voice.get());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->dataBytes(), (std::array<std::uint8_t, 2>{0, 0}));
    EXPECT_EQ(voice->statusByte(), 0x90);
    EXPECT_FALSE(voice->originatingEndpointName());

    const auto cc = messageFromHistoryEntry(Bytes{0xB3, 7, 99}, 7, "");
    EXPECT_EQ(dynamic_cast<const VoiceMessage*>(cc.get())->dataBytes(), (std::array<std::uint8_t, 2>{7, 99}));

    // Undefined statuses, a stray F7 and data without a status must keep all their bytes, the
    // first included.
    for (Bytes invalid : {Bytes{0xFD}, Bytes{0xF9}, Bytes{0xF4, 1}, Bytes{0xF5}, Bytes{0xF7}, Bytes{0x40, 0x41}}) {
        auto m = messageFromHistoryEntry(invalid, 7, "");
        auto* i = dynamic_cast<const InvalidMessage*>(m.get());
        ASSERT_NE(i, nullptr) << int(invalid[0]);
        EXPECT_EQ(i->rawData(), invalid);
    }
    // Empty input has no status byte to look at and still has to give an object.
    auto empty = messageFromHistoryEntry(Bytes{}, 7, "");
    ASSERT_NE(dynamic_cast<const InvalidMessage*>(empty.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<const InvalidMessage*>(empty.get())->rawData().empty());

    // The song position lacks its second data byte, which stays absent here and is not filled with
    // 0 as in a voice message.
    auto spp = messageFromHistoryEntry(Bytes{0xF2, 5}, 7, "");
    auto* s = dynamic_cast<const SystemCommonMessage*>(spp.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type(), SystemCommonType::songPositionPointer);
    EXPECT_EQ(s->dataByte1(), std::optional<std::uint8_t>(5));
    EXPECT_EQ(s->dataByte2(), std::nullopt);
    // Time code takes one data byte, so the extra 9 is dropped. The message sits in a named
    // variable because the cast pointer only borrows it.
    const auto mtcMessage = messageFromHistoryEntry(Bytes{0xF1, 9, 9}, 7, "");
    auto* mtc = dynamic_cast<const SystemCommonMessage*>(mtcMessage.get());
    ASSERT_NE(mtc, nullptr);
    EXPECT_EQ(mtc->type(), SystemCommonType::timeCode);
    EXPECT_EQ(mtc->dataByte2(), std::nullopt);
    const auto tuneMessage = messageFromHistoryEntry(Bytes{0xF6}, 7, "");
    auto* tune = dynamic_cast<const SystemCommonMessage*>(tuneMessage.get());
    ASSERT_NE(tune, nullptr);
    EXPECT_EQ(tune->type(), SystemCommonType::tuneRequest);

    // F9 and FD are missing from this table because they have no real-time type and are checked as
    // invalid above.
    const std::pair<std::uint8_t, SystemRealTimeType> realTime[] = {
        {0xF8, SystemRealTimeType::clock},       {0xFA, SystemRealTimeType::start},
        {0xFB, SystemRealTimeType::continueMsg}, {0xFC, SystemRealTimeType::stop},
        {0xFE, SystemRealTimeType::activeSense}, {0xFF, SystemRealTimeType::systemReset}};
    for (const auto& [byte, type] : realTime) {
        auto m = messageFromHistoryEntry(Bytes{byte}, 7, "");
        auto* r = dynamic_cast<const SystemRealTimeMessage*>(m.get());
        ASSERT_NE(r, nullptr) << int(byte);
        EXPECT_EQ(r->type(), type);
    }
}

}  // namespace
}  // namespace qv
