/*
 * Feeds hand-built voice messages to the manager while a virtual loop moves the clock, then checks
 * the states, sorted keys, shown key, redraw requests and timers that result. Nothing sleeps:
 * frames and idle sweeps run when a test advances the loop, so ages and frame counts come out the
 * same on each run. Later steps of a test often build on the state and elapsed time left by
 * earlier ones, so adding a message or an advance in the middle shifts the numbers checked further
 * down.
 */
#include "QuorvaneCore/EndpointDashboardManager.h"

#include <gtest/gtest.h>

#include <functional>

#include "QuorvaneCore/Messages.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

// The low four bits of status carry the channel, so 0x93 is a note-on for channel 3. Each message
// is stamped 1; the activity times compared with the clock below therefore come from the moment of
// processing, not from this stamp.
MessagePtr voice(std::uint8_t status, std::uint8_t d1, std::uint8_t d2, EndpointName name = "Keys") {
    return VoiceMessage::create(1, status, d1, d2, name);
}

class EndpointDashboardManagerTest : public ::testing::Test {
protected:
    // Declared before the manager so that it is built first and destroyed last: the manager
    // fetches the main run loop while it is constructed and cancels its timers there in its
    // destructor.
    runtime::VirtualTimeLoop time;
    std::shared_ptr<EndpointDashboardManager> manager = EndpointDashboardManager::create();
};

// A key becomes active when none is, and afterwards only a zone's member channel takes over from
// it. The master channel counts as MPE but does not take over.
TEST_F(EndpointDashboardManagerTest, ActiveKeyRules) {
    struct Case {
        const char* what;
        std::optional<MPEZone> lower;
        std::optional<MPEZone> upper;
        std::vector<int> channels;  // first message on each, in order
        DashboardKey active;
        std::vector<bool> isMPE;
    };
    // Channels count from 0 here: the lower zone has master 0 and members 1 to 15, the upper one
    // master 15 and members 12 to 14. Channel 11 in the last case lies just outside.
    const MPEZone lower15{MPEZoneType::lower, 15, 48};
    const MPEZone upper3{MPEZoneType::upper, 3, 48};
    const std::vector<Case> cases{
        {"first key wins, others do not take over", {}, {}, {4, 2, 9}, {"Keys", 4}, {false, false, false}},
        {"lower member takes over", lower15, {}, {0, 5}, {"Keys", 5}, {true, true}},
        {"master alone does not", lower15, {}, {3, 0}, {"Keys", 3}, {true, true}},
        {"upper members 12..14, master 15", {}, upper3, {15, 11, 12}, {"Keys", 12}, {true, false, true}},
    };
    for (const auto& c : cases) {
        // A fresh manager for each case, since an active key left by the case before would decide
        // the next one.
        auto m = EndpointDashboardManager::create();
        m->setLowerZone(c.lower);
        m->setUpperZone(c.upper);
        for (int ch : c.channels) m->processMessage(voice(static_cast<std::uint8_t>(0x90 | ch), 60, 100));
        EXPECT_EQ(m->activeKey(), c.active) << c.what;
        for (std::size_t i = 0; i < c.channels.size(); ++i) {
            EXPECT_EQ(m->state({"Keys", c.channels[i]})->isMPE, c.isMPE[i]) << c.what << " ch " << c.channels[i];
        }
        EXPECT_EQ(m->availableKeys().size(), c.channels.size());
        EXPECT_TRUE(std::is_sorted(m->availableKeys().begin(), m->availableKeys().end()));
    }
}

// Channel pressure names no note, so the value 70 must reach note 60 through the channel they
// share. Note 60 is pitch class 0 (60 mod 12), which is where the pressure is read.
TEST_F(EndpointDashboardManagerTest, MemberMessagesCarryTheirChannelForExpression) {
    manager->setLowerZone(MPEZone{MPEZoneType::lower, 15, 48});
    manager->processMessage(voice(0x93, 60, 100));
    manager->processMessage(voice(0xD3, 70, 0));
    EXPECT_EQ(manager->state({"Keys", 3})->pitchClasses[0].maxPressure(), 70);
}

TEST_F(EndpointDashboardManagerTest, IgnoresNonVoiceAndNamelessMessages) {
    // Three of these carry a name but are not voice messages, even the last with its note-on
    // status: the type decides, not the status byte. The second is a voice message without a name.
    const std::vector<MessagePtr> ignored{
        NRPNMessage::create(1, 100, 200, {}, false, 1, "Keys"),
        voice(0x90, 60, 100, EndpointName{}),
        SystemRealTimeMessage::create(1, SystemRealTimeType::clock, "Keys"),
        Message::create(1, 0x90, "Keys"),
    };
    int changes = 0;
    auto sub = manager->observe([&](auto) { ++changes; });
    for (const auto& m : ignored) EXPECT_EQ(manager->processMessage(m), std::nullopt);
    EXPECT_TRUE(manager->isEmpty());
    EXPECT_EQ(manager->activeKey(), std::nullopt);
    // Beyond making no key, an ignored message must not notify at all, or observers would be woken
    // by every clock tick.
    EXPECT_EQ(changes, 0);
}

