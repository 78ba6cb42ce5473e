/*
 * Tests the dashboard model by feeding it batches of messages and reading back its channel and
 * stream-wide values. The fixture pairs a fresh model with a virtual-time loop, so expiry is
 * tested by advancing time instead of waiting. Two kinds of time are in play: the stamps passed to
 * clock messages decide the tempo, while time.advance moves the wall clock and the timer that
 * decide expiry. The occlusion flag is global, so the test that sets it must also put it back.
 */
#include "QuorvaneCore/MIDIChannelDashboardState.h"

#include <gtest/gtest.h>

#include <cmath>

#include "QuorvaneCore/Messages.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using Transport = MIDIChannelDashboardState::TransportState;

// The status byte carries both the message kind and the channel, so 0x9F is a note-on for channel
// index 15. The fixed host time of 1 does not matter, as the model reads message stamps only for
// clock messages.
MessagePtr channelVoice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
    return VoiceMessage::create(1, status, d1, d2, "Keys");
}
// The default stamp suits tests that look only at the type; tempo tests pass their own stamps.
MessagePtr realTime(SystemRealTimeType type, clock::HostTime t = 1) {
    return SystemRealTimeMessage::create(t, type);
}

class MIDIChannelDashboardStateTest : public ::testing::Test {
protected:
    // Declared before the model, so the virtual loop exists when the model picks up the main loop
    // during construction, and outlives it on teardown.
    runtime::VirtualTimeLoop time;
    std::shared_ptr<MIDIChannelDashboardState> model = MIDIChannelDashboardState::create();
    const ChannelSnapshot& ch(int c) { return *model->channels()[static_cast<std::size_t>(c)]; }
};

TEST_F(MIDIChannelDashboardStateTest, NoteSlotsAndChannelValues) {
    model->processBatch({channelVoice(0x90, 60, 100)});
    EXPECT_EQ(ch(0).noteOn()[60]->velocity, 100);
    EXPECT_FALSE(ch(0).noteOff()[60]);
    // Velocity 0 must move the note from the on slot to the off slot.
    model->processBatch({channelVoice(0x90, 60, 0)});
    EXPECT_FALSE(ch(0).noteOn()[60]);
    EXPECT_EQ(ch(0).noteOff()[60]->velocity, 0);
    model->processBatch({channelVoice(0x80, 60, 64), channelVoice(0x9F, 61, 1), channelVoice(0xBF, 123, 0)});
    EXPECT_EQ(ch(0).noteOff()[60]->velocity, 64);
    EXPECT_EQ(ch(15).activeNoteOns(), (std::vector<ChannelSnapshot::NoteVelocity>{{61, 1}}));
    EXPECT_EQ(ch(15).ccValues()[123]->value, 0);  // all-notes-off only records the controller
    EXPECT_EQ(ch(15).activeNoteCount(), 1);

    struct Bend {
        std::uint8_t d1, d2;
        int value;
    };
    // Centre, top and bottom of the range: 64 * 128 - 8192 = 0, then 16383 - 8192 = 8191, then 0 -
    // 8192 = -8192.
    for (const Bend& b : {Bend{0, 64, 0}, Bend{127, 127, 8191}, Bend{0, 0, -8192}}) {
        model->processBatch({channelVoice(0xE2, b.d1, b.d2)});
        EXPECT_EQ(ch(2).pitchBend()->value, b.value);
    }
    // Program change and channel pressure take their value from the first data byte; the second is
    // not used.
    model->processBatch({channelVoice(0xC3, 7, 0), channelVoice(0xD3, 90, 0)});
    EXPECT_EQ(ch(3).program()->value, 7);
    EXPECT_EQ(ch(3).channelPressure()->value, 90);
}

