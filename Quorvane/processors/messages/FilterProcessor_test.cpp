// The five message-type and channel filters.
#include "Quorvane/processors/messages/FilterProcessor.h"

#include <gtest/gtest.h>

#include "Quorvane/processors/ToolTestHarness.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/RealTimeFilterProcessor.h"
#include "Quorvane/processors/messages/SysCommonFilterProcessor.h"
#include "Quorvane/processors/messages/VoiceFilterProcessor.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::SyncOut;
using testing::SyncToolHarness;

// Whether a first byte passes the tool (a dropped message that ends its batch
// leaves an empty placeholder).
template <typename Tool>
bool passes(SyncToolHarness<Tool>& h, Bytes bytes) {
    // Sent as the end of a batch, so exactly one event must come out either way: the message
    // itself, or an empty one in its place.
    const auto out = h.send(bytes, true);
    EXPECT_EQ(out.size(), 1u);
    if (out.empty()) return false;
    if (out[0].bytes.empty()) return false;
    // A filter may drop a message but never alter it.
    EXPECT_EQ(out[0].bytes, bytes);
    return true;
}

// Channel 2 is status nibble 1, so 0x91 passes where 0x90 does not. Filter 17 matches no channel
// and stops all channel messages, while -3 acts like 0 and lets them through. In the voice mask,
// bit 0 covers notes and bit 2 control change. Real-time mask 62 is 0x3F with bit 0 cleared, which
// stops only 0xF8 among the defined kinds. Bytes without a mask bit, such as 0xF5 and 0xF9, pass
// even when the mask is 0.
TEST(FilterProcessor, JudgesChannelThenKindAndSystemMessagesByTheirMasks) {
    struct Case {
        const char* config;
        Bytes message;
        bool passes;
    } cases[] = {
        {R"({"channelFilter":2})", {0x90, 60, 100}, false},
        {R"({"channelFilter":2})", {0x91, 60, 100}, true},
        {R"({"channelFilter":2,"voiceMessageMask":4})", {0x91, 60, 100}, false},
        {R"({"channelFilter":2})", {0xF2, 1, 2}, true},
        {R"({"channelFilter":2})", {0x30, 1}, false},  // a data byte is judged as a channel
        {R"({"channelFilter":17})", {0x9F, 60, 100}, false},
        {R"({"channelFilter":17})", {0xF8}, true},
        {R"({"channelFilter":17,"realTimeMask":0})", {0xF8}, false},
        {R"({"channelFilter":-3})", {0x95, 60, 100}, true},
        {R"({"voiceMessageMask":1})", {0x80, 60, 0}, true},
        {R"({"voiceMessageMask":1})", {0xB0, 7, 1}, false},
        {R"({"voiceMessageMask":4})", {0xB0, 7, 1}, true},
        {R"({"voiceMessageMask":4})", {0xE0, 0, 64}, false},
        {R"({"realTimeMask":62})", {0xF8}, false},
        {R"({"realTimeMask":62})", {0xFA}, true},
        {R"({"realTimeMask":0})", {0xF9}, true},
        {R"({"realTimeMask":0})", {0xFD}, true},
        {R"({"realTimeMask":0})", {0xFF}, false},
        {R"({"systemCommonMask":0})", {0xF1, 1}, false},
        {R"({"systemCommonMask":0})", {0xF6}, false},
        {R"({"systemCommonMask":0})", {0xF5}, true},
        {R"({"systemCommonMask":0})", {0xF7}, true},
        {R"({"allowSysEx":false})", {0xF0, 1, 2, 3, 0xF7}, false},
        {R"({"allowSysEx":true})", {0xF0, 1, 2, 3, 0xF7}, true},
    };
    for (const auto& k : cases) {
        // A new tool for each row, since a note passed earlier would let its note-off through and
        // hide the mask's verdict.
        SyncToolHarness<FilterProcessor> h;
        h.configure(k.config);
        EXPECT_EQ(passes(h, k.message), k.passes) << k.config << " status " << int(k.message[0]);
    }
}

