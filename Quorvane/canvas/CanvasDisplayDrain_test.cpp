// The display drain of CanvasState: ticks in virtual time over an engine
// whose thread never runs; the test writes the display ring itself.
#include <gtest/gtest.h>

#include <thread>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/messages/MessageListProcessor.h"
#include "QuorvaneCore/Messages.h"
#include "platform/runtime/VirtualTimeLoop.h"

namespace qv {
namespace {

using E = DisplayEvent;
constexpr double kTick = CanvasState::kDisplayInterval;
// One microsecond: enough to get past a rounded deadline, and far too little to reach the next
// tick even when several add up.
constexpr double kSlack = 1e-6;

// Each test pushes display events into the engine's ring, advances virtual time by ticks and reads
// the canvas's runtime store and the two callbacks. No engine thread competes for the ring, so a
// tick sees exactly what the test pushed.
class DisplayDrain : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps the settings written by these tests out of the user's own. The refresh preset is
        // then removed, so that one test's choice does not slow the copies in the next.
        testing::useScratchConfigHome();
        (void)Defaults::standard()->remove(CanvasState::kRefreshPresetKey);
        time.advance(1.0);  // let earlier tests' one-shot blocks run out
        canvas->setOnDisplayActivity([this] { ++activity; });
        // Keeps one set per call, so tests can check both how often the canvas reported and which
        // lists it named.
        canvas->setOnMessageListDataUpdated([this](const std::set<UUID>& ids) { updates.push_back(ids); });
    }
    // The callbacks capture this fixture, so the canvas is detached while the members they write
    // to still exist.
    void TearDown() override { canvas->detach(); }

    // Puts one processor both on the canvas node and into the engine's registry under the same id,
    // so what the test captures is what the canvas copies.
    std::shared_ptr<MessageListProcessor> addMessageList(std::int64_t maxCapture = 200) {
        auto processor = std::make_shared<MessageListProcessor>();
        processor->modifyConfiguration([&](MessageListProcessorConfig& c) { c.maxCapture = maxCapture; });
        auto node = CanvasNode::make(list, ToolType::messageList, "Monitor", {}, {495, 195}, true, true, false,
                                     {ValuePort{"value", "Value", {0, 127}}}, processor);
        canvas->setNode(node);
        engine->registerMessageListProcessor(list, processor);
        return processor;
    }
    // Timer deadlines are whole nanoseconds: step just past each one.
    void tick() { time.advance(kTick + kSlack); }
    void push(E event) { engine->displayBuffer()->push(std::move(event)); }
    // Writes into the processor's history only. The canvas looks at it after a MessageListUpdated
    // event, which the test pushes itself.
    void capture(MessageListProcessor& p, std::vector<std::uint8_t> bytes, clock::HostTime t) {
        p.capture(bytes, t, "Keys");
    }
    // Uses at(), which throws for a missing entry; operator[] would create one and hide the
    // failure.
    const CanvasRuntimeStore::NodeState& stateOf(const UUID& id) { return canvas->runtime().nodeStates.at(id); }

    // Declared first and so destroyed last: the canvas's timer runs on this loop.
    runtime::VirtualTimeLoop time;
    std::shared_ptr<EngineThread> engine = testing::idleEngine();
    std::shared_ptr<CanvasState> canvas = CanvasState::create();
    const UUID list = UUID::random();
    int activity = 0;
    std::vector<std::set<UUID>> updates;
};

TEST_F(DisplayDrain, AQuietTickCallsNeitherCallback) {
    canvas->attach(engine);
    EXPECT_TRUE(canvas->displayDrainIsRunning());
    time.advance(1.0);
    EXPECT_EQ(activity, 0);
    EXPECT_TRUE(updates.empty());
}

