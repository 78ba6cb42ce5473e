/*
 * Sends runs of notes through a harness and checks the channel each lands on, then that note-offs
 * follow. Most expectations depend on how many note-ons came before, since rotation carries on
 * from one call to the next within a harness; inserting a note shifts the results after it. Tables
 * of cases therefore build a new harness per row.
 */
#include "Quorvane/processors/notes/RoundRobinProcessor.h"

#include <gtest/gtest.h>

#include <limits>

#include "Quorvane/processors/notes/NoteToolsBTesting.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::off;
using testing::on;

// Uses the export's key order so the text can be compared with it, and long long so that the
// smallest 64-bit start can be written.
std::string config(long long pool, long long start, long long mode) {
    return "{\"poolSize\":" + std::to_string(pool) + ",\"startChannel\":" + std::to_string(start) +
           ",\"allocationMode\":" + std::to_string(mode) + "}";
}

// The 1-based output channels of a run of note-ons on channel 1.
std::vector<int> channelsOf(testing::ProcessorHarness& h, std::vector<int> notes) {
    std::vector<int> out;
    for (int n : notes) {
        const auto sent = h.sendBytes(on(n));
        // -1 stands for a note that did not yield exactly one message; it matches no channel, so
        // the comparison fails visibly.
        out.push_back(sent.size() == 1 ? (sent[0][0] & 0x0F) + 1 : -1);
    }
    return out;
}

TEST(RoundRobinTest, Distribution) {
    struct Case {
        std::string config;
        std::vector<int> notes;
        std::vector<int> channels;
    } cases[] = {
        {config(4, 1, 0), {60, 62, 64, 65, 67}, {1, 2, 3, 4, 1}},
        {config(4, 15, 0), {60, 62, 64, 65}, {15, 16, 1, 2}},
        {config(3, 1, 1), {60, 62, 64, 65}, {1, 2, 3, 1}},  // LRU: oldest stamp, held or not
        {config(0, 1, 0), {60, 62}, {1, 1}},                // a stored pool of 0 acts as 1
        {config(99, 3, 0), {60, 62}, {3, 4}},               // above 16 acts as 16
        {config(4, -30, 0), {60, 62, 64}, {2, 3, 4}},       // start below 1 wraps: -31 mod 16 = 1
        {config(2, std::numeric_limits<long long>::min(), 1), {60, 62}, {1, 2}},
    };
    // A new processor per case starts at pool index 0. With start 15 the 0-based channels are 14,
    // 15, 16 and 17, which wrap to 14, 15, 0 and 1. The last case expects channels 1 and 2 because
    // the start stays at the smallest integer, whose low four bits are 0, instead of wrapping to
    // the largest.
    for (const auto& c : cases) {
        testing::ProcessorHarness h{std::make_shared<RoundRobinProcessor>()};
        h.importJSON(c.config);
        EXPECT_EQ(channelsOf(h, c.notes), c.channels) << c.config;
    }
}

TEST(RoundRobinTest, NoteOffsFollowTheirNoteOn) {
    testing::ProcessorHarness h{std::make_shared<RoundRobinProcessor>()};
    // With the default pool of 4 from channel 1, these go to channels 1 to 4, hence 62 on channel
    // 2 and 64 on channel 3 below.
    channelsOf(h, {60, 62, 64, 65});
    EXPECT_EQ(h.sendBytes(off(62, 33)), (std::vector<Bytes>{off(62, 33, 1)})) << "release velocity kept";
    EXPECT_EQ(h.sendBytes({0x90, 64, 0}), (std::vector<Bytes>{{0x92, 64, 0}})) << "stays a note-on with velocity 0";
    EXPECT_EQ(h.sendBytes(off(62)), std::vector<Bytes>{off(62)}) << "no record: unchanged";

    // The same key twice: each note-off ends one voice, the oldest first.
    channelsOf(h, {70, 70});  // channels 1 and 2
    // Unchanged bytes could also mean that no record was found; the next note-off landing on
    // channel 2 shows that this one did use up the press on channel 1.
    EXPECT_EQ(h.sendBytes(off(70)), std::vector<Bytes>{off(70)});
    EXPECT_EQ(h.sendBytes(off(70)), (std::vector<Bytes>{off(70, 0, 1)}));

    // The last message has a note-on status but two bytes, so it must pass without taking a turn
    // in the rotation.
    for (const Bytes& b : {Bytes{0xB0, 1, 2}, Bytes{0xE3, 0, 64}, Bytes{0xA0, 60, 9}, Bytes{0x90, 60}})
        EXPECT_EQ(h.sendBytes(b), std::vector<Bytes>{b});
}

