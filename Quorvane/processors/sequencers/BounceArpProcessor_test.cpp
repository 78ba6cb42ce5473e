/*
 * Checks the processor by sending it MIDI clock, transport and other messages and comparing the
 * exact batch that comes out, along with the display events, snapshots and exported JSON. Tests
 * usually import a configuration, send a start and then count ticks, so expected tick numbers
 * follow from a lane's period and the gate percentage. Output and display events collect until
 * read, so tests drain what the setup caused before looking at the step under test. The last tests
 * leave the single-threaded fixture: one reads snapshots from a second thread while clocks run,
 * the other edits the tool through engine commands.
 */
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/testing/ClockedToolTest.h"
#include "Quorvane/processors/testing/EngineToolHarness.h"
#include "Quorvane/processors/testing/StampedOutput.h"
#include "platform/clock/HostClock.h"
#include "platform/json/Json.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::kBatchEnd;
using testing::kClock;
using testing::realTime;
using testing::StampedOut;

}  // namespace

// GoogleTest finds this printer by argument-dependent lookup, which does not look into an unnamed
// namespace. It therefore has to stand in qv itself, and the unnamed namespace is closed before it
// and reopened after it.
void PrintTo(const DisplayEvent& e, std::ostream* os) {
    if (const auto* u = e.as<DisplayEvent::ToolDisplayUpdate>())
        *os << "update(" << u->key << ", " << u->value << ")";
    else if (e.as<DisplayEvent::RuntimeRefresh>())
        *os << "refresh";
    else
        *os << "other display event";
}

namespace {

// MIDI clock has 24 ticks per quarter note, so a beat takes 24 * 20 = 480 ms and 60000 / 480 gives
// 125 BPM.
constexpr std::uint64_t kBounceTickSpacing = 20'000'000;  // 20 ms: 125 BPM

// The default stamp 5 is the one the fixture's realtime messages carry: notes made by a tick take
// the stamp of the clock message, not the host time. The channel is 0-based and goes into the low
// four bits, so channel 3 gives the status 0x93.
StampedOut bounceOn(int pitch, int velocity = 96, int channel = 0, std::uint64_t t = 5) {
    return {{static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(pitch),
             static_cast<std::uint8_t>(velocity)},
            false,
            t};
}
// A note-off is a 0x80 status with velocity 0. `isLast` can be set because a note-off ends the
// batch when no message follows it, as on disabling or disarming; those calls have no incoming
// event, so the tests pass stamp 0 there.
StampedOut bounceOff(int pitch, int channel = 0, std::uint64_t t = 5, bool isLast = false) {
    return {{static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(pitch), 0}, isLast, t};
}

// Holds a value for every key, equal to the defaults of the configuration struct. Decoding refuses
// a document with a key missing, so tests start from this object and change single keys.
json::Json defaults() {
    json::Json o = json::Json::object();
    o["balls"] = json::Json::array();
    o["channel"] = 0;
    o["baseNote"] = 48;
    o["scaleIndex"] = 0;
    o["velocity"] = 96;
    o["gatePercent"] = 50;
    o["isArmed"] = false;
    o["resetOnStart"] = true;
    o["forwardClock"] = true;
    o["forwardInput"] = true;
    return o;
}
// Column and lane are written as given, without limits, so that tests can import values outside
// the grid. Pass an id when the test must recognise the ball later; otherwise each call makes a
// new one.
json::Json ball(std::int64_t column, std::int64_t lane, const UUID& id = UUID::random()) {
    json::Json b = json::Json::object();
    b["id"] = id.string();
    b["column"] = column;
    b["lane"] = lane;
    return b;
}

class BounceArpTest : public testing::ClockedToolTest<BounceArpProcessor> {
protected:
    void importJSON(const json::Json& j) { importText(json::dump(j)); }
    // Armed, one ball per (column, lane), the other keys from `tweak`.
    void armWith(std::vector<std::pair<int, int>> balls, json::Json tweak = json::Json::object()) {
        json::Json j = defaults();
        // The balls get new random ids on each call. A second armWith in one test thus replaces
        // the balls and their counters, but it does not restart a stopped transport, because the
        // armed switch has not changed.
        for (auto [c, l] : balls) j["balls"].push_back(ball(c, l));
        j["isArmed"] = true;
        // Applied last, so a tweak overrides whatever was set above, the balls and the armed
        // switch included.
        for (auto it = tweak.begin(); it != tweak.end(); ++it) j[it.key()] = it.value();
        importJSON(j);
    }
    // Clock ticks 20 ms apart in host time: the tool measures the tick spacing.
    std::vector<StampedOut> tick(bool isLast = true) {
        // Only the host clock moves; the MIDI stamp of the message stays 5. The tool's interval
        // estimate comes from the host clock, while its output carries the stamp.
        clk.advance(kBounceTickSpacing);
        return send(realTime(0xF8, isLast));
    }
    // Ticks `count` times; returns the tick numbers (1-based) whose output held `wanted`.
    std::vector<int> ticksWith(int count, const StampedOut& wanted) {
        // Numbers count from this call, not from the transport start. After three earlier ticks, a
        // ball with period 6 and counter 3 is reported at 3, 9 and 15.
        std::vector<int> hits;
        for (int i = 1; i <= count; ++i) {
            const auto o = tick();
            if (std::find(o.begin(), o.end(), wanted) != o.end()) hits.push_back(i);
        }
        return hits;
    }
    DisplayEvent refresh() { return DisplayEvent::RuntimeRefresh{node}; }