TEST_F(EndpointDashboardManagerTest, BatchRequestsFrameOnlyWhenShownKeyTouched) {
    manager->processMessage(voice(0x90, 60, 100));
    manager->processMessage(voice(0x91, 60, 100));
    // The flag starts true and new keys raise it, so it is cleared before each check that expects
    // a batch to leave it alone.
    manager->setNeedsRender(false);

    manager->processBatch({voice(0x81, 60, 0)});  // channel 1 is not shown
    EXPECT_FALSE(manager->needsRender());
    manager->processBatch({voice(0x92, 60, 100)});  // a new key always asks for a frame
    EXPECT_TRUE(manager->needsRender());
    manager->setNeedsRender(false);
    manager->setDashboardVisible(false);
    // Channel 0 is the shown key, yet a hidden dashboard asks for no frame.
    manager->processBatch({voice(0x80, 60, 0)});
    EXPECT_FALSE(manager->needsRender());
    manager->setDashboardVisible(true);
    manager->processBatch({voice(0x80, 60, 0)});
    EXPECT_TRUE(manager->needsRender());
}

TEST_F(EndpointDashboardManagerTest, RenderPacingAndOcclusion) {
    int frames = 0;
    int other = 0;
    // Only the address matters, as the key under which the callback is stored.
    const int owner = 0;
    manager->addRenderObserver(&owner, [&] { ++other; });
    manager->addRenderObserver(&owner, [&] { ++frames; });  // replaces the first
    EXPECT_TRUE(manager->isRenderTimerRunning());
    EXPECT_EQ(manager->renderObserverCount(), 1u);

    time.advance(1.0);  // needsRender starts true: one frame, then nothing new
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(other, 0);
    EXPECT_FALSE(time.loop().nextDeadline()) << "with nothing to draw the frame timer sleeps";
    // Asleep still counts as running: the timer stays set while it has no deadline, and the next
    // request wakes it.
    EXPECT_TRUE(manager->isRenderTimerRunning());
    for (int i = 0; i < 100; ++i) manager->requestRender();
    time.advance(1.0 / 30.0);
    EXPECT_EQ(frames, 2);  // many requests, one frame
    manager->requestRender();
    // Half an interval after the last frame the request is still waiting; the second half
    // completes the 1/30 s and draws it.
    time.advance(0.5 / 30.0);
    EXPECT_EQ(frames, 2) << "frames stay a whole interval apart";
    time.advance(0.5 / 30.0);
    EXPECT_EQ(frames, 3);

    // This flag is static and outlives the test, so it has to be set back below. While it is set
    // the request stays pending instead of being dropped, and the first tick afterwards draws it.
    RenderGate::isMainWindowOccluded = true;
    manager->requestRender();
    time.advance(1.0);
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(manager->needsRender());
    RenderGate::isMainWindowOccluded = false;
    time.advance(1.0 / 30.0);
    EXPECT_EQ(frames, 4);

    // At 10 frames a second, requests every 1/30 s yield 10 frames a second.
    manager->setRenderFPS(10);
    EXPECT_TRUE(manager->isRenderTimerRunning());
    // Thirty steps of 1/30 s make one second. Four frames were drawn before, and the tolerance of
    // one allows for where the first frame falls against the steps.
    for (int i = 0; i < 30; ++i) {
        manager->requestRender();
        time.advance(1.0 / 30.0);
    }
    EXPECT_NEAR(frames - 4, 10, 1);

    manager->setRenderFPS(0);  // no frame interval: ignored
    EXPECT_EQ(manager->renderFPS(), 10);

    manager->removeRenderObserver(&owner);
    EXPECT_FALSE(manager->isRenderTimerRunning());
    manager->requestRender();
    time.advance(1.0);
    EXPECT_NEAR(frames - 4, 10, 1);
}