// A canvas over an idle studio does not wake the main thread: the first tick
// that finds nothing puts the drain to sleep, and the engine's next display
// event (from its own thread) wakes it for the next tick of the same grid.
TEST_F(DisplayDrain, AQuietDrainSleepsUntilTheEngineHasSomethingToShow) {
    canvas->attach(engine);
    EXPECT_FALSE(canvas->displayDrainIsAsleep());
    tick();
    EXPECT_TRUE(canvas->displayDrainIsAsleep());
    time.advance(1.0);
    // Pushes from a second thread, as the engine would. The join makes sure the event is in the
    // ring before the checks go on.
    std::thread([&] { push(E::RuntimeRefresh{list}); }).join();
    EXPECT_FALSE(canvas->displayDrainIsAsleep());
    // A tick is 1/15 s, so the second that passed is fifteen ticks and the clock still stands just
    // past a grid point. This step stops 10 ms short of the next one.
    time.advance(kTick - 0.01);
    EXPECT_EQ(activity, 0) << "not before the next tick of the grid";
    time.advance(0.01 + kSlack);
    EXPECT_EQ(activity, 1);
    EXPECT_FALSE(canvas->displayDrainIsAsleep()) << "a tick that had events stays awake";
    tick();
    EXPECT_TRUE(canvas->displayDrainIsAsleep());
    canvas->detach();
    // A detached drain is neither running nor asleep, so a later event finds nothing to wake.
    EXPECT_FALSE(canvas->displayDrainIsAsleep());
    push(E::RuntimeRefresh{list});  // no canvas to wake
    time.advance(1.0);
    EXPECT_EQ(activity, 1);
}

TEST_F(DisplayDrain, MessageListUpdatesAloneAreNoDisplayActivity) {
    auto processor = addMessageList();
    capture(*processor, {0x90, 60, 100}, 5000);
    canvas->attach(engine);
    for (int i = 0; i < 5; ++i) push(E::MessageListUpdated{list});
    tick();
    EXPECT_EQ(activity, 0);
    // Five events for one list within a tick lead to a single copy and a single report.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0], std::set<UUID>{list});
    ASSERT_EQ(stateOf(list).capturedMessages.size(), 1u);
    EXPECT_EQ(stateOf(list).totalCapturedCount, 1);

    // An unchanged engine history is not copied again.
    push(E::MessageListUpdated{list});
    time.advance(1.0);
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(activity, 0);
}

TEST_F(DisplayDrain, PresetOneHoldsAnUpdateUntilATenthOfASecondHasPassed) {
    testing::setRefreshPreset(1);
    auto processor = addMessageList();
    canvas->attach(engine);
    capture(*processor, {0x90, 60, 100}, 5000);
    push(E::MessageListUpdated{list});
    tick();  // first tick: copied
    ASSERT_EQ(updates.size(), 1u);

    time.advance(0.05);
    capture(*processor, {0x80, 60, 0}, 6000);
    push(E::MessageListUpdated{list});
    // Completes one tick since the first copy: about 0.067 s, less than the tenth of a second that
    // preset 1 asks for.
    time.advance(kTick - 0.05 + kSlack);  // the next tick is only 1/15 s after the copy
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(stateOf(list).capturedMessages.size(), 1u);
    // Now 2/15 s, about 0.133 s, have passed since the copy. No new event was pushed, so the held
    // update must have been remembered from the tick before.
    tick();  // the second tick after it
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(stateOf(list).capturedMessages.size(), 2u);
}

TEST_F(DisplayDrain, ValueUpdatesOfMessageListsBecomeValueMessagesOnlyWhenActive) {
    auto processor = addMessageList();
    canvas->attach(engine);
    // With the processor disabled the value is still shown live, but no message is added to the
    // list.
    processor->setEnabled(false);
    push(E::CCValue{list, "value", 12, "LFO"});
    tick();
    EXPECT_EQ(stateOf(list).liveValues.at("value"), 12);
    EXPECT_TRUE(stateOf(list).capturedMessages.empty());
    EXPECT_EQ(activity, 1);

    processor->setEnabled(true);
    push(E::CCValue{list, "value", 64, std::nullopt});
    push(E::CCValue{list, "other", 1, std::nullopt});  // only the "value" port is listed
    tick();
    const auto& state = stateOf(list);
    ASSERT_EQ(state.capturedMessages.size(), 1u);
    auto* message = dynamic_cast<const ValueUpdateMessage*>(state.capturedMessages[0].message.get());
    ASSERT_NE(message, nullptr);
    // The event named no source, so the message carries "Value" instead of an empty name.
    EXPECT_EQ(message->sourceName(), "Value");
    EXPECT_EQ(message->value(), 64);
    // MIDI status bytes start at 0x80, so 0 cannot be mistaken for a MIDI message.
    EXPECT_EQ(message->statusByte(), 0);
    EXPECT_LE(message->timeStamp(), time.clock().hostTime());  // stamped when the tick ran
    EXPECT_GE(message->timeStamp(), time.clock().hostTime() - clock::secondsToHostTime(0.001));
    EXPECT_EQ(state.totalCapturedCount, 1);
    EXPECT_TRUE(canvas->runtime().dirtyMessageListNodeIDs.contains(list));
}