    clock::TestClock clk;
    const std::shared_ptr<BounceArpProcessor>& arp = tool;
};

// --- clock and notes --------------------------------------------------------

TEST_F(BounceArpTest, DefaultBallLandsEverySixTicksAndEndsItsNoteThreeTicksLater) {
    // Lane 5 has a period of 6 ticks and the default gate is 50 percent, so a note lasts 3 ticks.
    // Column 0 plays 55 with root 48.
    armWith({{0, 5}});
    EXPECT_EQ(send(realTime(0xFA)), (std::vector<StampedOut>{{{0xFA}, true, 5}}));
    std::vector<std::vector<StampedOut>> perTick;
    for (int i = 0; i < 24; ++i) perTick.push_back(tick());
    for (int i = 1; i <= 24; ++i) {
        std::vector<StampedOut> expected;
        // The first landing is on tick 6, so the first note-off comes on tick 9, then on 15 and
        // 21. Tick 3 also fits the remainder but has no earlier note to end, hence the second
        // condition.
        if (i % 6 == 3 && i > 3) expected.push_back(bounceOff(55));
        if (i % 6 == 0) expected.push_back(bounceOn(55));
        expected.push_back(kClock);  // the clock passes on last and ends the batch
        EXPECT_EQ(perTick[static_cast<std::size_t>(i - 1)], expected) << "tick " << i;
    }
}

TEST_F(BounceArpTest, ColumnsPlayTheScaleFromTheRoot) {
    // Five columns make an octave: column 0 is 55 and column 5 is 67. The root's own pitch class
    // first appears at column 2, as 60, an octave above root 48.
    const std::vector<int> pentatonic{55, 57, 60, 62, 64, 67, 69, 72, 74, 76, 79, 81, 84, 86, 88, 91};
    for (int c = 0; c < 16; ++c) EXPECT_EQ(BounceArpProcessor::pitchForColumn(c, 48, 0), pentatonic[c]) << c;

    // Columns left of 0 continue the pattern downwards: column 2 is 60, so column -3 is 48, and
    // column 1 is 57, so column -4 is 45. The 64-bit extremes must end at 0 or 127 without signed
    // overflow on the way.
    struct Case {
        std::int64_t column, root, scale;
        int pitch;
    } cases[] = {
        {2, 60, 1, 72},
        {0, 48, 1, 57},
        {1, 48, 1, 59},
        {9, 48, 1, 72},  // diatonic: 7 degrees
        {0, 48, 2, 57},
        {2, 48, 3, 60},
        {3, 48, 3, 62},
        {1, 48, 4, 59},  // the other scales
        {2, 48, 9, 60},
        {2, 48, -4, 60},  // scale index limited to the table
        {15, 127, 0, 127},
        {-3, 48, 0, 48},
        {-4, 48, 0, 45},  // clamped; left of 0 walks down
        {std::numeric_limits<std::int64_t>::max(), 48, 0, 127},
        {std::numeric_limits<std::int64_t>::min(), 48, 0, 0},
        {2, std::numeric_limits<std::int64_t>::max(), 0, 127},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BounceArpProcessor::pitchForColumn(c.column, c.root, c.scale), c.pitch)
            << c.column << " " << c.root << " " << c.scale;
    EXPECT_EQ(BounceArpProcessor::scaleLabels()[2], "Pentatonic + IIV");
}

TEST_F(BounceArpTest, GateTicksRoundHalfAwayAndStayWithinThePeriod) {
    // Period 3 at 50 percent is 1.5 and gives 2, period 7 is 3.5 and gives 4, and period 96 at 5
    // percent is 4.8 and gives 5. The result is then held within 1..period, so 0 percent still
    // gives one tick and 250 percent of 6 gives 6, not 15.
    struct Case {
        std::int64_t period, percent, ticks;
    } cases[] = {{1, 50, 1},    {2, 50, 1},  {3, 50, 2}, {6, 50, 3}, {96, 50, 48}, {7, 50, 4},
                 {96, 100, 96}, {6, 250, 6}, {6, 0, 1},  {6, -9, 1}, {96, 5, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(BounceArpProcessor::gateTicks(c.period, c.percent), c.ticks) << c.period << " " << c.percent;
    // Indexed by lane. At 24 ticks per quarter note, 24 is one beat and the longest period, 96, is
    // a bar of 4/4. Lanes outside the table take the nearest end.
    const std::int64_t periods[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 14,
                                    16, 18, 20, 22, 24, 30, 36, 42, 48, 60, 72, 84, 96};
    for (int lane = 0; lane < 26; ++lane) EXPECT_EQ(BounceArpProcessor::lanePeriod(lane), periods[lane]);
    EXPECT_EQ(BounceArpProcessor::lanePeriod(-5), 1);
    EXPECT_EQ(BounceArpProcessor::lanePeriod(99), 96);
}

TEST_F(BounceArpTest, FullGateEndsThePreviousNoteBeforeTheNextLanding) {
    armWith({{2, 1}}, {{"gatePercent", 100}});
    send(realTime(0xFA));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{kClock}));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{bounceOn(60), kClock}));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{kClock}));
    // The two-tick note runs out on the very tick of the next landing. The note-off has to go
    // first: sent after the note-on, it would cut the new note of the same pitch.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{bounceOff(60), bounceOn(60), kClock}));
}

