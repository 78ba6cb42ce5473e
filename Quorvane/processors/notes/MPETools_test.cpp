// The three MPE tools: distributor, merge and zone setup.
#include <gtest/gtest.h>

#include "Quorvane/processors/notes/MPEDistributorProcessor.h"
#include "Quorvane/processors/notes/MPEMergeProcessor.h"
#include "Quorvane/processors/notes/MPEZoneSetupProcessor.h"
#include "Quorvane/processors/notes/NoteToolsBTesting.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::off;
using testing::on;

// The keys stand in the order exportJSON() writes them, because one test compares this text with
// the export directly.
std::string distributorConfig(int zone, long long members, long long bend, bool autoSend) {
    return "{\"zoneType\":" + std::to_string(zone) + ",\"memberCount\":" + std::to_string(members) +
           ",\"bendRange\":" + std::to_string(bend) + ",\"autoSendConfig\":" + (autoSend ? "true" : "false") + "}";
}

// The configuration messages the distributor sends for a zone.
std::vector<Bytes> distributorBurst(int master, std::vector<int> members, int bend) {
    auto m = static_cast<std::uint8_t>(0xB0 | master);
    std::vector<Bytes> out{{m, 0x65, 0}, {m, 0x64, 6}, {m, 6, static_cast<std::uint8_t>(members.size())}, {m, 0x26, 0}};
    for (int s : members) {
        auto c = static_cast<std::uint8_t>(0xB0 | s);
        for (Bytes b : {Bytes{c, 0x65, 0}, Bytes{c, 0x64, 0}, Bytes{c, 6, static_cast<std::uint8_t>(bend)},
                        Bytes{c, 0x26, 0}, Bytes{c, 0x65, 127}, Bytes{c, 0x64, 127}})
            out.push_back(b);
    }
    out.push_back({m, 0x65, 127});
    out.push_back({m, 0x64, 127});
    return out;
}

// Runs on the default configuration: lower zone, 8 members, bend range 48 and sending switched on.
// The burst is therefore 4 + 6 * 8 + 2 = 54 messages.
TEST(MPEDistributorTest, SendsTheConfigurationOnceBeforeTheFirstNoteOn) {
    testing::ProcessorHarness h{std::make_shared<MPEDistributorProcessor>()};
    const auto first = h.send(MIDIEvent::fromBytes(on(60), 77, true));
    ASSERT_EQ(first.size(), 55u);  // 54 configuration messages and the note
    std::vector<Bytes> bytes;
    for (std::size_t i = 0; i < first.size(); ++i) {
        bytes.push_back(first[i].allBytes());
        // The burst takes the time stamp of the note that triggered it. Index 53 is the closing
        // message of the burst and index 54 the note, which keeps its own batch mark.
        EXPECT_EQ(first[i].timeStamp, 77u);
        EXPECT_EQ(first[i].isLast, i == 53 || i == 54) << i;
    }
    auto expected = distributorBurst(0, {1, 2, 3, 4, 5, 6, 7, 8}, 48);
    expected.push_back(on(60, 100, 1));
    EXPECT_EQ(bytes, expected);

    // Earlier notes are still held, so each new one moves on to the next free member channel.
    EXPECT_EQ(h.sendBytes(on(62)), (std::vector<Bytes>{on(62, 100, 2)}));
    EXPECT_EQ(h.sendBytes(on(64)), (std::vector<Bytes>{on(64, 100, 3)}));
    // A new configuration is not sent again; a reset re-arms the send.
    h.importJSON(distributorConfig(0, 4, 24, true));
    EXPECT_EQ(h.sendBytes(on(65)).size(), 1u);
    // The reset also forgets the held voices: the note on 67 further down, sent after another
    // reset, starts at member channel 1 again.
    h.processor->reset();
    // Four members give 4 + 24 + 2 = 30 configuration messages, and the note makes 31.
    EXPECT_EQ(h.sendBytes(on(66)).size(), 4u + 6 * 4 + 2 + 1);
    h.importJSON(distributorConfig(0, 4, 24, false));
    h.processor->reset();
    EXPECT_EQ(h.sendBytes(on(67)), (std::vector<Bytes>{on(67, 100, 1)}));
}