TEST(RoundRobinTest, ChangedSettingsRestartTheRotationAndKeepRoutedNotes) {
    testing::ProcessorHarness h{std::make_shared<RoundRobinProcessor>()};
    channelsOf(h, {60, 62});
    h.processor->setValue(8, "poolSize");
    // This note-off is the first event to see the new pool size, so it triggers the restart and
    // must still reach channel 2.
    EXPECT_EQ(h.sendBytes(off(62)), (std::vector<Bytes>{off(62, 0, 1)}));
    EXPECT_EQ(channelsOf(h, {64}), std::vector<int>{1}) << "rotation restarts";

    channelsOf(h, {61});
    h.importJSON(config(4, 1, 0));  // an import keeps what it routed, and the same settings the rotation
    EXPECT_EQ(h.sendBytes(off(61)), (std::vector<Bytes>{off(61, 0, 1)}));
    // Removing the live value changes the settings in force from 8 to the stored 4, so note 65
    // starts at channel 1 again.
    h.processor->setValue(std::nullopt, "poolSize");
    h.importJSON(config(4, 1, 0));
    EXPECT_EQ(channelsOf(h, {65}), std::vector<int>{1});
    h.importJSON(config(4, 1, 0));
    EXPECT_EQ(channelsOf(h, {66}), std::vector<int>{2}) << "an import that changes nothing keeps the rotation";

    testing::ProcessorHarness g{std::make_shared<RoundRobinProcessor>()};
    for (const auto& text : testing::hostileJSON()) g.importJSON(text);
    // allocationMode is missing, so the import must be refused whole and the defaults remain.
    g.importJSON(R"({"poolSize":4,"startChannel":1})");
    EXPECT_EQ(g.exportJSON(), config(4, 1, 0));
}

TEST(RoundRobinTest, LiveValuesAreRoundedAndClampedAndNonFiniteOnesIgnored) {
    struct Case {
        double live;
        int notes;
        int lastChannel;  // 1-based channel of the last note of the run
    } cases[] = {{1, 3, 1},
                 {40, 16, 16},
                 {3.5, 4, 4},
                 {3.4, 4, 1},
                 {std::numeric_limits<double>::quiet_NaN(), 5, 1},
                 {std::numeric_limits<double>::infinity(), 5, 1},
                 {-std::numeric_limits<double>::infinity(), 5, 1}};
    // A live 1 acts as 2, giving channels 1, 2, 1. 40 acts as 16, so the sixteenth note reaches
    // channel 16. 3.5 rounds to 4 and 3.4 to 3, which sends the fourth note to channel 4 or back
    // to 1. Non-finite values leave the stored 4, so the fifth note is on channel 1.
    for (const auto& c : cases) {
        testing::ProcessorHarness h{std::make_shared<RoundRobinProcessor>()};
        h.processor->setValue(c.live, "poolSize");
        // Another port's value must not be taken for the pool size.
        h.processor->setValue(5, "other");
        std::vector<int> notes;
        for (int i = 0; i < c.notes; ++i) notes.push_back(40 + i);
        EXPECT_EQ(channelsOf(h, notes).back(), c.lastChannel) << c.live;
    }
}

}  // namespace
}  // namespace qv
