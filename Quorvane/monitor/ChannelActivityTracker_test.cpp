// Channel activity: levels and held notes per message kind, the decay and the
// rate window in virtual time, and MPE zone detection with its log records.
#include "Quorvane/monitor/ChannelActivityTracker.h"

#include <gtest/gtest.h>

#include "Quorvane/midi/DiagnosticLog.h"
#include "QuorvaneCore/RenderGate.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/VoiceMessage.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using Batch = std::vector<MessagePtr>;

// Drives a ChannelActivityTracker with hand-built MIDI batches in virtual time and checks levels,
// held notes, message rate and zone detection. The helpers build single voice messages, a whole
// configuration message, or a note plus bend that sets both flags the heuristic works from. The
// fixture steps the loop by decay intervals and reads detections back from the bytes of its own
// log, so a zone can be checked both in the tracker and as recorded. Tests of decay or rate call
// startDecayTimer first. Status bytes carry a zero-based channel index in the low nibble: 0x91 is
// index 1, MIDI channel 2.
MessagePtr voice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2 = 0) {
    return VoiceMessage::create(1, status, d1, d2, "Keys");
}

// The MPE configuration message on channel index ch, optionally without its 38=0.
Batch configuration(std::uint8_t ch, std::uint8_t members, bool withLSB = true) {
    // Order matters: controllers 101=0 and 100=6 select registered parameter 6, then data entry 6
    // carries the member count. The closing 127/127 pair deselects the parameter, so later data
    // entry no longer addresses it. Index 15 gives status 0xBF.
    const std::uint8_t cc = 0xB0 | ch;
    Batch b{voice(cc, 101, 0), voice(cc, 100, 6), voice(cc, 6, members)};
    if (withLSB) b.push_back(voice(cc, 38, 0));
    b.push_back(voice(cc, 101, 127));
    b.push_back(voice(cc, 100, 127));
    return b;
}

// A note and an off-centre bend on channel index ch.
Batch expressive(std::uint8_t ch) {
    // Data bytes 0 and 70 make a bend of 70 * 128 = 8960, which is 768 above the centre 8192 and
    // so counts as expression; the note alone would set only seenNotes.
    return {voice(0x90 | ch, 60, 100), voice(0xE0 | ch, 0, 70)};
}

// The values depend on method: a configuration message stores the member count and 0, the two
// heuristic methods store the both-mask and the expression-mask. Zone is 1 for lower, 2 for upper.
struct Record {
    std::uint8_t method;
    std::uint16_t valueA;
    std::uint8_t valueB;
    std::uint8_t zone;
    bool operator==(const Record&) const = default;
};

class ChannelActivityTrackerTest : public ::testing::Test {
protected:
    // The occlusion flag is shared by the whole process, so a test that ended early with it set
    // would freeze the decay in the tests after it.
    ~ChannelActivityTrackerTest() override { RenderGate::isMainWindowOccluded = false; }

    void ticks(int n) {
        for (int i = 0; i < n; ++i) time.advance(ChannelActivityTracker::kDecayInterval);
    }
    // The MPE detection records of the log, oldest first.
    std::vector<Record> records() {
        // Records are 8 bytes, packed after the header. A zero first byte ends the used part, and
        // records of other kinds are stepped over.
        const auto image = diag.imageCopy();
        std::vector<Record> out;
        for (std::size_t at = DiagnosticLog::kHeaderSize; at + 8 <= image.size() && image[at] != 0; at += 8) {
            if (image[at] != 0x15) continue;
            // valueA is little-endian, so bytes 0x1E 0x00 read as 0x1E. valueB is one byte here,
            // so mask bits for channel indexes above 7 cannot show in it.
            out.push_back({image[at + 3], static_cast<std::uint16_t>(image[at + 4] | image[at + 5] << 8), image[at + 6],
                           image[at + 7]});
        }
        return out;
    }

    // Members are destroyed in reverse order, so the tracker goes before the log it refers to and
    // the loop its timer runs on.
    runtime::VirtualTimeLoop time;
    DiagnosticLog diag{std::nullopt};
    std::shared_ptr<ChannelActivityTracker> tracker = ChannelActivityTracker::create(diag);
};