TEST(MPEDistributorTest, AllocatesFreeChannelsAndStealsTheOldestVoice) {
    testing::ProcessorHarness h{std::make_shared<MPEDistributorProcessor>()};
    // Two members, channels 1 and 2 counted from 0, are the smallest zone that shows both a free
    // choice and a steal. Automatic sending is off so that the outputs hold notes alone.
    h.importJSON(distributorConfig(0, 2, 48, false));
    // Released notes free their channel: one note at a time always uses channel 2.
    for (int n : {60, 61, 62}) {
        EXPECT_EQ(h.sendBytes(on(n, 90)), (std::vector<Bytes>{on(n, 90, 1)}));
        EXPECT_EQ(h.sendBytes(off(n, 40)), (std::vector<Bytes>{off(n, 40, 1)}));
    }
    h.sendBytes(on(60));
    h.sendBytes(on(62));
    // Both members are taken, by 60 on channel 1 and 62 on channel 2. The older voice gets its
    // note-off before the new note starts, so two notes never overlap on the channel in this
    // output.
    EXPECT_EQ(h.sendBytes(on(64)), (std::vector<Bytes>{off(60, 0, 1), on(64, 100, 1)}));
    EXPECT_EQ(h.sendBytes(off(60)), std::vector<Bytes>{}) << "stolen: its voice has ended already";
    // A note-on with velocity 0 counts as the release of 62: it follows the voice to channel 2 and
    // keeps its note-on form.
    EXPECT_EQ(h.sendBytes({0x90, 62, 0}), (std::vector<Bytes>{{0x92, 62, 0}}));

    // Channel-wide controls go to the master; poly aftertouch keeps its channel.
    EXPECT_EQ(h.sendBytes({0xB4, 74, 3}), (std::vector<Bytes>{{0xB0, 74, 3}}));
    EXPECT_EQ(h.sendBytes({0xD4, 9}), (std::vector<Bytes>{{0xD0, 9}}));
    // Note 64 sounds on channel 1 at this point, yet its poly aftertouch stays on the channel it
    // came in on.
    EXPECT_EQ(h.sendBytes({0xA0, 64, 9}), (std::vector<Bytes>{{0xA0, 64, 9}}));
    EXPECT_EQ(h.sendBytes({0xC0, 5}), (std::vector<Bytes>{{0xC0, 5}}));
    EXPECT_EQ(h.sendBytes({0xF8}), std::vector<Bytes>{{0xF8}});
}