TEST_F(BounceArpTest, DisablingEndsTheSoundingNoteAtOnce) {
    armWith({{2, 1}}, {{"gatePercent", 100}});
    send(realTime(0xFA));
    tick();
    EXPECT_EQ(tick(), (std::vector<StampedOut>{bounceOn(60), kClock}));
    arp->setEnabled(false);
    // Disabling happens outside any incoming event, so the note-off has stamp 0 and closes its own
    // batch.
    EXPECT_EQ(take(), std::vector<StampedOut>{bounceOff(60, 0, 0, true)});
}

TEST_F(BounceArpTest, StopAndStartEndSoundingNotesBeforePassingOn) {
    armWith({{0, 5}, {4, 3}});
    send(realTime(0xFA));
    for (int i = 0; i < 6; ++i) tick();  // column 4 landed at 4 (ended at 6), column 0 at 6
    EXPECT_EQ(send(realTime(0xFC, true, 9)), (std::vector<StampedOut>{bounceOff(55, 0, 9), {{0xFC}, true, 9}}));
    EXPECT_FALSE(arp->snapshot().isRunning);
    EXPECT_EQ(tick(), (std::vector<StampedOut>{kClock})) << "stopped: no ball moves";

    // Six ticks left column 4, with period 4, at counter 2. It lands on the second tick after the
    // continue, and its two-tick note still sounds when the start arrives. Had the continue
    // cleared the counters, it would need four ticks and there would be no note to end.
    send(realTime(0xFB));
    for (int i = 0; i < 3; ++i) tick();  // continue keeps counters: column 4 lands again
    EXPECT_EQ(send(realTime(0xFA, true, 11)), (std::vector<StampedOut>{bounceOff(64, 0, 11), {{0xFA}, true, 11}}));
}

TEST_F(BounceArpTest, WithoutForwardedClockTheToolEndsTheBatch) {
    armWith({{0, 0}, {1, 0}}, {{"forwardClock", false}});
    EXPECT_EQ(send(realTime(0xFA)), (std::vector<StampedOut>{kBatchEnd}));
    // The clock message that would have closed the batch is held back, so its last flag moves to
    // the final generated note.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{bounceOn(55), {{0x90, 57, 96}, true, 5}}));
    // Notes that run out on a tick end latest first, 57 before 55, while the new ones start in
    // ball order. Notes ended together by disarming go out oldest first instead, as the run
    // trigger test shows.
    EXPECT_EQ(tick(false), (std::vector<StampedOut>{bounceOff(57), bounceOff(55), bounceOn(55), bounceOn(57)}))
        << "not last: no flag";

    // Importing an empty list sends no note-offs. The two sounding notes keep their countdown and
    // end on the next tick, although their balls are gone.
    armWith({}, {{"forwardClock", false}});
    EXPECT_EQ(tick(), (std::vector<StampedOut>{bounceOff(57), {{0x80, 55, 0}, true, 5}}));
    EXPECT_EQ(tick(), (std::vector<StampedOut>{kBatchEnd})) << "nothing generated: one empty end";
    EXPECT_EQ(tick(false), (std::vector<StampedOut>{}));
    // A stop ends the batch on its note-offs and still sends the empty end.
    armWith({{0, 0}}, {{"forwardClock", false}});
    tick();
    EXPECT_EQ(send(realTime(0xFC)), (std::vector<StampedOut>{{{0x80, 55, 0}, true, 5}, kBatchEnd}));
}

TEST_F(BounceArpTest, OtherInputPassesOrIsSwallowedAsConfigured) {
    const MIDIEvent note = MIDIEvent::shortMessage(0x93, 60, 100, 3, 8, false);
    EXPECT_EQ(send(note), (std::vector<StampedOut>{{{0x93, 60, 100}, false, 8}}));
    EXPECT_EQ(send(realTime(0xF9)), (std::vector<StampedOut>{{{0xF9}, true, 5}}));
    armWith({}, {{"forwardInput", false}, {"forwardClock", false}});
    EXPECT_EQ(send(note), (std::vector<StampedOut>{}));
    // A swallowed message that closes a batch must still pass on its last flag, so an empty event
    // with the same stamp takes its place.
    MIDIEvent lastNote = note;
    lastNote.isLast = true;
    EXPECT_EQ(send(lastNote), (std::vector<StampedOut>{{{}, true, 8}}));
    EXPECT_EQ(send(MIDIEvent::placeholder(3, true)), (std::vector<StampedOut>{{{}, true, 3}}));
}