TEST_F(ChannelActivityTrackerTest, NoteOnsAndOffsKeepTheHeldCountNeverBelowZero) {
    tracker->ingest(Batch{voice(0x80, 60, 0)});  // not held
    EXPECT_EQ(tracker->activeNoteCounts()[0], 0);
    // Repeating a held key must not count twice: the count goes 0, 1, 1, and the single note-off
    // brings it back to 0.
    tracker->ingest(Batch{voice(0x90, 60, 100), voice(0x90, 60, 90), voice(0x80, 60, 0)});
    EXPECT_EQ(tracker->activeNoteCounts()[0], 0);
    tracker->ingest(Batch{voice(0x91, 62, 70), voice(0x91, 64, 70), voice(0x91, 62, 0)});  // velocity 0: off
    EXPECT_EQ(tracker->activeNoteCounts()[1], 1);
    EXPECT_EQ(tracker->noteStates()[1][62], 0);
    EXPECT_EQ(tracker->noteStates()[1][64], 70);
    EXPECT_TRUE(tracker->seenNotes()[1]);
}

TEST_F(ChannelActivityTrackerTest, EachKindRaisesItsLevelAsDefined) {
    struct Case {
        const char* what;
        Batch batch;
        std::uint8_t level;
        bool expression;
    };
    // Bend level grows with the distance from centre, so one step off rounds to level 0 yet still
    // counts as expression. A program change lifts the level to 80 but does not lower a louder
    // 100. Poly aftertouch and controllers raise the level without counting as expression.
    const std::vector<Case> cases{
        {"centred bend", {voice(0xE0, 0, 64)}, 0, false},
        {"bend one step up", {voice(0xE0, 1, 64)}, 0, true},
        {"full bend down", {voice(0xE0, 0, 0)}, 127, true},
        {"full bend up", {voice(0xE0, 127, 127)}, 127, true},
        {"program change", {voice(0xC0, 5)}, 80, false},
        {"program change over a louder note", {voice(0x90, 60, 100), voice(0xC0, 5)}, 100, false},
        {"pressure 0", {voice(0xD0, 0)}, 0, false},
        {"pressure 50", {voice(0xD0, 50)}, 50, true},
        {"poly aftertouch", {voice(0xA0, 60, 33)}, 33, false},
        {"controller", {voice(0xB0, 7, 90)}, 90, false},
        {"note number beyond 7 bits", {voice(0x90, 200, 100), voice(0x80, 255, 0)}, 0, false},
    };
    for (const auto& c : cases) {
        // The cases share one tracker and channel 0, so without the reset a louder level or an
        // expression flag would leak into the next case.
        tracker->reset();
        tracker->ingest(c.batch);
        EXPECT_EQ(tracker->channelLevels()[0], c.level) << c.what;
        EXPECT_EQ(tracker->seenExpression()[0], c.expression) << c.what;
        EXPECT_EQ(tracker->totalMessageCount(), static_cast<std::int64_t>(c.batch.size())) << c.what;
    }
    EXPECT_FALSE(tracker->channelActive()[0]);  // an out-of-range byte only counts

    // Active sensing is sent along to show that it leaves the clock level at 0, unlike the four
    // types in the loop below.
    tracker->ingest(Batch{SystemExclusiveMessage::create(1, {0x7E}, true),
                          SystemRealTimeMessage::create(1, SystemRealTimeType::activeSense)});
    EXPECT_EQ(tracker->sysexLevel(), 127);
    EXPECT_EQ(tracker->clockTransportLevel(), 0);
    for (auto type : {SystemRealTimeType::clock, SystemRealTimeType::start, SystemRealTimeType::continueMsg,
                      SystemRealTimeType::stop}) {
        tracker->reset();
        tracker->ingest(Batch{SystemRealTimeMessage::create(1, type)});
        EXPECT_EQ(tracker->clockTransportLevel(), 127);
        EXPECT_TRUE(tracker->clockTransportActive());
    }
}