TEST(MPEDistributorTest, UpperZoneAndOutOfRangeCounts) {
    testing::ProcessorHarness h{std::make_shared<MPEDistributorProcessor>()};
    // An upper zone has its master on 15 and its members directly below: with four members the
    // first is 15 - 4 = 11.
    h.importJSON(distributorConfig(1, 4, 48, false));
    std::vector<int> channels;
    // The low four bits of the first message's status byte are the channel. No burst comes before
    // the note because automatic sending is off.
    for (int n = 60; n < 64; ++n) channels.push_back(h.sendBytes(on(n))[0][0] & 0x0F);
    EXPECT_EQ(channels, (std::vector<int>{11, 12, 13, 14}));  // MIDI channels 12 to 15
    // The pitch bend arrives on channel 0, which is outside this zone, and still goes to the
    // zone's master.
    EXPECT_EQ(h.sendBytes({0xE0, 0, 64}), (std::vector<Bytes>{{0xEF, 0, 64}}));

    // A count of 0 has no member channel: with no voice to steal the note passes.
    testing::ProcessorHarness z{std::make_shared<MPEDistributorProcessor>()};
    // Sending is on here, so the announcement still goes out for an empty zone: four opening
    // messages, two closing ones and the note.
    z.importJSON(distributorConfig(0, 0, 48, true));
    const auto burst = z.sendBytes(on(60));
    EXPECT_EQ(burst.back(), on(60));
    EXPECT_EQ(burst.size(), 4u + 2 + 1);
    EXPECT_EQ(z.sendBytes(off(60)), std::vector<Bytes>{off(60)});

    // Counts above 15 use all 15 members; bend ranges are limited to a data byte.
    testing::ProcessorHarness w{std::make_shared<MPEDistributorProcessor>()};
    // The count 300 is used as 15, which puts the first upper member at 15 - 15 = 0. The members
    // then fill channels 0 to 14 below master 15.
    w.importJSON(distributorConfig(1, 300, 9999, true));
    std::vector<int> all(15);
    for (int i = 0; i < 15; ++i) all[static_cast<std::size_t>(i)] = i;
    auto expected = distributorBurst(15, all, 127);
    expected.push_back(on(60, 100, 0));
    EXPECT_EQ(w.sendBytes(on(60)), expected);
    for (const auto& text : testing::hostileJSON()) w.importJSON(text);
    // The export still shows 300 and 9999: limits apply when the values are used, not when they
    // are stored. It also shows that none of the hostile texts replaced the configuration.
    EXPECT_EQ(w.exportJSON(), distributorConfig(1, 300, 9999, true));
}

// The default zone has members 1 to 8 and target 0. The cases cover messages inside the zone, on
// its master, past its last member, and kinds that are not merged.
TEST(MPEMergeTest, MergesMembersOntoTheTargetChannel) {
    testing::ProcessorHarness h{std::make_shared<MPEMergeProcessor>()};
    EXPECT_EQ(h.exportJSON(),
              R"({"zoneType":0,"memberCount":8,"targetChannel":0,"preservePitchBend":true,"preservePressure":true})");
    struct Case {
        Bytes in;
        std::vector<Bytes> out;
    } cases[] = {
        {on(60, 90, 4), {on(60, 90, 0)}},  // MIDI channel 5 to 1
        {off(60, 9, 8), {off(60, 9, 0)}},
        {{0xA3, 60, 9}, {{0xA0, 60, 9}}},
        {{0xB2, 74, 1}, {{0xB0, 74, 1}}},
        {{0xD1, 30}, {{0xD0, 30}}},
        {{0xE5, 1, 2}, {{0xE0, 1, 2}}},
        {{0xC3, 4}, {{0xC3, 4}}},            // program change passes
        {{0x93, 60}, {}},                    // wrong length: dropped
        {on(60, 90, 11), {on(60, 90, 11)}},  // MIDI channel 12: outside the zone
        {{0xB0, 7, 7}, {{0xB0, 7, 7}}},      // master channel
        {{0xF8}, {{0xF8}}},
    };
    for (const auto& c : cases) EXPECT_EQ(h.sendBytes(c.in), c.out) << int(c.in[0]);
    // This looks at events rather than bytes, so a placeholder in the output would fail the check.
    EXPECT_TRUE(h.send(Bytes{0x93, 60}).empty()) << "not even a batch end";

    h.importJSON(
        R"({"zoneType":0,"memberCount":8,"targetChannel":0,"preservePitchBend":false,"preservePressure":false})");
    // With both preserve flags off, a member's bend or pressure is replaced by a placeholder. It
    // keeps time stamp 3 but marks a batch end, although the input event did not.
    for (const Bytes& b : {Bytes{0xE2, 0, 64}, Bytes{0xD2, 5}}) {
        const auto out = h.send(MIDIEvent::fromBytes(b, 3, false));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], MIDIEvent::placeholder(3, true));
    }

    // Stored targets outside the channel range are masked; upper zones merge too.
    h.importJSON(
        R"({"zoneType":1,"memberCount":99,"targetChannel":18,"preservePitchBend":true,"preservePressure":true})");
    // Target 18 is masked to 18 & 15 = 2. The count 99 is used as 15, so channel 0 is a member of
    // the upper zone, while 15 is its master and passes unchanged.
    EXPECT_EQ(h.sendBytes(on(60, 90, 0)), (std::vector<Bytes>{on(60, 90, 2)}));
    EXPECT_EQ(h.sendBytes(on(60, 90, 15)), (std::vector<Bytes>{on(60, 90, 15)}));
    h.importJSON(
        R"({"zoneType":0,"memberCount":8,"targetChannel":-1,"preservePitchBend":true,"preservePressure":true})");
    // In two's complement -1 has its low four bits set, so the mask gives channel 15.
    EXPECT_EQ(h.sendBytes(on(60, 90, 3)), (std::vector<Bytes>{on(60, 90, 15)}));
    for (const auto& text : testing::hostileJSON()) h.importJSON(text);
    // The same result as before the hostile texts shows that the target of -1 is still in force.
    EXPECT_EQ(h.sendBytes(on(60, 90, 3)), (std::vector<Bytes>{on(60, 90, 15)}));
}