TEST(FilterProcessor, DroppedMessagesKeepOnlyTheBatchEnd) {
    SyncToolHarness<FilterProcessor> h;
    h.configure(R"({"voiceMessageMask":0})");
    // In the middle of a batch a dropped message leaves nothing behind.
    EXPECT_TRUE(h.send({0x90, 60, 100}, false).empty());
    // At the end of a batch an empty event must remain to carry the flag, or the batch would never
    // be closed downstream.
    EXPECT_EQ(h.send({0x90, 60, 100}, true), (std::vector<SyncOut>{{{}, true}}));
    // The placeholder keeps a time stamp as well.
    EXPECT_EQ(h.exited[0].timeStamp, 7u);
    // An empty batch end passes every filter.
    EXPECT_EQ(h.send({}, true), (std::vector<SyncOut>{{{}, true}}));
}

TEST(FilterProcessor, LegacyKeysDecodeToTheCurrentRecordAndExportWritesOnlyCurrentKeys) {
    SyncToolHarness<FilterProcessor> h;
    // Only two fields are named, so the other three must come out with their defaults.
    h.configure(R"({"valChannel":3,"valVoiceMessages":1})");
    EXPECT_EQ(h.tool->configuration(), (FilterProcessorConfig{3, 1, 0x0F, true, 0x3F}));
    EXPECT_EQ(h.exported(),
              R"({"channelFilter":3,"voiceMessageMask":1,"systemCommonMask":15,"allowSysEx":true,"realTimeMask":63})");

    // The voice mask has both keys and the current one wins, giving 4. The channel's current key
    // is null, which counts as absent, so the older key supplies 9.
    h.configure(R"({"voiceMessageMask":4,"valVoiceMessages":1,"channelFilter":null,"valChannel":9})");
    EXPECT_EQ(h.tool->configuration().voiceMessageMask, 4);
    EXPECT_EQ(h.tool->configuration().channelFilter, 9);
    // An older key beside a current one is never read, even when it is no byte.
    h.configure(R"({"channelFilter":5,"valChannel":-1,"allowSysEx":false,"valSystemExclusive":"on"})");
    EXPECT_EQ(h.tool->configuration().channelFilter, 5);
    EXPECT_FALSE(h.tool->configuration().allowSysEx);

    // The older byte becomes a flag: 0 is false and any other byte, such as 5, is true. With
    // neither key present the default, true, stands.
    for (auto [text, allow] : {std::pair{R"({"valSystemExclusive":0})", false},
                               std::pair{R"({"valSystemExclusive":5})", true}, std::pair{"{}", true}}) {
        h.configure(text);
        EXPECT_EQ(h.tool->configuration().allowSysEx, allow) << text;
    }

    // The voice filter reads the same older channel key, but into a field it calls channel, so its
    // export differs from the general filter's.
    SyncToolHarness<VoiceFilterProcessor> voice;
    voice.configure(R"({"valChannel":2,"valSystemExclusive":0})");
    EXPECT_EQ(voice.tool->configuration(), (VoiceFilterProcessorConfig{2, 0x3F, false}));
    EXPECT_EQ(voice.exported(), R"({"channel":2,"voiceMessageMask":63,"allowSysEx":false})");
}

TEST(FilterProcessor, BadDocumentsAreRefusedWhole) {
    SyncToolHarness<FilterProcessor> h;
    // Channel 4 is the marker: it differs from the default 0, so a document applied in part or a
    // reset to defaults would both show.
    h.configure(R"({"channelFilter":4})");
    // In turn: no JSON at all, a number too large for a byte, an older key that is no byte, text
    // for a flag, and a fraction for an integer.
    for (const char* bad : {"not json", R"({"voiceMessageMask":256})", R"({"valRealTime":-1})",
                            R"({"allowSysEx":"yes"})", R"({"channelFilter":1.5})"}) {
        h.configure(bad);
        EXPECT_EQ(h.tool->configuration().channelFilter, 4) << bad;
    }
    SyncToolHarness<ChannelFilterProcessor> channel;
    channel.configure(R"({"channelMask":1})");
    // Here the mask is required, so even an empty object is refused, whereas the general filter
    // accepts one. 65536 is the first value beyond the 16 channel bits.
    for (const char* bad : {"{}", R"({"channelMask":65536})", R"({"channelMask":-1})"}) {
        channel.configure(bad);
        EXPECT_EQ(channel.tool->configuration().channelMask, 1) << bad;
    }
}