// Re-imports the stored configuration with one key changed, keeping ball ids.
void reimport(BounceArpProcessor& arp, const std::string& key, json::Json value) {
    const auto data = arp.exportConfig();
    // A fatal assertion in a helper leaves only the helper; the calling test goes on with the
    // configuration unchanged.
    ASSERT_TRUE(data);
    auto j = json::parse(std::string(data->begin(), data->end()));
    ASSERT_TRUE(j);
    (*j)[key] = std::move(value);
    const std::string text = json::dump(*j);
    arp.importConfig(ConfigData(text.begin(), text.end()));
}

TEST_F(BounceArpTest, DisarmedTicksStillEndNotesAndCountButMoveNoBall) {
    armWith({{0, 5}});
    send(realTime(0xFA));
    for (int i = 0; i < 6; ++i) tick();
    // The note that started on tick 6 is left sounding by the import and has 3 ticks to go. This
    // differs from disarming through the run trigger, which sends the note-offs at once.
    reimport(*arp, "isArmed", false);
    const auto before = arp->snapshot();
    EXPECT_FALSE(before.isRunning);
    EXPECT_EQ(before.lastHitColumn, -1) << "not running after the import: timing forgotten";
    EXPECT_EQ(ticksWith(3, bounceOff(55)), std::vector<int>{3});
    EXPECT_TRUE(ticksWith(12, bounceOn(55)).empty());
    const auto after = arp->snapshot();
    // Three ticks and then twelve more: the serial counts clock ticks even while no ball moves.
    EXPECT_EQ(after.clockSerial, before.clockSerial + 15);
    EXPECT_EQ(after.tickByBallID, before.tickByBallID);
}

TEST_F(BounceArpTest, ClockTimingIsSmoothedOverTicksRunningOrNot) {
    tick();
    EXPECT_EQ(arp->snapshot().estimatedClockIntervalMach, 0u);
    EXPECT_EQ(arp->snapshot().lastClockMachTime, clk.hostTime());
    tick();
    EXPECT_EQ(arp->snapshot().estimatedClockIntervalMach, kBounceTickSpacing);
    clk.advance(kBounceTickSpacing);  // this gap is twice as long
    tick();
    // A new gap counts for one quarter: (3 * 20 ms + 40 ms) / 4 = 25 ms. The first tick gives no
    // gap and the second sets the estimate directly to 20 ms.
    EXPECT_EQ(arp->snapshot().estimatedClockIntervalMach, (3 * kBounceTickSpacing + 2 * kBounceTickSpacing) / 4);
    clk.set(clk.hostTime() - 5 * kBounceTickSpacing);  // time going back leaves the estimate
    // Sent without tick(), which would move the clock forward again. A negative gap must not enter
    // the unsigned estimate, yet the tick still counts in the serial.
    send(realTime(0xF8));
    EXPECT_EQ(arp->snapshot().estimatedClockIntervalMach, (3 * kBounceTickSpacing + 2 * kBounceTickSpacing) / 4);
    EXPECT_EQ(arp->snapshot().clockSerial, 4);
}

TEST_F(BounceArpTest, LandingsAndTransportAreDisplayed) {
    armWith({{7, 0}});
    // Drops the display events of the setup, so that the next check sees only those of the start.
    displayed();
    const std::int64_t serial = arp->snapshot().clockSerial;
    send(realTime(0xFA));
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{update("isRunning", 1)});
    tick();
    // The serial has grown by two over the start and the landing tick. It is displayed together
    // with a landing; a tick without one sends the view nothing, as the last check of this test
    // shows.
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{update("bounceArp.hitColumn", 7),
                                                      update("bounceArp.clockSerial", double(serial + 2))}));
    EXPECT_EQ(arp->snapshot().lastHitColumn, 7);
    send(realTime(0xFC));
    send(realTime(0xFB));
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{update("isRunning", 0), update("isRunning", 1)}));
    reimport(*arp, "isArmed", false);
    send(realTime(0xFA));
    tick();
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{update("isRunning", 0)}) << "disarmed start, no landing";
}

TEST_F(BounceArpTest, ResetStopsWithoutNoteOffsAndKeepsCounters) {
    armWith({{0, 5}});
    send(realTime(0xFA));
    // The note of tick 6 has 2 ticks left after the seventh. Without the reset it would end within
    // the ticks counted below.
    for (int i = 0; i < 7; ++i) tick();
    const auto before = arp->snapshot();
    arp->reset();
    EXPECT_TRUE(take().empty());
    const auto after = arp->snapshot();
    EXPECT_FALSE(after.isRunning);
    EXPECT_EQ(after.tickByBallID, before.tickByBallID);
    EXPECT_TRUE(ticksWith(6, bounceOff(55)).empty()) << "forgotten notes never end";
}

// --- configuration ----------------------------------------------------------