// A and B start at 0 s and B is renewed at 5 s. At 8 s A is past the 7 s idle limit while B is 3 s
// old. The sweep at 10 s finds A exactly 10 s old, which is not yet more than 10, so the one at 11
// s removes it, with B at 6 s.
TEST_F(EndpointDashboardManagerTest, IdleAtSevenSecondsGoneAfterTen) {
    manager->processMessage(voice(0x90, 60, 100, "A"));
    manager->processMessage(voice(0x90, 60, 100, "B"));
    const DashboardKey a{"A", 0};
    const DashboardKey b{"B", 0};
    ASSERT_EQ(manager->activeKey(), a);
    manager->startExpiryTimer();
    time.advance(5);
    manager->processMessage(voice(0x80, 60, 0, "B"));
    time.advance(3);  // A 8 s old
    EXPECT_TRUE(manager->isExpiring(a));
    EXPECT_FALSE(manager->isExpiring(b));
    EXPECT_EQ(manager->availableKeys().size(), 2u);
    EXPECT_FALSE(manager->isExpiring({"C", 0}));

    manager->setNeedsRender(false);
    time.advance(3.5);  // the sweep at 11 s finds A more than 10 s old
    EXPECT_EQ(manager->state(a), nullptr);
    EXPECT_EQ(manager->availableKeys(), std::vector<DashboardKey>{b});
    // A was the shown key, so its removal must move the choice to a key that still exists and ask
    // for a frame.
    EXPECT_EQ(manager->activeKey(), b);
    EXPECT_TRUE(manager->needsRender());

    manager->stopExpiryTimer();
    time.advance(60);
    // B is now over 66 s old, far past expiry: keys go only through the sweep, not by age alone.
    EXPECT_NE(manager->state(b), nullptr);

    // A removed key comes back with a fresh state.
    manager->processMessage(voice(0x90, 61, 100, "A"));
    EXPECT_EQ(manager->state(a)->recentNotes.size(), 1u);
}

TEST_F(EndpointDashboardManagerTest, RebuildEndpointsAndReset) {
    manager->processMessage(voice(0x90, 60, 100, "A"));
    manager->processMessage(voice(0x90, 60, 100, "B"));
    // C has sent nothing, and naming it creates no key. A goes while active, so B becomes the
    // active key.
    manager->rebuildEndpoints({"B", "C"});
    EXPECT_EQ(manager->availableKeys(), (std::vector<DashboardKey>{{"B", 0}}));
    EXPECT_EQ(manager->activeKey(), (DashboardKey{"B", 0}));
    // The label counts channels from 1, the key from 0.
    EXPECT_EQ(manager->activeDisplayName(), "B / CH 1");
    manager->rebuildEndpoints({});
    EXPECT_TRUE(manager->states().empty());
    EXPECT_TRUE(manager->lastActivityTimes().empty());
    EXPECT_EQ(manager->activeKey(), std::nullopt);
    EXPECT_EQ(manager->activeState(), nullptr);
    EXPECT_EQ(manager->activeDisplayName(), "");

    manager->processMessage(voice(0x90, 60, 100, "A"));
    manager->processMessage(voice(0x91, 60, 100, "A"));
    EXPECT_TRUE(manager->hasMultipleKeys());
    manager->reset();
    EXPECT_TRUE(manager->isEmpty());
    EXPECT_EQ(manager->activeKey(), std::nullopt);
}