TEST_F(MIDIChannelDashboardStateTest, FirstDataByteAbove127IsIgnored) {
    model->processBatch({channelVoice(0x90, 200, 100), channelVoice(0xA0, 130, 5), channelVoice(0xB0, 255, 1)});
    EXPECT_FALSE(ch(0).hasActivity());
    // The drop comes before the activity stamp is set, so not even lastActivity may change.
    EXPECT_FALSE(ch(0).lastActivity());
}

TEST_F(MIDIChannelDashboardStateTest, SysExCaptureIsFramedAndLimitedTo32Bytes) {
    struct Case {
        std::size_t dataBytes;
        bool eox;
        std::size_t expectedSize;
        bool endsWithF7;
    };
    // Ten data bytes plus 0xF0 and 0xF7 make 12, or 11 without the end byte. Of 40 only 31 fit,
    // which leaves no room for 0xF7; 30 fill the 32 exactly; an empty message is just the two
    // frame bytes.
    const std::vector<Case> cases{
        {10, true, 12, true}, {10, false, 11, false}, {40, true, 32, false}, {30, true, 32, true}, {0, true, 2, true}};
    std::int64_t count = 0;
    for (const auto& c : cases) {
        Bytes data(c.dataBytes);
        // Values count up from 1 and reach 40 at most, so no data byte can be mistaken for 0xF7,
        // and a second byte of 1 shows that copying begins at the first data byte.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
        model->processBatch({SystemExclusiveMessage::create(1, data, c.eox)});
        const auto& bytes = *model->lastSysExBytes();
        ASSERT_EQ(bytes.size(), c.expectedSize) << c.dataBytes;
        EXPECT_EQ(bytes.front(), 0xF0);
        EXPECT_EQ(bytes.back() == 0xF7, c.endsWithF7) << c.dataBytes;
        if (c.dataBytes > 0) {
            EXPECT_EQ(bytes[1], 1);
        }
        EXPECT_EQ(model->sysExCount(), ++count);
    }
}

TEST_F(MIDIChannelDashboardStateTest, TransportStates) {
    struct Step {
        SystemRealTimeType type;
        Transport expected;
    };
    // The last two steps are types that must leave the transport state as it was.
    const std::vector<Step> steps{
        {SystemRealTimeType::start, Transport::playing},       {SystemRealTimeType::continueMsg, Transport::playing},
        {SystemRealTimeType::stop, Transport::stopped},        {SystemRealTimeType::continueMsg, Transport::playing},
        {SystemRealTimeType::systemReset, Transport::playing}, {SystemRealTimeType::activeSense, Transport::playing}};
    for (const auto& s : steps) {
        // Gives each step its own wall-clock time, so the check after the loop can tell which step
        // last set the timestamp.
        time.advance(0.1);
        model->processBatch({realTime(s.type)});
        EXPECT_EQ(model->transportState(), s.expected);
    }
    // The six steps run at 0.1 to 0.6 s. The last continue is the fourth, at 0.4 s, which is 0.2 s
    // before the end.
    EXPECT_DOUBLE_EQ(*model->transportTimestamp(), clock::wallClockNow() - 0.2);  // renewed by the last continue
    EXPECT_EQ(MIDIChannelDashboardState::transportStateFromRaw("Paused"), Transport::paused);
    EXPECT_EQ(MIDIChannelDashboardState::transportStateFromRaw("paused"), std::nullopt);
    EXPECT_EQ(MIDIChannelDashboardState::rawValue(Transport::playing), "Playing");
}