TEST_F(BounceArpTest, ImportLimitsEveryFieldAndKeepsTheLatestBallOfAColumn) {
    const UUID first = UUID::random(), second = UUID::random(), kept = UUID::random();
    json::Json j = defaults();
    // Columns 16 and -1 are dropped, not moved to the edge, while lanes 40 and -7 are limited to
    // 25 and 0. Two balls claim column 3 and the later one stays, so the result is `kept` and then
    // `second`.
    j["balls"] =
        json::Json::array({ball(3, 2, first), ball(16, 1), ball(-1, 1), ball(5, 40, kept), ball(3, -7, second)});
    // 200 and 255 fit a byte, so they decode and are then limited to 15 and 127. A channel of 256
    // or a note of -1 does not fit and fails the whole import, as a later test checks.
    j["channel"] = 200;
    j["baseNote"] = 255;
    j["scaleIndex"] = 9;
    j["velocity"] = 0;
    j["gatePercent"] = 1;
    importJSON(j);
    const auto config = arp->configuration();
    EXPECT_EQ(config.balls, (std::vector<BounceArpBallData>{{kept, 5, 25}, {second, 3, 0}}));
    EXPECT_EQ(config.channel, 15);
    EXPECT_EQ(config.baseNote, 127);
    EXPECT_EQ(config.scaleIndex, 4);
    EXPECT_EQ(config.velocity, 1);
    EXPECT_EQ(config.gatePercent, 5);
    EXPECT_EQ(exportText(), "{\"balls\":[{\"id\":\"" + kept.string() + "\",\"column\":5,\"lane\":25},{\"id\":\"" +
                                second.string() +
                                "\",\"column\":3,\"lane\":0}],\"channel\":15,\"baseNote\":127,\"scaleIndex\":4,"
                                "\"velocity\":1,\"gatePercent\":5,\"isArmed\":false,\"resetOnStart\":true,"
                                "\"forwardClock\":true,\"forwardInput\":true}");

    j["scaleIndex"] = -3;
    j["velocity"] = 200;
    j["gatePercent"] = 500;
    importJSON(j);
    EXPECT_EQ(arp->configuration().scaleIndex, 0);
    EXPECT_EQ(arp->configuration().velocity, 127);
    EXPECT_EQ(arp->configuration().gatePercent, 100);
}

TEST_F(BounceArpTest, LaneAboveTheTableLandsOnceABar) {
    json::Json j = defaults();
    j["balls"] = json::Json::array({ball(2, 40)});
    j["isArmed"] = true;
    importJSON(j);
    send(realTime(0xFA));
    EXPECT_EQ(ticksWith(200, bounceOn(60)), (std::vector<int>{96, 192}));
}

TEST_F(BounceArpTest, ImportThatDoesNotDecodeChangesNothing) {
    armWith({{3, 4}});
    const std::string stored = exportText();
    const auto serial = arp->snapshot().clockSerial;
    std::vector<std::string> bad{"", "[]", "{", "null", "{\"balls\":[]}", "\xff"};
    for (const char* key : {"balls", "channel", "baseNote", "scaleIndex", "velocity", "gatePercent", "isArmed",
                            "resetOnStart", "forwardClock", "forwardInput"}) {
        json::Json missing = defaults();
        missing.erase(key);
        bad.push_back(json::dump(missing));
        // A number written as a string is not converted: the wrong type under a single key refuses
        // the whole document.
        json::Json wrong = defaults();
        wrong[key] = "7";
        bad.push_back(json::dump(wrong));
    }
    auto withBall = [](json::Json b) {
        json::Json j = defaults();
        j["balls"] = json::Json::array({std::move(b)});
        return json::dump(j);
    };
    json::Json noID = ball(1, 1);
    noID.erase("id");
    json::Json badID = ball(1, 1);
    badID["id"] = "not-a-uuid";
    json::Json floatLane = ball(1, 1);
    // A fractional lane is refused rather than cut to 1.
    floatLane["lane"] = 1.5;
    bad.push_back(withBall(noID));
    bad.push_back(withBall(badID));
    bad.push_back(withBall(floatLane));
    bad.push_back(withBall(json::Json(3)));
    json::Json bigChannel = defaults();
    bigChannel["channel"] = 256;
    bad.push_back(json::dump(bigChannel));
    json::Json negativeNote = defaults();
    negativeNote["baseNote"] = -1;
    bad.push_back(json::dump(negativeNote));
    for (const auto& text : bad) {
        importText(text);
        // Comparing the complete export shows that a failed import stores no part of the document,
        // not even the keys that did decode.
        EXPECT_EQ(exportText(), stored) << text;
    }
    EXPECT_EQ(arp->snapshot().clockSerial, serial);
}

TEST_F(BounceArpTest, ImportFollowsTheArmedSwitchAndForgetsRemovedBalls) {
    const UUID a = UUID::random(), b = UUID::random();
    json::Json j = defaults();
    j["balls"] = json::Json::array({ball(2, 5, a), ball(6, 5, b)});
    j["isArmed"] = true;
    importJSON(j);
    EXPECT_TRUE(arp->snapshot().isRunning) << "arming by import runs at once";
    EXPECT_EQ(ticksWith(6, bounceOn(60)), std::vector<int>{6});
    j["balls"] = json::Json::array({ball(2, 5, a)});
    const auto serial = arp->snapshot().clockSerial;
    importJSON(j);
    const auto snap = arp->snapshot();
    // Ball `a` landed on the sixth tick, so its counter is back at 0. The counter of `b` goes with
    // its ball.
    EXPECT_EQ(snap.tickByBallID, (std::map<UUID, std::int64_t>{{a, 0}}));
    EXPECT_EQ(snap.clockSerial, serial + 1);
    // Both balls landed on the same tick and only one column is kept, here that of the later ball.
    // It stays even though that ball has just been removed.
    EXPECT_EQ(snap.lastHitColumn, 6) << "still running: timing kept";

    send(realTime(0xFC));
    importJSON(j);  // the switch is unchanged: a stopped tool stays stopped
    EXPECT_FALSE(arp->snapshot().isRunning);
}