TEST_F(ChannelActivityTrackerTest, LevelsDecayOnTheTimerWhileHeldNotesKeepTheirVelocity) {
    tracker->startDecayTimer();
    tracker->ingest(Batch{voice(0xB0, 7, 127), voice(0xB1, 7, 80), voice(0x92, 60, 100),
                          SystemExclusiveMessage::create(1, {1}, true)});
    // The values follow a factor of 0.85 with the fraction dropped: 127 * 0.85 = 107.95 gives 107,
    // then 90.95 gives 90. The tail breaks off early: 3 would become 2 but goes straight to 0.
    const std::vector<int> expected{107, 90, 76, 64, 54, 45, 38, 32, 27, 22, 18, 15, 12, 10, 8, 6, 5, 4, 3, 0};
    int eightyGone = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ticks(1);
        EXPECT_EQ(tracker->channelLevels()[0], expected[i]) << "tick " << i + 1;
        EXPECT_EQ(tracker->sysexLevel(), expected[i]) << "tick " << i + 1;
        if (eightyGone == 0 && tracker->channelLevels()[1] == 0) eightyGone = static_cast<int>(i) + 1;
    }
    // From 80 the same steps run 68, 57, 48 and so on down to 3 at tick 16, then 0 at tick 17.
    EXPECT_EQ(eightyGone, 17);
    EXPECT_FALSE(tracker->channelActive()[0]);
    EXPECT_FALSE(tracker->sysexActive());
    // Two more seconds empty the rate window, so the held note alone keeps channel index 2 and
    // hasActivity alive.
    ticks(40);
    EXPECT_EQ(tracker->channelLevels()[2], 100);
    EXPECT_TRUE(tracker->channelActive()[2]);
    EXPECT_TRUE(tracker->hasActivity());

    tracker->ingest(Batch{voice(0x82, 60, 0)});
    ticks(25);  // the level is gone after 18 ticks, the rate window a little after 20
    EXPECT_EQ(tracker->channelLevels()[2], 0);
    EXPECT_FALSE(tracker->channelActive()[2]);
    EXPECT_FALSE(tracker->hasActivity());

    // With nothing to decay the timer sleeps; the next message wakes it on its pace.
    EXPECT_FALSE(time.loop().nextDeadline());
    EXPECT_TRUE(tracker->decayTimer());
    // The message arrives 0.01 s after the last tick time, and 0.04 s later the level has already
    // dropped once: waking keeps the old 0.05 s grid instead of starting a new interval.
    time.advance(0.01);
    tracker->ingest(Batch{voice(0xB0, 7, 127)});
    time.advance(0.04);
    EXPECT_EQ(tracker->channelLevels()[0], 107);
    ticks(1);
    EXPECT_EQ(tracker->channelLevels()[0], 90);
}

TEST_F(ChannelActivityTrackerTest, TheRateCountsTheLastSecondAndOcclusionFreezesEverything) {
    tracker->startDecayTimer();
    tracker->ingest(Batch(300, voice(0xB0, 1, 127)));
    ticks(1);
    EXPECT_EQ(tracker->messagesPerSecond(), 300);
    time.advance(0.5);
    tracker->ingest(Batch(10, voice(0xB0, 1, 1)));
    // Time is now 1.10 s. The 300 messages from 0 s have left the window; the ten from 0.55 s are
    // still in it.
    time.advance(0.55);  // the burst is now more than 1 s old
    EXPECT_EQ(tracker->messagesPerSecond(), 10);

    tracker->ingest(Batch{voice(0xB3, 1, 127)});
    RenderGate::isMainWindowOccluded = true;
    // Half a second passes without decay or a new rate. The first visible tick, at 1.65 s, decays
    // only one step, 127 to 107, but measures the rate against current time, so only the message
    // from 1.10 s remains.
    ticks(10);
    EXPECT_EQ(tracker->channelLevels()[3], 127);
    EXPECT_EQ(tracker->messagesPerSecond(), 10);
    RenderGate::isMainWindowOccluded = false;
    ticks(1);
    EXPECT_EQ(tracker->channelLevels()[3], 107);
    EXPECT_EQ(tracker->messagesPerSecond(), 1);
}

TEST_F(ChannelActivityTrackerTest, ResetForgetsHeldNotesAndZonesButKeepsTheTimer) {
    tracker->startDecayTimer();
    tracker->ingest(configuration(15, 15));
    tracker->ingest(Batch{voice(0x90, 60, 100), voice(0x90, 62, 100)});
    tracker->reset();
    EXPECT_EQ(tracker->activeNoteCounts()[0], 0);
    EXPECT_EQ(tracker->noteStates()[0][60], 0);
    EXPECT_FALSE(tracker->detectedUpperZone());
    EXPECT_EQ(tracker->totalMessageCount(), 0);
    EXPECT_TRUE(tracker->decayTimer().has_value());
    EXPECT_TRUE(tracker->hasActivity());
    // The note was held before the reset, so its late note-off must find nothing held and not take
    // the count to -1.
    tracker->ingest(Batch{voice(0x80, 60, 0)});
    EXPECT_EQ(tracker->activeNoteCounts()[0], 0);

    tracker->stopDecayTimer();
    EXPECT_FALSE(tracker->decayTimer().has_value());
}