TEST_F(DisplayDrain, EventsForUnknownNodesStillMakeRuntimeEntries) {
    auto known = CanvasNode::make(UUID::random(), ToolType::lfo, "LFO", {}, {}, true, true, false, {}, nullptr);
    canvas->setNode(known);
    canvas->attach(engine);
    const UUID stranger = UUID::random(), wire = UUID::random();
    push(E::ToolDisplayUpdate{stranger, "isRunning", 1});
    push(E::RuntimeRefresh{UUID::random()});
    push(E::CCValue{stranger, "value", 3, std::nullopt});
    // Clears a port that never had a value; the stranger's "value" entry must survive it.
    push(E::ClearCCValue{stranger, "rate"});
    push(E::NodeEnabledChanged{known->id(), false});
    // Switching an unknown node has no node to act on and must pass without harm.
    push(E::NodeEnabledChanged{UUID::random(), false});
    push(E::ParticleSpawn{wire, E::ParticleKind::noteOn});
    push(E::TopologyChanged{});
    tick();
    // Eight events in one tick make one callback.
    EXPECT_EQ(activity, 1);
    // The batch names four different nodes, and the three events for the stranger share one entry.
    EXPECT_EQ(canvas->runtime().nodeStates.size(), 2u);
    EXPECT_EQ(stateOf(stranger).liveDisplayState.at("isRunning"), 1);
    EXPECT_EQ(stateOf(stranger).liveValues.at("value"), 3);
    // The stranger is no message list, so its value is kept as a live value and not as a message.
    EXPECT_TRUE(stateOf(stranger).capturedMessages.empty());
    EXPECT_FALSE(known->isEnabled());
    EXPECT_EQ(canvas->runtime().pendingParticles,
              (std::vector<CanvasRuntimeStore::PendingParticle>{{wire, E::ParticleKind::noteOn}}));
    EXPECT_EQ(canvas->runtime().dirtyVisualNodeIDs.size(), 2u);
}

TEST_F(DisplayDrain, CopiesMergeHistoryAndValueMessagesByTimeStampStably) {
    auto processor = addMessageList();
    canvas->attach(engine);
    push(E::CCValue{list, "value", 1, "LFO"});
    tick();
    // The value message's own stamp is the reference; the captures below are placed after, before
    // and exactly on it, out of time order.
    const clock::HostTime t = stateOf(list).capturedMessages.at(0).message->timeStamp();
    capture(*processor, {0xB0, 1, 2}, t + 5);
    capture(*processor, {0x90, 60, 100}, t - 5);
    capture(*processor, {0xF8}, t);
    push(E::MessageListUpdated{list});
    tick();
    const auto& captured = stateOf(list).capturedMessages;
    ASSERT_EQ(captured.size(), 4u);
    EXPECT_EQ(captured[0].message->statusByte(), 0x90);
    EXPECT_EQ(captured[1].message->statusByte(), 0xF8);  // the history entry first at equal stamps
    EXPECT_NE(dynamic_cast<const ValueUpdateMessage*>(captured[2].message.get()), nullptr);
    EXPECT_EQ(captured[3].message->statusByte(), 0xB0);
    EXPECT_EQ(captured[0].message->originatingEndpointName(), std::optional<std::string_view>("Keys"));
    // Three history entries and one value message.
    EXPECT_EQ(stateOf(list).totalCapturedCount, 4);

    // A later copy keeps the value message.
    capture(*processor, {0xFC}, t + 10);
    push(E::MessageListUpdated{list});
    // A whole second, so that the minimum interval between copies cannot hold this one back.
    time.advance(1.0);
    EXPECT_EQ(stateOf(list).capturedMessages.size(), 5u);
    EXPECT_EQ(stateOf(list).totalCapturedCount, 5);
}