TEST_F(BounceArpTest, LiveValuesOverrideWithoutChangingTheStoredRecord) {
    armWith({{2, 0}});
    const std::string stored = exportText();
    // The channel port counts from 1 and the stored channel from 0, so port value 1 gives channel
    // 0. Values are rounded and then limited: 16.4 becomes 16 and thus channel 15, and a root of
    // 59.5 becomes 60, so column 2 plays 72.
    struct Case {
        const char* port;
        double value;
        StampedOut note;
    } cases[] = {
        {"channel", 1, bounceOn(60, 96, 0)},     {"channel", 0, bounceOn(60, 96, 0)},
        {"channel", 16.4, bounceOn(60, 96, 15)}, {"channel", 99, bounceOn(60, 96, 15)},
        {"channel", std::nan(""), bounceOn(60)}, {"channel", -std::numeric_limits<double>::infinity(), bounceOn(60)},
        {"baseNote", 59.5, bounceOn(72)},        {"baseNote", 1e300, bounceOn(127)},
        {"scaleIndex", 1, bounceOn(60)},         {"velocity", 0, bounceOn(60, 1)},
        {"velocity", 300, bounceOn(60, 127)},
    };
    send(realTime(0xFA));
    for (const auto& c : cases) {
        arp->setValue(c.value, c.port);
        auto o = tick();
        ASSERT_GE(o.size(), 2u) << c.port << " " << c.value;
        // The clock passes on last, so the note-on is the last event but one. The note-off of the
        // previous landing may stand before it, since lane 0 lands on every tick.
        EXPECT_EQ(o[o.size() - 2], c.note) << c.port << " " << c.value;
        // Removing the live value brings the stored one back, so no case affects the next.
        arp->setValue(std::nullopt, c.port);
    }
    arp->setValue(1, "somethingElse");
    arp->setValue(100, "gatePercent");
    arp->setValue(3, "channel");
    const auto effective = arp->effectiveConfig();
    EXPECT_EQ(effective.channel, 2);
    EXPECT_EQ(effective.gatePercent, 100);
    EXPECT_EQ(exportText(), stored);
}

// --- triggers and editing ---------------------------------------------------

TEST_F(BounceArpTest, PortsAreListedInOrder) {
    std::vector<std::string> values, triggers;
    for (const auto& p : arp->valuePorts()) values.push_back(p.id + ":" + p.label);
    for (const auto& p : arp->triggerPorts()) triggers.push_back(p.id + ":" + p.label);
    EXPECT_EQ(values, (std::vector<std::string>{"channel:Channel", "baseNote:Root", "scaleIndex:Scale",
                                                "velocity:Velocity", "gatePercent:Gate %"}));
    // The port shows channels 1..16, while the record stores 0..15.
    EXPECT_EQ(arp->valuePorts()[0].range, (ValuePort::Range{1.0, 16.0}));
    EXPECT_EQ(triggers, (std::vector<std::string>{"reset:Reset", "run:Run", "clear:Clear"}));
    EXPECT_EQ(arp->triggerPorts()[1].defaultMode, MIDILearnTriggerMode::toggle);
    EXPECT_EQ(arp->triggerPorts()[2].defaultMode, MIDILearnTriggerMode::momentary);
}

TEST_F(BounceArpTest, AddedBallStartsHalfWayAndReplacesTheBallInItsColumn) {
    arp->trigger("run");
    displayed();
    const auto serial = arp->snapshot().clockSerial;
    arp->addBall(3, 5);
    auto snap = arp->snapshot();
    ASSERT_EQ(snap.config.balls.size(), 1u);
    const auto added = snap.config.balls[0];
    EXPECT_EQ(added.column, 3);
    EXPECT_EQ(added.lane, 5);
    // A new ball starts at half its period: lane 5 has 6 ticks, so the counter starts at 3 and the
    // ball lands after 3 more, then every 6. Lane 0 halves 1 to 0 and lands on the next tick.
    EXPECT_EQ(snap.tickByBallID, (std::map<UUID, std::int64_t>{{added.id, 3}}));
    EXPECT_EQ(snap.clockSerial, serial + 1);
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{refresh()});
    EXPECT_EQ(ticksWith(15, bounceOn(62)), (std::vector<int>{3, 9, 15}));

    arp->addBall(3, 0);
    snap = arp->snapshot();
    ASSERT_EQ(snap.config.balls.size(), 1u);
    EXPECT_NE(snap.config.balls[0].id, added.id);
    EXPECT_EQ(snap.config.balls[0].lane, 0);
    EXPECT_EQ(snap.tickByBallID.count(added.id), 0u);
    EXPECT_EQ(ticksWith(1, bounceOn(62)), std::vector<int>{1}) << "lane 0 lands on the next tick";

    // Unlike an import, which drops balls outside the grid, adding one moves it to the nearest
    // column and lane: 20 and 30 become 15 and 25, and its counter starts at 96 / 2 = 48.
    arp->addBall(20, 30);
    arp->addBall(-4, -1);
    snap = arp->snapshot();
    ASSERT_EQ(snap.config.balls.size(), 3u);
    EXPECT_EQ(snap.config.balls[1].column, 15);
    EXPECT_EQ(snap.config.balls[1].lane, 25);
    EXPECT_EQ(snap.tickByBallID.at(snap.config.balls[1].id), 48);
    EXPECT_EQ(snap.config.balls[2].column, 0);
    EXPECT_EQ(snap.tickByBallID.at(snap.config.balls[2].id), 0);
    EXPECT_EQ(arp->exportConfig(), arp->exportConfig(LiveDisplayValues{}));
}

