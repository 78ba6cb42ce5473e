/*
 * Drives the processor through a harness that imports settings as JSON, sends raw bytes and
 * returns what came out. The fixture seeds its random source, so a failure repeats on the next
 * run. The tests do not expect particular draws: they either compare the set of drawn values with
 * the range, narrow the range to one value, or remember what a note-on became and look for it in
 * the note-off. The last test exercises the random source on its own.
 */
#include "Quorvane/processors/notes/RandomizerProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "Quorvane/processors/notes/NoteToolsBTesting.h"

namespace qv {
namespace {

using testing::Bytes;
using testing::off;
using testing::on;

// Compared with the export character for character, so key order and default values must match the
// codec and the config struct. It also serves as the import that turns all randomising off.
constexpr const char* kAllOff =
    R"({"randomizeNote":false,"noteMin":0,"noteMax":127,"randomizeVelocity":false,"velocityMin":1,"velocityMax":127,)"
    R"("randomizeCCValue":false,"ccValueMin":0,"ccValueMax":127,"randomizePressure":false,"pressureMin":0,"pressureMax":127})";

// Writes the keys in the codec's order, which lets the text be compared with an export. The ends
// are int rather than byte so that 256 and -1 can be written for the refusal test.
std::string config(bool note, int noteMin, int noteMax, bool velocity, int velMin, int velMax, bool cc, int ccMin,
                   int ccMax, bool pressure, int pMin, int pMax) {
    auto b = [](bool v) { return v ? "true" : "false"; };
    return std::string("{\"randomizeNote\":") + b(note) + ",\"noteMin\":" + std::to_string(noteMin) +
           ",\"noteMax\":" + std::to_string(noteMax) + ",\"randomizeVelocity\":" + b(velocity) +
           ",\"velocityMin\":" + std::to_string(velMin) + ",\"velocityMax\":" + std::to_string(velMax) +
           ",\"randomizeCCValue\":" + b(cc) + ",\"ccValueMin\":" + std::to_string(ccMin) +
           ",\"ccValueMax\":" + std::to_string(ccMax) + ",\"randomizePressure\":" + b(pressure) +
           ",\"pressureMin\":" + std::to_string(pMin) + ",\"pressureMax\":" + std::to_string(pMax) + "}";
}

struct RandomizerTest : ::testing::Test {
    testing::ProcessorHarness h{std::make_shared<RandomizerProcessor>(RandomSource(1234))};
    // For messages that must yield exactly one message. If nothing comes out, the failure is
    // recorded and an empty message returned, so out[0] is not read from an empty list.
    Bytes one(Bytes in) {
        auto out = h.sendBytes(std::move(in));
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? Bytes{} : out[0];
    }
};

TEST_F(RandomizerTest, DefaultsPassEveryMessageUnchanged) {
    EXPECT_EQ(h.exportJSON(), kAllOff);
    // The note-on and note-off do pass through the held-note memory here, yet come out the same,
    // release velocity 33 included.
    for (const Bytes& b : {on(60), off(60, 33), Bytes{0xB3, 7, 9}, Bytes{0xA0, 60, 5}, Bytes{0xD2, 44}, Bytes{0xF8},
                           Bytes{0xF0, 1, 2, 0xF7}})
        EXPECT_EQ(h.sendBytes(b), std::vector<Bytes>{b});
}

TEST_F(RandomizerTest, DrawsStayInsideTheRangesInEitherOrder) {
    // Note and velocity ends are given high to low on purpose: both must act like 48..72 and
    // 80..90.
    h.importJSON(config(true, 72, 48, true, 90, 80, true, 10, 12, true, 3, 4));
    std::set<int> notes, velocities, ccs, pressures;
    for (int i = 0; i < 2000; ++i) {
        const auto n = one(on(60));
        notes.insert(n[1]);
        velocities.insert(n[2]);
        // Ends the press at once, so held notes do not pile up over the 2000 rounds.
        h.send(off(60));
        ccs.insert(one({0xB0, 74, 0})[2]);
        pressures.insert(one({0xD0, 100})[1]);
        pressures.insert(one({0xA0, 60, 100})[2]);
    }
    // 48..72 holds 72 - 48 + 1 = 25 notes. A given note stays undrawn with chance (24/25)^2000,
    // which is practically zero, so the full set can be demanded.
    EXPECT_EQ(notes.size(), 25u);
    EXPECT_EQ(*notes.begin(), 48);
    EXPECT_EQ(*notes.rbegin(), 72);
    EXPECT_EQ(velocities, (std::set<int>{80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90}));
    EXPECT_EQ(ccs, (std::set<int>{10, 11, 12}));
    // Channel and key pressure fed the same set, so both kinds are held to 3..4.
    EXPECT_EQ(pressures, (std::set<int>{3, 4}));
    EXPECT_EQ(one({0xD5, 100}).size(), 2u) << "channel pressure stays two bytes";
    // A lone status byte is too short to have a data byte and must pass untouched.
    EXPECT_EQ(h.sendBytes({0xC0}), std::vector<Bytes>{{0xC0}});
}

TEST_F(RandomizerTest, OrderedRangesBelowTheirMinimumGiveTheMinimum) {
    h.importJSON(config(false, 0, 127, false, 1, 127, true, 100, 20, true, 90, 10));
    // Were the ends sorted, the draws would spread over 20..100 and 10..90; fifty equal results
    // rule out a lucky hit on the minimum.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(one({0xB1, 123, 0}), (Bytes{0xB1, 123, 100})) << "channel-mode controllers too";
        EXPECT_EQ(one({0xD1, 0}), (Bytes{0xD1, 90}));
    }
}

TEST_F(RandomizerTest, NoteOffsTurnOffTheMostRecentRandomNoteOfTheirKey) {
    h.importJSON(config(true, 0, 127, false, 1, 127, false, 0, 127, false, 0, 127));
    std::vector<std::uint8_t> sent;
    // Three presses of one key without a release between them, so three records wait under the
    // same key.
    for (int i = 0; i < 3; ++i) sent.push_back(one(on(60, 100, 2))[1]);
    // The same note on another channel is a separate key; the releases on channel index 2 below
    // must not use up its record.
    EXPECT_EQ(one(on(60, 100, 3))[0], 0x93);
    // Releases run backwards through the presses: sent[2], sent[1], then sent[0]. The fourth finds
    // nothing left.
    EXPECT_EQ(one(off(60, 64, 2)), (Bytes{0x82, sent[2], 64}));
    EXPECT_EQ(one({0x92, 60, 0}), (Bytes{0x92, sent[1], 0})) << "velocity 0 is a note-off";
    EXPECT_EQ(one(off(60, 0, 2)), (Bytes{0x82, sent[0], 0}));
    EXPECT_EQ(one(off(60, 0, 2)), off(60, 0, 2)) << "nothing stored: passes unchanged";

    // Reset forgets; switching randomisation off still ends the random note.
    one(on(61));
    h.processor->reset();
    EXPECT_EQ(one(off(61)), off(61));
    const auto random = one(on(62))[1];
    // The import replaces the settings but not the held notes, so the note-off for 62 must still
    // go to the random note although note randomising is now off.
    h.importJSON(kAllOff);
    EXPECT_EQ(one(off(62)), (Bytes{0x80, random, 0}));
}

TEST_F(RandomizerTest, FixedRangeAndLiveOverrides) {
    // A range of 60..60 leaves one possible draw, so the exact note can be expected.
    h.importJSON(config(true, 60, 60, true, 1, 127, false, 0, 127, false, 0, 127));
    EXPECT_EQ(one(on(10))[1], 60);
    EXPECT_EQ(one(off(10)), off(60));

    struct Case {
        const char* port;
        double value;
        int expectNoteLo, expectNoteHi, expectVelLo, expectVelHi;
    } cases[] = {
        {"velocityMax", 300, 60, 60, 127, 127},  // with velocityMin 127 below
        {"velocityMin", 0, 60, 60, 1, 1},        // with velocityMax 1 below
        {"noteMin", 64.9, 64, 64, 1, 127},       // with noteMax 64
        {"noteMax", std::numeric_limits<double>::quiet_NaN(), 60, 60, 1, 127},
        {"noteMax", std::numeric_limits<double>::infinity(), 60, 60, 1, 127},
    };
    // Clears the four ports, then pins the opposite end so that the value under test decides the
    // outcome. For 64.9 the other end is 64: cutting gives 64..64, whereas rounding would give 65
    // and let 65 through. NaN and infinity must leave the configured 60 and 127 in force.
    for (const auto& c : cases) {
        auto* p = h.processor.get();
        for (const char* port : {"noteMin", "noteMax", "velocityMin", "velocityMax"}) p->setValue(std::nullopt, port);
        if (std::string_view(c.port) == "velocityMax") p->setValue(127, "velocityMin");
        if (std::string_view(c.port) == "velocityMin") p->setValue(1, "velocityMax");
        if (std::string_view(c.port) == "noteMin") p->setValue(64, "noteMax");
        p->setValue(c.value, c.port);
        for (int i = 0; i < 30; ++i) {
            const auto n = one(on(10));
            h.send(off(10));
            EXPECT_GE(n[1], c.expectNoteLo) << c.port;
            EXPECT_LE(n[1], c.expectNoteHi) << c.port;
            EXPECT_GE(n[2], c.expectVelLo) << c.port;
            EXPECT_LE(n[2], c.expectVelHi) << c.port;
        }
    }
}

TEST_F(RandomizerTest, StoredEndsAboveTheDataRangeStillBuildValidMessages) {
    h.importJSON(config(true, 255, 200, true, 255, 255, true, 255, 130, true, 128, 255));
    // The export returns the stored ends untouched, 255 included; they are limited to 127 when a
    // value is drawn, not on import.
    EXPECT_EQ(h.exportJSON(), config(true, 255, 200, true, 255, 255, true, 255, 130, true, 128, 255));
    EXPECT_EQ(one(on(1)), (Bytes{0x90, 127, 127}));
    EXPECT_EQ(one({0xB0, 1, 1}), (Bytes{0xB0, 1, 127}));
    EXPECT_EQ(one({0xA0, 1, 1}), (Bytes{0xA0, 1, 127}));
}

TEST_F(RandomizerTest, ImportsMissingAKeyOrOutOfRangeChangeNothing) {
    const auto good = config(true, 1, 2, false, 1, 127, false, 0, 127, false, 0, 127);
    h.importJSON(good);
    auto missing = good;
    // 18 is the length of the removed text, leading comma included. The closing brace stays, so
    // the text is still valid JSON and fails for the missing key alone.
    missing.replace(missing.find(",\"pressureMax\":127"), 18, "");
    // 256 and -1 do not fit the byte fields and must be refused, not wrapped to 0 and 255.
    for (const auto& bad : {missing, config(true, 1, 256, false, 1, 127, false, 0, 127, false, 0, 127),
                            config(true, -1, 2, false, 1, 127, false, 0, 127, false, 0, 127)})
        h.importJSON(bad);
    for (const auto& text : testing::hostileJSON()) h.importJSON(text);
    // One comparison after all the bad imports is enough: had any of them changed a field, the
    // export would differ from the last good settings.
    EXPECT_EQ(h.exportJSON(), good);
}

TEST(RandomSourceTest, SeededSourcesRepeatAndDrawsAreUniform) {
    RandomSource a(7), b(7);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(a.between(0, 127), b.between(0, 127));
    // 30000 draws over three values should give about 10000 each. The standard deviation is near
    // 82, so a tolerance of 600 is over seven deviations wide.
    std::array<int, 3> counts{};
    for (int i = 0; i < 30000; ++i) ++counts[static_cast<std::size_t>(a.between(5, 7) - 5)];
    for (int c : counts) EXPECT_NEAR(c, 10000, 600);
    // Reversed bounds give the first one, and a count of 0 gives 0 instead of dividing by it.
    EXPECT_EQ(a.between(9, 3), 9);
    EXPECT_EQ(a.below(0), 0u);
    std::set<int> bytes;
    for (int i = 0; i < 5000; ++i) bytes.insert(a.between(0, 255));
    EXPECT_EQ(bytes.size(), 256u);
    // The distance between these bounds does not fit an int. Any result is right, so the call
    // itself is the test.
    const int wide = a.between(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    (void)wide;
}

}  // namespace
}  // namespace qv