// Each copy makes messages only for what the engine captured since the last
// one: entries still held keep their message objects, entries the ring
// dropped go, and a clear made on the engine side starts the copy afresh even
// when more arrive after it than the copy had seen.
TEST_F(DisplayDrain, CopiesKeepTheMessagesOfEntriesStillHeld) {
    // A ring of three entries, small enough for a few captures to push old ones out.
    auto processor = addMessageList(3);
    canvas->attach(engine);
    // Captures one note per key with rising time stamps, lets the canvas copy once and returns
    // each entry's message address and key. The addresses show whether an entry kept its object or
    // was made again.
    auto copyAfter = [&](std::vector<std::uint8_t> keys, clock::HostTime t) {
        for (auto key : keys) capture(*processor, {0x90, key, 100}, t++);
        push(E::MessageListUpdated{list});
        time.advance(1.0);
        std::vector<std::pair<const Message*, int>> out;
        for (const auto& entry : stateOf(list).capturedMessages)
            out.emplace_back(entry.id(), static_cast<const VoiceMessage&>(*entry.message).dataBytes()[0]);
        return out;
    };
    const auto first = copyAfter({60, 61}, 100);
    ASSERT_EQ(first.size(), 2u);
    const auto second = copyAfter({62, 63}, 200);  // the ring of 3 drops 60
    ASSERT_EQ(second.size(), 3u);
    // The ring now holds 61, 62 and 63. Key 61 was in the first copy too, so it must be the same
    // object.
    EXPECT_EQ(second[0], first[1]);
    EXPECT_EQ(second[1].second, 62);
    EXPECT_EQ(second[2].second, 63);
    // Four were captured in all, though only three are held.
    EXPECT_EQ(stateOf(list).totalCapturedCount, 4);
    // Four new keys pass through a ring of three, so 64 is gone before the copy and 65 comes
    // first. None of the earlier messages remain.
    EXPECT_EQ(copyAfter({64, 65, 66, 67}, 300).front().second, 65);  // more than the ring holds

    processor->clearHistory();
    const auto afterClear = copyAfter({70, 71, 72, 73, 74, 75, 76}, 400);
    ASSERT_EQ(afterClear.size(), 3u);
    EXPECT_EQ(afterClear[0].second, 74);
    // The total starts again after the clear: 7, not the earlier 8 plus 7.
    EXPECT_EQ(stateOf(list).totalCapturedCount, 7);
    processor->clearHistory();
    const auto one = copyAfter({80}, 500);
    // Entries from before the second clear must not linger beside the new one.
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].second, 80);
}

TEST_F(DisplayDrain, AListKeepsOnlyItsNewestValueMessagesUpToMaxCapture) {
    auto processor = addMessageList(5);
    canvas->attach(engine);
    // Twelve values against a limit of five: 0 to 6 are dropped and 7 to 11 remain.
    for (int i = 0; i < 12; ++i) push(E::CCValue{list, "value", double(i), std::nullopt});
    tick();
    auto values = [&] {
        std::vector<double> out;
        for (const auto& e : stateOf(list).capturedMessages)
            if (auto* v = dynamic_cast<const ValueUpdateMessage*>(e.message.get())) out.push_back(v->value());
        return out;
    };
    EXPECT_EQ(values(), (std::vector<double>{7, 8, 9, 10, 11}));
    EXPECT_EQ(stateOf(list).totalCapturedCount, 12);  // dropped ones still count

    capture(*processor, {0x90, 60, 100}, time.clock().hostTime() + 1);
    capture(*processor, {0x80, 60, 0}, time.clock().hostTime() + 2);
    push(E::MessageListUpdated{list});
    tick();
    // The limit applies to value messages separately from the engine's history: five values and
    // two captured notes make seven.
    EXPECT_EQ(stateOf(list).capturedMessages.size(), 7u);
    EXPECT_EQ(values().size(), 5u);
    EXPECT_EQ(stateOf(list).totalCapturedCount, 14);
}