TEST_F(BounceArpTest, RemovingAndClearingColumnsRefreshTheView) {
    arp->addBall(1, 5);
    arp->addBall(2, 5);
    const auto ids = arp->snapshot().config.balls;
    displayed();
    auto serial = arp->snapshot().clockSerial;

    // Columns outside the grid or without a ball remove nothing, yet the view is still asked to
    // redraw for each call.
    for (std::int64_t column : {16, -1, 9}) arp->clearColumn(column);
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{refresh(), refresh(), refresh()}));
    EXPECT_EQ(arp->snapshot().config.balls, ids);
    arp->clearColumn(1);
    auto snap = arp->snapshot();
    EXPECT_EQ(snap.config.balls, std::vector<BounceArpBallData>{ids[1]});
    EXPECT_EQ(snap.tickByBallID.count(ids[0].id), 0u);
    EXPECT_EQ(snap.clockSerial, serial) << "clearing a column keeps the serial";
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{refresh()});

    arp->removeBall(UUID::random());
    arp->removeBall(ids[1].id);
    snap = arp->snapshot();
    EXPECT_TRUE(snap.config.balls.empty());
    EXPECT_TRUE(snap.tickByBallID.empty());
    // The two removals together raise the serial by two although the first named an unknown id.
    // Clearing a column leaves the serial alone.
    EXPECT_EQ(snap.clockSerial, serial + 2);
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{refresh(), refresh()}));
    EXPECT_TRUE(take().empty());
}

TEST_F(BounceArpTest, RunTriggerStartsAtOnceAndDisarmingEndsNotesAsOneBatch) {
    arp->addBall(0, 0);
    arp->addBall(2, 0);
    displayed();
    arp->trigger("run");
    EXPECT_TRUE(arp->configuration().isArmed);
    EXPECT_TRUE(arp->snapshot().isRunning);
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{update("isRunning", 1)});
    EXPECT_EQ(tick(), (std::vector<StampedOut>{bounceOn(55), bounceOn(60), kClock})) << "no MIDI start needed";
    displayed();

    arp->trigger("run");
    EXPECT_FALSE(arp->configuration().isArmed);
    EXPECT_FALSE(arp->snapshot().isRunning);
    // Both note-offs form one batch, with the last flag only on the final one.
    EXPECT_EQ(take(), (std::vector<StampedOut>{bounceOff(55, 0, 0), bounceOff(60, 0, 0, true)}));
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{update("isRunning", 0)});
    EXPECT_EQ(tick(), (std::vector<StampedOut>{kClock}));
    arp->trigger("run");
    arp->trigger("run");
    EXPECT_TRUE(take().empty()) << "nothing sounding: nothing sent";
    arp->trigger("nonsense");
    // Arming and disarming just above sent one update each; the unknown trigger added none.
    EXPECT_EQ(displayed().size(), 2u);
}

TEST_F(BounceArpTest, ClearEndsNotesAndKeepsTheSerial) {
    arp->addBall(0, 0);
    arp->trigger("run");
    tick();
    displayed();
    const auto serial = arp->snapshot().clockSerial;
    arp->trigger("clear");
    // Clearing ends the note at once and leaves the transport running, whereas importing an empty
    // list lets the note run out.
    EXPECT_EQ(take(), (std::vector<StampedOut>{bounceOff(55, 0, 0, true)}));
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{refresh()});
    const auto snap = arp->snapshot();
    EXPECT_TRUE(snap.config.balls.empty());
    EXPECT_TRUE(snap.tickByBallID.empty());
    EXPECT_TRUE(snap.isRunning);
    EXPECT_EQ(snap.clockSerial, serial);
}

TEST_F(BounceArpTest, ResetRuntimeRestartsEveryBallAndLetsNotesSound) {
    armWith({{0, 5}, {2, 3}});
    send(realTime(0xFA));
    for (int i = 0; i < 4; ++i) tick();  // column 2 sounds
    displayed();
    const auto serial = arp->snapshot().clockSerial;
    arp->resetPlayback();
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{update("isRunning", 1), refresh()}));
    const auto snap = arp->snapshot();
    // A ball without an entry counts from 0, so emptying the map restarts all balls.
    EXPECT_TRUE(snap.tickByBallID.empty());
    EXPECT_EQ(snap.lastHitColumn, -1);
    EXPECT_EQ(snap.lastClockMachTime, 0u);
    EXPECT_EQ(snap.clockSerial, serial + 1);
    std::vector<std::vector<StampedOut>> perTick;
    for (int i = 0; i < 6; ++i) perTick.push_back(tick());
    EXPECT_EQ(perTick[1], (std::vector<StampedOut>{bounceOff(60), kClock})) << "the note keeps its countdown";
    EXPECT_EQ(perTick[3], (std::vector<StampedOut>{bounceOn(60), kClock})) << "a full period after the reset";
    // Column 2 landed again on the fourth tick and its two-tick note ends here, on the tick where
    // column 0 completes its 6.
    EXPECT_EQ(perTick[5], (std::vector<StampedOut>{bounceOff(60), bounceOn(55), kClock}));
    arp->trigger("reset");
    EXPECT_EQ(displayed().size(), 6u);  // two landings of two events each, then the reset's two
}