TEST(VoiceFilterProcessor, JudgesChannelVoiceAndSysExOnly) {
    SyncToolHarness<VoiceFilterProcessor> h;
    // Channel 1 and the note bit only, so each of the next three rejections fails for a different
    // reason: channel, kind, SysEx.
    h.configure(R"({"channel":1,"voiceMessageMask":1,"allowSysEx":false})");
    EXPECT_TRUE(passes(h, {0x90, 60, 1}));
    EXPECT_FALSE(passes(h, {0x91, 60, 1}));
    EXPECT_FALSE(passes(h, {0xB0, 7, 1}));
    EXPECT_FALSE(passes(h, {0xF0, 1, 0xF7}));
    // This filter has no mask for system common or real-time messages, so they pass whatever its
    // settings.
    EXPECT_TRUE(passes(h, {0xF1, 1}));
    EXPECT_TRUE(passes(h, {0xF8}));
}

TEST(SysCommonAndRealTimeFilters, JudgeOnlyTheirOwnKinds) {
    SyncToolHarness<SysCommonFilterProcessor> common;
    // Bit 0 stands for 0xF1; 0xF2 has a bit of its own, which is clear.
    common.configure(R"({"systemCommonMask":1})");
    EXPECT_TRUE(passes(common, {0xF1, 1}));
    EXPECT_FALSE(passes(common, {0xF2, 1, 2}));
    // Real-time and channel messages are outside this filter's concern and pass.
    EXPECT_TRUE(passes(common, {0xF8}));
    EXPECT_TRUE(passes(common, {0x90, 60, 1}));
    // The older key works for the single-purpose filter too, and 0 now stops 0xF1.
    common.configure(R"({"valSystemCommon":0})");
    EXPECT_FALSE(passes(common, {0xF1, 1}));

    SyncToolHarness<RealTimeFilterProcessor> realTime;
    // Bit 0 is clear, so 0xF8 is dropped while 0xFC passes. 0xF9 has no bit and passes, as does a
    // system common message.
    realTime.configure(R"({"realTimeMask":62})");
    EXPECT_FALSE(passes(realTime, {0xF8}));
    EXPECT_TRUE(passes(realTime, {0xFC}));
    EXPECT_TRUE(passes(realTime, {0xF9}));
    EXPECT_TRUE(passes(realTime, {0xF2, 1, 2}));
    EXPECT_EQ(realTime.exported(), R"({"realTimeMask":62})");
}

TEST(ChannelFilterProcessor, PassesChannelsByMaskAndEverySystemMessage) {
    SyncToolHarness<ChannelFilterProcessor> h;
    // One bit for each channel, with bit 0 for channel 1.
    h.configure(R"({"channelMask":1})");
    EXPECT_TRUE(passes(h, {0x90, 60, 1}));
    EXPECT_FALSE(passes(h, {0x91, 60, 1}));
    EXPECT_TRUE(passes(h, {0x20, 1}));  // data-byte first: low nibble 0
    // Low nibble 1 selects bit 1, which is clear.
    EXPECT_FALSE(passes(h, {0x21, 1}));
    // System messages must be recognised before the nibble is used: read as a channel, 0xF1 would
    // be channel 2 and be dropped.
    for (std::uint8_t s : {0xF0, 0xF1, 0xF8, 0xFF}) EXPECT_TRUE(passes(h, {s})) << int(s);
}

}  // namespace
}  // namespace qv