TEST_F(MIDIChannelDashboardStateTest, ClockTempoIsTheMeanOfTheLast24Intervals) {
    // Must not be zero, because the model takes a last clock time of 0 to mean that no clock has
    // arrived.
    const clock::HostTime start = 5'000'000'000ULL;
    const clock::HostTime beat120 = 20'833'333;  // 1/48 s
    model->processBatch({realTime(SystemRealTimeType::clock, start)});
    // One clock gives no interval, so there is no tempo yet.
    EXPECT_FALSE(model->clockBPM());
    model->processBatch({realTime(SystemRealTimeType::clock, start + beat120)});
    EXPECT_NEAR(*model->clockBPM(), 120.0, 1e-3);

    // 24 intervals at 100 BPM (25 ms), then k at 125 BPM (20 ms) move the mean gradually.
    model->reset();
    clock::HostTime t = start;
    model->processBatch({realTime(SystemRealTimeType::clock, t)});
    // 26 intervals are two more than the window holds, so the size check shows that the oldest are
    // dropped. At 25 ms each, 24 clocks last 0.6 s, which is 100 BPM.
    for (int i = 0; i < 26; ++i) model->processBatch({realTime(SystemRealTimeType::clock, t += 25'000'000)});
    EXPECT_EQ(model->clockIntervals().size(), 24u);
    for (int k = 1; k <= 24; ++k) {
        model->processBatch({realTime(SystemRealTimeType::clock, t += 20'000'000)});
        // Each new interval pushes out one at 100 BPM. For k = 12 the mean is (1500 + 1200) / 24 =
        // 112.5, and at k = 24 only 125 is left.
        EXPECT_NEAR(*model->clockBPM(), (125.0 * k + 100.0 * (24 - k)) / 24.0, 1e-9) << k;
    }
}

TEST_F(MIDIChannelDashboardStateTest, EqualOrEarlierClockStampsLeaveTempoFinite) {
    const clock::HostTime t = 5'000'000'000ULL;
    // Two equal stamps in one batch: the first sets the starting point and the second gives an
    // interval of zero, which is skipped.
    model->processBatch({realTime(SystemRealTimeType::clock, t), realTime(SystemRealTimeType::clock, t)});
    EXPECT_FALSE(model->clockBPM());
    model->processBatch({realTime(SystemRealTimeType::clock, t + 20'833'333)});
    ASSERT_TRUE(model->clockBPM());
    EXPECT_NEAR(*model->clockBPM(), 120.0, 1e-3);
    model->processBatch({realTime(SystemRealTimeType::clock, t + 20'833'333),
                         realTime(SystemRealTimeType::clock, t)});  // equal, then earlier: skipped
    EXPECT_TRUE(std::isfinite(*model->clockBPM()));
    // Neither skipped stamp may enter the window, so the one valid interval is still alone.
    EXPECT_EQ(model->clockIntervals().size(), 1u);
    // The earlier stamp became the new starting point, so this interval is positive again and
    // gives 120 BPM.
    model->processBatch({realTime(SystemRealTimeType::clock, t + 20'833'333)});  // measured from t
    EXPECT_NEAR(*model->clockBPM(), 120.0, 1e-3);
}