TEST_F(ChannelActivityTrackerTest, AConfigurationMessageSetsTheZoneOfItsChannelAndIsLogged) {
    tracker->ingest(configuration(15, 15));
    ASSERT_TRUE(tracker->detectedUpperZone());
    EXPECT_EQ(*tracker->detectedUpperZone(), (MPEZone{MPEZoneType::upper, 15, 48}));
    EXPECT_FALSE(tracker->detectedLowerZone());
    tracker->ingest(configuration(0, 7));
    EXPECT_EQ(tracker->detectedLowerZone(), (MPEZone{MPEZoneType::lower, 7, 48}));
    // Index 4 is neither end of the channel range, yet its message replaces the upper zone: here
    // only index 0 sets the lower one.
    tracker->ingest(configuration(4, 3));
    EXPECT_EQ(tracker->detectedUpperZone(), (MPEZone{MPEZoneType::upper, 3, 48}));
    EXPECT_EQ(records(), (std::vector<Record>{{0, 15, 0, 2}, {0, 7, 0, 1}, {0, 3, 0, 2}}));

    auto other = ChannelActivityTracker::create(diag);
    // Without controller 38 the message is incomplete, so it neither sets a zone nor adds a
    // record.
    other->ingest(configuration(15, 15, false));
    EXPECT_FALSE(other->detectedUpperZone());
    EXPECT_EQ(records().size(), 3u);

    // Member counts are stored as sent: 0 keeps a zone of no members, 127 is not clamped.
    other->ingest(configuration(0, 0));
    EXPECT_EQ(other->detectedLowerZone(), (MPEZone{MPEZoneType::lower, 0, 48}));
    other->ingest(configuration(9, 127));
    EXPECT_EQ(other->detectedUpperZone(), (MPEZone{MPEZoneType::upper, 127, 48}));
}

TEST_F(ChannelActivityTrackerTest, TheHeuristicFindsAnUnbrokenRunFromChannelTwoAndGrowsIt) {
    tracker->ingest(expressive(2));
    tracker->ingest(expressive(3));
    tracker->ingest(expressive(4));
    EXPECT_FALSE(tracker->detectedLowerZone());  // channels 3-5 without channel 2

    // Index 1 closes the run 1 to 4, so the zone appears at once with four members.
    tracker->ingest(expressive(1));
    EXPECT_EQ(tracker->detectedLowerZone(), (MPEZone{MPEZoneType::lower, 4, 48}));
    EXPECT_TRUE(tracker->mpeDetectedByHeuristic());

    auto fresh = ChannelActivityTracker::create(diag);
    Batch three;  // one batch: the heuristic runs after each
    for (std::uint8_t ch : {1, 2, 3}) {
        for (const auto& m : expressive(ch)) three.push_back(m);
    }
    fresh->ingest(three);
    EXPECT_EQ(fresh->detectedLowerZone(), (MPEZone{MPEZoneType::lower, 3, 48}));
    // Index 6 sets its mask bit but cannot extend the run 1 to 3. Once index 4 arrives the run
    // ends at 4, and the extension record holds bits 1, 2, 3, 4 and 6, which is 0x5E.
    fresh->ingest(expressive(6));  // channel 7 leaves a gap at channel 6
    EXPECT_EQ(fresh->heuristicHighestMember(), 3);
    fresh->ingest(expressive(4));
    EXPECT_EQ(fresh->heuristicHighestMember(), 4);
    EXPECT_EQ(fresh->detectedLowerZone()->memberCount, 4);
    // The masks: both flags on indexes 1-4 (and 2-4 in the first tracker), expression alike.
    EXPECT_EQ(records(), (std::vector<Record>{{1, 0x1E, 0x1E, 1}, {1, 0x0E, 0x0E, 1}, {3, 0x5E, 0x5E, 1}}));
}

TEST_F(ChannelActivityTrackerTest, AConfigurationAfterTheHeuristicFreezesTheLowerZone) {
    for (std::uint8_t ch : {1, 2}) tracker->ingest(expressive(ch));
    ASSERT_TRUE(tracker->mpeDetectedByHeuristic());
    tracker->ingest(configuration(15, 5));  // the upper zone alone also stops the growth
    EXPECT_FALSE(tracker->mpeDetectedByHeuristic());
    // Index 3 would extend the run 1 to 2, but with the heuristic flag cleared the lower zone
    // stays at two members.
    tracker->ingest(expressive(3));
    EXPECT_EQ(tracker->detectedLowerZone()->memberCount, 2);

    tracker->ingest(configuration(0, 2));
    for (std::uint8_t ch = 3; ch <= 14; ++ch) tracker->ingest(expressive(ch));
    EXPECT_EQ(tracker->detectedLowerZone(), (MPEZone{MPEZoneType::lower, 2, 48}));
}

}  // namespace
}  // namespace qv