// The fixture keeps a typed pointer to the processor inside the harness, because the command is
// called directly and not through a message. The pointer must be declared before the harness,
// which is built from it.
struct ZoneSetupTest : ::testing::Test {
    std::shared_ptr<MPEZoneSetupProcessor> setup = std::make_shared<MPEZoneSetupProcessor>();
    testing::ProcessorHarness h{setup};
    std::vector<MIDIEvent> send() {
        // Output gathered by earlier calls is dropped, so the returned list belongs to this
        // command alone.
        h.out.clear();
        setup->sendZoneConfiguration();
        return h.out;
    }
};

TEST_F(ZoneSetupTest, SendsTheExactSequenceForALowerZoneOfTwo) {
    EXPECT_TRUE(send().empty()) << "no chain yet";
    // The processor sends through the chain it was given, so handing it the harness's chain is
    // what makes the burst appear in h.out.
    setup->setEngineChain(h.chain);
    h.importJSON(R"({"zoneType":0,"memberCount":2,"bendRange":48})");
    const auto out = send();
    const std::vector<Bytes> expected{{0xB0, 0x65, 0x00}, {0xB0, 0x64, 0x06}, {0xB0, 0x06, 0x02}, {0xB0, 0x26, 0x00},
                                      {0xB1, 0x65, 0x00}, {0xB1, 0x64, 0x00}, {0xB1, 0x06, 0x30}, {0xB1, 0x26, 0x00},
                                      {0xB2, 0x65, 0x00}, {0xB2, 0x64, 0x00}, {0xB2, 0x06, 0x30}, {0xB2, 0x26, 0x00},
                                      {0xB0, 0x65, 0x7F}, {0xB0, 0x64, 0x7F}};
    ASSERT_EQ(out.size(), expected.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].allBytes(), expected[i]) << i;
        EXPECT_EQ(out[i].timeStamp, 0u);
        // Index 11 is the last message for the second member (4 + 4 * 2 - 1) and index 13 closes
        // the sequence; both end a batch. The time stamp is 0 because no incoming event triggers
        // the command.
        EXPECT_EQ(out[i].isLast, i == 11 || i == 13) << i;
    }
    // Unlike the distributor, the command has no send-once state, so a second call repeats the
    // full sequence.
    EXPECT_EQ(send().size(), expected.size()) << "as often as the command arrives";
    EXPECT_EQ(h.sendBytes({0x91, 1, 2}), (std::vector<Bytes>{{0x91, 1, 2}})) << "traffic passes";

    // With one member the upper zone uses 15 as master and 15 - 1 = 14 as member, hence status
    // bytes 0xBF and 0xBE.
    h.importJSON(R"({"zoneType":1,"memberCount":1,"bendRange":48})");
    std::vector<Bytes> upper;
    for (const auto& e : send()) upper.push_back(e.allBytes());
    EXPECT_EQ(upper, (std::vector<Bytes>{{0xBF, 0x65, 0},
                                         {0xBF, 0x64, 6},
                                         {0xBF, 6, 1},
                                         {0xBF, 0x26, 0},
                                         {0xBE, 0x65, 0},
                                         {0xBE, 0x64, 0},
                                         {0xBE, 6, 48},
                                         {0xBE, 0x26, 0},
                                         {0xBF, 0x65, 127},
                                         {0xBF, 0x64, 127}}));
    setup->setEnabled(false);
    EXPECT_TRUE(send().empty());
}