TEST_F(DisplayDrain, PendingParticlesKeepTheNewest256) {
    canvas->attach(engine);
    std::vector<UUID> wires;
    for (int i = 0; i < 300; ++i) {
        wires.push_back(UUID::random());
        push(E::ParticleSpawn{wires.back(), E::ParticleKind::cc});
    }
    tick();
    const auto& particles = canvas->runtime().pendingParticles;
    ASSERT_EQ(particles.size(), CanvasRuntimeStore::kMaxPendingParticles);
    // 300 - 256 = 44, so the first 44 particles were dropped and the order of the rest is kept.
    EXPECT_EQ(particles.front().connectionID, wires[300 - 256]);
    EXPECT_EQ(particles.back().connectionID, wires.back());
}

TEST_F(DisplayDrain, DetachEmptiesAllRuntimeStateAndReattachingStartsEmpty) {
    auto processor = addMessageList();
    capture(*processor, {0x90, 60, 100}, 5000);
    canvas->attach(engine);
    push(E::CCValue{list, "value", 9, std::nullopt});
    push(E::MessageListUpdated{list});
    tick();
    ASSERT_FALSE(stateOf(list).capturedMessages.empty());
    ASSERT_FALSE(canvas->messageListVersions().empty());

    // The same engine again keeps what was copied.
    canvas->attach(engine);
    EXPECT_FALSE(canvas->messageListVersions().empty());
    EXPECT_FALSE(stateOf(list).capturedMessages.empty());

    canvas->detach();
    EXPECT_FALSE(canvas->engine());
    EXPECT_FALSE(canvas->displayDrainIsRunning());
    // Compared with a newly made store, so a field left over anywhere in it would show.
    EXPECT_EQ(canvas->runtime(), CanvasRuntimeStore{});
    EXPECT_TRUE(canvas->messageListVersions().empty());
    // Detaching also drops the list callback, so an owner that attaches again must set it again.
    EXPECT_FALSE(canvas->hasOnMessageListDataUpdated());

    canvas->attach(engine);
    time.advance(1.0);
    // The processor still has its history, but attaching alone copies nothing.
    EXPECT_TRUE(canvas->runtime().nodeStates.empty());  // until the engine reports again
}

TEST_F(DisplayDrain, AnotherEngineForgetsVersionsButKeepsTheRuntimeStore) {
    auto processor = addMessageList();
    capture(*processor, {0x90, 60, 100}, 5000);
    canvas->attach(engine);
    push(E::MessageListUpdated{list});
    tick();
    ASSERT_FALSE(canvas->messageListVersions().empty());
    auto other = testing::idleEngine();
    canvas->attach(other);
    // A version describes one engine's history. Kept for another engine, it could make a list that
    // was never copied look unchanged.
    EXPECT_TRUE(canvas->messageListVersions().empty());
    EXPECT_EQ(canvas->lastMessageListSnapshotTime(), 0.0);
    // What was already copied stays visible after the switch; only detach empties it.
    EXPECT_FALSE(stateOf(list).capturedMessages.empty());
}

TEST_F(DisplayDrain, AReleasedCanvasLeavesNoTimerBehind) {
    // The fixture's own canvas is not attached here, so a deadline seen later belongs to the
    // canvas made below.
    ASSERT_FALSE(time.loop().nextDeadline());
    auto released = CanvasState::create();
    released->attach(engine);
    EXPECT_TRUE(time.loop().nextDeadline());
    // Drops the last reference without a detach. If the timer kept the canvas alive, the deadline
    // would remain.
    released.reset();
    EXPECT_FALSE(time.loop().nextDeadline());
    push(E::TopologyChanged{});
    time.advance(1.0);
    EXPECT_EQ(engine->displayBuffer()->drain().size(), 1u);  // nobody drained it
}

}  // namespace
}  // namespace qv