TEST_F(MIDIChannelDashboardStateTest, ExpiryAfterTimeoutDelay) {
    model->startExpirationTimer();
    model->startExpirationTimer();  // a second start changes nothing
    model->processBatch({realTime(SystemRealTimeType::stop), channelVoice(0x90, 60, 100), channelVoice(0xA0, 60, 33),
                         SystemExclusiveMessage::create(1, {1, 2}, true),
                         realTime(SystemRealTimeType::clock, 7'000'000'000ULL),
                         realTime(SystemRealTimeType::clock, 7'020'833'333ULL)});
    ASSERT_TRUE(model->clockBPM());
    // The timer has ticked several times by now, but 1.5 s is below the default delay of 2.0 s, so
    // nothing may be cleared.
    time.advance(1.5);
    EXPECT_TRUE(ch(0).noteOn()[60]);
    time.advance(1.0);  // 2.5 s
    EXPECT_FALSE(model->transportTimestamp());
    EXPECT_EQ(model->transportState(), Transport::stopped);
    EXPECT_FALSE(ch(0).noteOn()[60]);
    EXPECT_FALSE(ch(0).hasActivity());  // poly pressure alone does not count
    EXPECT_EQ(ch(0).polyAftertouch()[60], 33);
    EXPECT_TRUE(ch(0).lastActivity());
    EXPECT_FALSE(model->lastSysExBytes());
    EXPECT_EQ(model->sysExCount(), 0);
    EXPECT_FALSE(model->clockBPM());
    // The next clock starts a fresh measurement.
    model->processBatch({realTime(SystemRealTimeType::clock, 9'000'000'000ULL)});
    EXPECT_FALSE(model->clockBPM());

    model->processBatch({realTime(SystemRealTimeType::start)});
    time.advance(2.5);
    // The timestamp has expired by now, but the state must outlive it.
    EXPECT_EQ(model->transportState(), Transport::playing);
}

TEST_F(MIDIChannelDashboardStateTest, OcclusionAndZeroDelayKeepValues) {
    model->startExpirationTimer();
    model->processBatch({channelVoice(0x91, 60, 100)});
    RenderGate::isMainWindowOccluded = true;
    // Well past the default delay of 2 s, so only the occlusion flag can be what keeps the note.
    time.advance(3);
    EXPECT_TRUE(ch(1).noteOn()[60]);
    RenderGate::isMainWindowOccluded = false;
    // One timer period is enough: the first tick after the flag is cleared removes the overdue
    // note.
    time.advance(0.2);
    EXPECT_FALSE(ch(1).noteOn()[60]);

    model->setTimeoutDelay(0);
    model->processBatch({channelVoice(0x91, 61, 100)});
    // The timer is still running here, so it is the zero delay that keeps the note through 10 s of
    // ticks.
    time.advance(10);
    EXPECT_TRUE(ch(1).noteOn()[61]);
    model->stopExpirationTimer();
    EXPECT_FALSE(model->isExpirationTimerRunning());
}

TEST_F(MIDIChannelDashboardStateTest, OtherClassesChangeNothingAndResetClearsAllButTimerAndDelay) {
    int changes = 0;
    auto sub = model->observe([&](auto) { ++changes; });
    // None of these is a voice, SysEx or real-time object. The last is a plain Message with a
    // note-on status byte, which shows that the class decides and not the status.
    model->processBatch({SystemCommonMessage::create(1, 0xF2, SystemCommonType::songPositionPointer, 1, 2),
                         NRPNMessage::create(1, 1, 1, {}, false, 1), Message::create(1, 0x90)});
    EXPECT_EQ(changes, 0);
    for (int c = 0; c < 16; ++c) EXPECT_FALSE(ch(c).lastActivity());

    model->startExpirationTimer();
    // Differs from the default of 2.0, so the check after reset can tell a kept delay from a
    // restored one.
    model->setTimeoutDelay(5);
    // Sets a value in each area that reset must clear. The two clock stamps are 20,833,333 apart,
    // so a tempo exists beforehand.
    model->processBatch({channelVoice(0x90, 60, 100), channelVoice(0xA0, 60, 9), realTime(SystemRealTimeType::start),
                         SystemExclusiveMessage::create(1, {1}, true), realTime(SystemRealTimeType::clock, 10),
                         realTime(SystemRealTimeType::clock, 20'833'343)});
    model->reset();
    EXPECT_FALSE(ch(0).hasActivity());
    // Reset clears poly aftertouch, which expiry leaves alone.
    EXPECT_EQ(ch(0).polyAftertouch()[60], 0);
    EXPECT_FALSE(ch(0).lastActivity());
    EXPECT_EQ(model->transportState(), Transport::stopped);
    EXPECT_FALSE(model->lastSysExBytes());
    EXPECT_FALSE(model->clockBPM());
    EXPECT_TRUE(model->clockIntervals().empty());
    EXPECT_EQ(model->timeoutDelay(), 5);
    EXPECT_TRUE(model->isExpirationTimerRunning());

    // Drops the last owner, since the timer callback holds only a weak pointer. The destructor
    // must then cancel the timer and leave the loop with no deadline.
    model.reset();  // the timer goes with the model
    EXPECT_FALSE(time.loop().nextDeadline().has_value());
}

}  // namespace
}  // namespace qv