TEST_F(ZoneSetupTest, HostileCountsStayInsideTheChannelRange) {
    setup->setEngineChain(h.chain);
    // Type 5 is not 0 and so means the upper zone. The count -4 is used as 0, which leaves the 4 +
    // 2 master messages and announces 0 members.
    h.importJSON(R"({"zoneType":5,"memberCount":-4,"bendRange":-1})");
    auto out = send();
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[2].allBytes(), (Bytes{0xBF, 6, 0}));
    // The largest 64-bit count is clamped to 15 before it is narrowed to int. Message 6 is the
    // third one for the first member, channel 0, and carries the bend range 300 limited to 127.
    h.importJSON(R"({"zoneType":1,"memberCount":9223372036854775807,"bendRange":300})");
    out = send();
    ASSERT_EQ(out.size(), 4u + 4 * 15 + 2);
    for (const auto& e : out) EXPECT_GE(e.bytes[0], 0xB0);
    EXPECT_EQ(out[6].allBytes(), (Bytes{0xB0, 6, 127}));
    for (const auto& text : testing::hostileJSON()) h.importJSON(text);
    EXPECT_EQ(h.exportJSON(), R"({"zoneType":1,"memberCount":9223372036854775807,"bendRange":300})");
}

// Two presses of one key are two voices, and each release ends the older one left: channel 1
// first, then channel 2.
TEST(MPEDistributorTest, AKeyPressedAgainTakesAVoiceOfItsOwnAndBothEnd) {
    testing::ProcessorHarness h{std::make_shared<MPEDistributorProcessor>()};
    h.importJSON(distributorConfig(0, 4, 48, false));
    EXPECT_EQ(h.sendBytes(on(60)), (std::vector<Bytes>{on(60, 100, 1)}));
    EXPECT_EQ(h.sendBytes(on(60)), (std::vector<Bytes>{on(60, 100, 2)}));
    EXPECT_EQ(h.sendBytes(off(60)), (std::vector<Bytes>{off(60, 0, 1)}));
    EXPECT_EQ(h.sendBytes(off(60)), (std::vector<Bytes>{off(60, 0, 2)}));
}

// The release must reach the channel where the note sounds, here 0, even though the edit moved the
// target to 9 and the zone to members 13 and 14. That release uses up the record, so a second one
// is judged by the new zone.
TEST(MPEMergeTest, AHeldNoteEndsOnItsTargetAfterAZoneOrTargetEdit) {
    testing::ProcessorHarness h{std::make_shared<MPEMergeProcessor>()};
    h.sendBytes(on(60, 90, 4));
    h.importJSON(
        R"({"zoneType":1,"memberCount":2,"targetChannel":9,"preservePitchBend":true,"preservePressure":true})");
    EXPECT_EQ(h.sendBytes(off(60, 0, 4)), (std::vector<Bytes>{off(60, 0, 0)}));
    EXPECT_EQ(h.sendBytes(off(60, 0, 4)), (std::vector<Bytes>{off(60, 0, 4)})) << "not a member now: passes";
}

}  // namespace
}  // namespace qv