TEST_F(BounceArpTest, PreviewSoundsTheColumnAsOneBatchWithLiveValues) {
    arp->setValue(4, "channel");
    arp->setValue(70, "velocity");
    arp->previewColumn(2);
    // Both events have stamp 0 and go out together, so no clock is needed to end the preview. Port
    // value 4 gives channel 3.
    EXPECT_EQ(take(), (std::vector<StampedOut>{bounceOn(60, 70, 3, 0), bounceOff(60, 3, 0, true)}));
    arp->previewColumn(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(take(), (std::vector<StampedOut>{bounceOn(0, 70, 3, 0), bounceOff(0, 3, 0, true)}));
    EXPECT_TRUE(displayed().empty());
    EXPECT_EQ(arp->snapshot().clockSerial, 0);

    BounceArpProcessor unchained;
    unchained.previewColumn(2);  // no output chain yet: nothing to send to, nothing fails
    unchained.addBall(1, 1);
    unchained.clearBalls();
    EXPECT_TRUE(unchained.snapshot().config.balls.empty());
}

// Runs under ThreadSanitizer too: the view reads snapshots while the engine
// ticks and edits.
TEST_F(BounceArpTest, SnapshotsStayConsistentWhileClocksRun) {
    armWith({{0, 0}, {5, 3}, {9, 7}});
    send(realTime(0xFA));
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread view([&] {
        std::int64_t lastSerial = 0;
        // Keeps reading until at least ten snapshots are checked, even if the clock loop finishes
        // before this thread gets going.
        while (!done.load() || reads.load() < 10) {
            const auto snap = arp->snapshot();
            // Resets and edits must never set the serial back, or the view could miss a change.
            EXPECT_GE(snap.clockSerial, lastSerial);
            lastSerial = snap.clockSerial;
            std::set<std::int64_t> columns;
            for (const auto& b : snap.config.balls) columns.insert(b.column);
            EXPECT_EQ(columns.size(), snap.config.balls.size());
            // The configuration and the counters are copied under separate locks, so an edit can
            // fall between the two copies. Only a bound can be checked here, not that the counters
            // match the balls.
            EXPECT_LE(snap.tickByBallID.size(), 16u);
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        tick();
        if (i % 50 == 0) arp->addBall(i % 16, i % 26);
        if (i % 170 == 0) arp->clearColumn(5);
        if (i % 333 == 0) arp->resetRuntime();
    }
    // Has to come before the join, because the reading loop ends only once it sees this flag.
    done.store(true);
    view.join();
    EXPECT_GE(arp->snapshot().clockSerial, 2000);
}

// The engine's commands reach the tool, give it its output chain first, and
// the view hears of every edit.
TEST(BounceArpCommands, EngineCommandsEditTheToolOnItsThread) {
    testing::EngineToolHarness<BounceArpProcessor> h;
    ASSERT_TRUE(h.start(ToolType::bounceArp));
    const auto& engine = h.engine;
    const auto& arp = h.tool;
    const UUID node = h.node;
    auto run = [&](const EngineCommand& command) { h.run(command); };
    // Discards what starting the engine displayed, so the first count covers the first command
    // alone.
    engine->displayBuffer()->drain();
    // Draining empties the buffer, so a call counts the refreshes since the previous one: one for
    // the added ball, then three for the two clears and the reset. Other nodes' refreshes are left
    // out.
    auto refreshes = [&] {
        int n = 0;
        for (const auto& e : engine->displayBuffer()->drain())
            if (const auto* r = e.as<DisplayEvent::RuntimeRefresh>(); r && r->nodeID == node) ++n;
        return n;
    };

    run(EngineCommand::AddBounceArpBall{node, 3, 5});
    EXPECT_TRUE(arp->outputChain());
    auto snap = arp->snapshot();
    ASSERT_EQ(snap.config.balls.size(), 1u);
    EXPECT_EQ(snap.config.balls[0].column, 3);
    EXPECT_EQ(refreshes(), 1);
    run(EngineCommand::ClearBounceArpColumn{node, 16});
    EXPECT_EQ(arp->snapshot().config.balls.size(), 1u);
    run(EngineCommand::ClearBounceArpColumn{node, 3});
    EXPECT_TRUE(arp->snapshot().config.balls.empty());
    run(EngineCommand::ResetBounceArp{node});
    EXPECT_EQ(refreshes(), 3);
    EXPECT_TRUE(engine->stop().ok());
}

}  // namespace
}  // namespace qv