TEST_F(EndpointDashboardManagerTest, RunsOfOneKeyReachTheLiveStateAfterItsEntriesGo) {
    // A message for the last key touched after that key's state went (by the
    // endpoint filter, a reset or the idle sweep) makes a fresh state and
    // activity time; runs that switch keys stamp each key's own entries.
    struct Case {
        const char* what;
        std::function<void(EndpointDashboardManager&, runtime::VirtualTimeLoop&)> drop;
    };
    const std::vector<Case> cases{
        {"endpoint filter", [](EndpointDashboardManager& m, runtime::VirtualTimeLoop&) { m.rebuildEndpoints({"B"}); }},
        {"reset", [](EndpointDashboardManager& m, runtime::VirtualTimeLoop&) { m.reset(); }},
        {"idle sweep",
         [](EndpointDashboardManager& m, runtime::VirtualTimeLoop& t) {
             // Sweeps run each second and need an age above 10 s, so the one at 11 s is the first
             // to drop the key.
             m.startExpiryTimer();
             t.advance(11.5);
             m.stopExpiryTimer();
         }},
    };
    const DashboardKey a{"A", 0};
    for (const auto& c : cases) {
        auto m = EndpointDashboardManager::create();
        // The run makes A the last key used, with its entries remembered. Two notes are expected
        // because the note-off adds none.
        m->processBatch({voice(0x90, 60, 100, "A"), voice(0x80, 60, 0, "A"), voice(0x90, 62, 100, "A")});
        ASSERT_EQ(m->state(a)->recentNotes.size(), 2u) << c.what;
        c.drop(*m, time);
        ASSERT_EQ(m->state(a), nullptr) << c.what;
        // Moves the clock so that the new activity time differs from the old one; a write to a
        // stale entry could not pass for the fresh one.
        time.advance(1);
        const auto now = clock::hostTimeNow();
        m->processBatch({voice(0x90, 64, 100, "A"), voice(0x90, 65, 100, "A")});
        ASSERT_NE(m->state(a), nullptr) << c.what;
        EXPECT_EQ(m->state(a)->recentNotes, (std::vector<std::uint8_t>{64, 65})) << c.what;
        EXPECT_EQ(m->lastActivityTimes().at(a), now) << c.what;
        EXPECT_EQ(m->availableKeys().front(), a) << c.what;
    }

    manager->processBatch({voice(0x90, 60, 100, "A"), voice(0x91, 61, 100, "A"), voice(0x90, 62, 100, "B")});
    time.advance(1);
    const auto later = clock::hostTimeNow();
    manager->processBatch({voice(0x91, 63, 100, "A"), voice(0x91, 64, 100, "A"), voice(0x90, 65, 100, "A")});
    EXPECT_EQ(manager->state(a)->recentNotes, (std::vector<std::uint8_t>{60, 65}));
    EXPECT_EQ(manager->state({"A", 1})->recentNotes, (std::vector<std::uint8_t>{61, 63, 64}));
    EXPECT_EQ(manager->state({"B", 0})->recentNotes, (std::vector<std::uint8_t>{62}));
    EXPECT_EQ(manager->lastActivityTimes().at(a), later);
    EXPECT_EQ(manager->lastActivityTimes().at({"A", 1}), later);
    // B had no message in the second batch, so its time stays a second behind the two keys that
    // did.
    EXPECT_LT(manager->lastActivityTimes().at({"B", 0}), later);

    // Each renewed activity time is told as it is written, the batch's
    // messages in order: an observer sees the keys renewed so far.
    time.advance(1);
    const auto batchTime = clock::hostTimeNow();
    std::vector<bool> renewed;
    auto sub = manager->observe([&](EndpointDashboardManager::Property p) {
        if (p == EndpointDashboardManager::Property::lastActivityTimes)
            renewed.push_back(manager->lastActivityTimes().at({"B", 0}) == batchTime);
    });
    manager->processBatch({voice(0x80, 60, 0, "A"), voice(0x80, 62, 0, "B"), voice(0x81, 61, 0, "A")});
    // The first message renews A before B, hence false; B's own message makes it true, and it
    // stays true for the third.
    EXPECT_EQ(renewed, (std::vector<bool>{false, true, true}));
    manager->processBatch({SystemRealTimeMessage::create(1, SystemRealTimeType::clock, "A")});
    EXPECT_EQ(renewed.size(), 3u);
    sub.reset();

    // More keys in turn than the few whose entries are kept: each message
    // still reaches its own key's state and time.
    const std::vector<EndpointName> names{"K1", "K2", "K3", "K4", "K5", "K6"};
    for (int round = 0; round < 3; ++round) {
        time.advance(1);
        std::vector<MessagePtr> batch;
        for (std::size_t k = 0; k < names.size(); ++k) {
            const auto note = static_cast<std::uint8_t>(40 + 10 * round + static_cast<int>(k));
            batch.push_back(voice(0x90, note, 100, names[k]));
            // The offset varies the pattern: round 0 sends each key twice running, round 1 pairs
            // neighbours, round 2 jumps two ahead and wraps, so K5 is followed by K1.
            batch.push_back(voice(0x90, note, 100, names[(k + round) % names.size()]));
        }
        const auto now = clock::hostTimeNow();
        manager->processBatch(batch);
        for (const auto& name : names) EXPECT_EQ(manager->lastActivityTimes().at({std::string(name.view()), 0}), now);
    }
    // Replays the sending order for one key. K1 expects 40, 40, then 50 and 55, then 60 and 64:
    // its own slot each round, plus the slot whose offset lands on it.
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::vector<std::uint8_t> expected;
        for (int round = 0; round < 3; ++round) {
            for (std::size_t j = 0; j < names.size(); ++j) {
                const auto note = static_cast<std::uint8_t>(40 + 10 * round + static_cast<int>(j));
                if (j == k) expected.push_back(note);
                if ((j + static_cast<std::size_t>(round)) % names.size() == k) expected.push_back(note);
            }
        }
        EXPECT_EQ(manager->state({std::string(names[k].view()), 0})->recentNotes, expected) << k;
    }
}

TEST_F(EndpointDashboardManagerTest, DestroyedManagerLeavesNoTimers) {
    const int owner = 0;
    manager->addRenderObserver(&owner, [] {});
    manager->startExpiryTimer();
    manager->startExpiryTimer();  // replaces, does not add
    EXPECT_EQ(time.loop().nextDeadline().has_value(), true);
    manager.reset();
    // This also proves the replacement above: a first idle timer left running would be unknown to
    // the destructor and still show a deadline here.
    EXPECT_FALSE(time.loop().nextDeadline().has_value());
}

}  // namespace
}  // namespace qv
