/*
 * Plays both sides of a learn on the test's own thread: it arms the shared coordinator, feeds raw
 * bytes as an engine would, then runs the main loop by hand so that posted candidates are
 * delivered. Nothing arrives until that drain, which lets the tests slip a cancel or a new start
 * in between feeding and delivery. The checks cover the delivered byte, the observable fields, the
 * state notifications and the usage events.
 */
#include "Quorvane/midi/MIDILearnCoordinator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The coordinator is a singleton, so each test must leave it idle with no task waiting in the main
// loop.
class MIDILearnCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Draining the main loop and touching the coordinator's fields are main-thread work, so
        // the tests have to run there.
        ASSERT_TRUE(runtime::RunLoop::isMainThread());
        stateChanges = ScopedObserver(
            NotificationCenter::defaultCenter(),
            NotificationCenter::defaultCenter().addObserver(std::string(kMIDILearnStateDidChange), nullptr,
                                                            [this](const Notification&) { ++stateNotifications; }));
    }
    void TearDown() override {
        // Cancel first, then drain: candidates still queued are then stale, and their completions,
        // which capture the finished test's variables, are not called.
        coordinator().cancelLearning();
        drainMain();
    }

    static MIDILearnCoordinator& coordinator() { return MIDILearnCoordinator::shared(); }
    static void feed(const Bytes& bytes) {
        MIDILearnCoordinator::observeMessage(bytes.data(), static_cast<int>(bytes.size()));
    }
    // Runs the tasks handed to the main thread; returns whether any ran.
    static bool drainMain() {
        // Loops until nothing is due, so tasks posted by the tasks themselves run too.
        bool ran = false;
        while (runtime::RunLoop::main()->performDue()) ran = true;
        return ran;
    }
    // The default id holds no UUID, which suits tests that do not look at the target node.
    void learn(LearnType type, std::string id = "port") {
        coordinator().startLearning(type, std::move(id), [this](std::uint8_t v) { delivered.push_back(v); });
    }

    testing::ScopedRecordingAnalytics analytics;
    ScopedObserver stateChanges;
    int stateNotifications = 0;
    // Bytes passed to completions started through learn, in order of delivery.
    std::vector<std::uint8_t> delivered;
};

TEST_F(MIDILearnCoordinatorTest, EachLearnTypeTakesItsMessageAndByte) {
    struct Case {
        LearnType type;
        Bytes message;
        std::optional<std::uint8_t> value;  // none: the learn keeps waiting
    };
    // Each row is one learn and one message. 0xB3, 74, 100 is a control change on channel 3: a
    // ccNumber learn takes 74 and a ccValue learn takes 100, which is why a message cut to two
    // bytes serves the first and not the second.
    const Case cases[] = {
        {LearnType::ccNumber, {0xB3, 74, 100}, 74},
        {LearnType::ccNumber, {0xB3, 74}, 74},  // cut to two bytes
        {LearnType::ccValue, {0xB3, 74, 100}, 100},
        {LearnType::ccValue, {0xB3, 74}, std::nullopt},
        {LearnType::ccNumber, {0x93, 60, 100}, std::nullopt},
        {LearnType::noteNumber, {0x90, 60, 0}, 60},  // velocity 0 still learns the note
        {LearnType::noteVelocity, {0x90, 60, 0}, 0},
        {LearnType::noteNumber, {0x80, 60, 64}, std::nullopt},  // note off never matches a note type
        {LearnType::noteVelocity, {0x90, 60}, std::nullopt},
        {LearnType::channel, {0x80, 60, 64}, 0},
        {LearnType::channel, {0xEF, 0, 64}, 15},  // channel 16 delivers 15
        {LearnType::channel, {0xC4}, 4},
        {LearnType::channel, {0xF8}, std::nullopt},  // clock
        {LearnType::channel, {0xF0, 0x7E, 0xF7}, std::nullopt},
        {LearnType::channel, {0xFE}, std::nullopt},        // active sensing
        {LearnType::channel, {0x45, 0x10}, std::nullopt},  // stray data byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << usageEventName(c.type) << " status " << int(c.message[0]));
        delivered.clear();
        learn(c.type);
        feed(c.message);
        // The completion runs in here, on this thread; the feed above has only queued the
        // candidate.
        drainMain();
        if (c.value) {
            EXPECT_EQ(delivered, Bytes{*c.value});
            EXPECT_FALSE(coordinator().isLearning().get()) << "a completed learn ends";
        } else {
            EXPECT_TRUE(delivered.empty());
            EXPECT_TRUE(coordinator().isLearning().get()) << "a mismatch keeps the learn waiting";
        }
        // Ends the learn of a row that matched nothing, so that the next row starts from idle.
        coordinator().cancelLearning();
    }
}

TEST_F(MIDILearnCoordinatorTest, StartAndCompletionSetStateNotifyAndSendUsageEvents) {
    const UUID node = UUID::random();
    // Node id, colon and port id: the form from which a target node can be read.
    learn(LearnType::noteVelocity, node.string() + ":rate");
    EXPECT_TRUE(coordinator().isLearning().get());
    EXPECT_EQ(coordinator().activeLearnType().get(), LearnType::noteVelocity);
    EXPECT_EQ(coordinator().activeLearnID().get(), node.string() + ":rate");
    EXPECT_EQ(MIDILearnCoordinator::learnTargetNodeID(), node);
    EXPECT_EQ(stateNotifications, 1);

    feed({0x91, 60, 99});
    // Both messages are queued under the same generation. Delivering the first ends the learn, so
    // the second finds no active generation and its 98 is dropped.
    feed({0x91, 61, 98});  // a second message completes nothing further
    drainMain();
    EXPECT_EQ(delivered, Bytes{99});
    EXPECT_FALSE(coordinator().isLearning().get());
    EXPECT_EQ(coordinator().activeLearnType().get(), std::nullopt);
    EXPECT_EQ(coordinator().activeLearnID().get(), std::nullopt);
    EXPECT_FALSE(coordinator().completion().get());
    EXPECT_EQ(MIDILearnCoordinator::learnTargetNodeID(), std::nullopt);
    // One for the start and one for the end; delivering a value posts nothing of its own.
    EXPECT_EQ(stateNotifications, 2);

    using testing::RecordedUsageEvent;
    EXPECT_EQ(analytics.events(),
              (std::vector<RecordedUsageEvent>{{"midi_learn_started", {{"learn_type", "note_velocity"}}},
                                               {"midi_learn_completed", {{"learn_type", "note_velocity"}}}}));
}

TEST_F(MIDILearnCoordinatorTest, CancelledOrSupersededLearnCallsNoCompletion) {
    // A cancel between feeding and delivery.
    learn(LearnType::ccNumber);
    // The candidate is already queued when the cancel comes, so only the check at delivery can
    // stop it.
    feed({0xB0, 7, 1});
    coordinator().cancelLearning();
    drainMain();
    EXPECT_TRUE(delivered.empty());

    // A second start with the same id: the first learn's message is stale,
    // and only the second completion is ever called.
    std::vector<int> calls;
    coordinator().startLearning(LearnType::ccNumber, "same", [&](std::uint8_t) { calls.push_back(1); });
    feed({0xB0, 7, 1});
    // The id and type are the same as before, so only the generation tells the two learns apart.
    coordinator().startLearning(LearnType::ccNumber, "same", [&](std::uint8_t) { calls.push_back(2); });
    drainMain();
    EXPECT_TRUE(calls.empty()) << "the first learn's message carries the old generation";
    // The second learn is still waiting, and this message carries its generation.
    feed({0xB0, 8, 1});
    drainMain();
    EXPECT_EQ(calls, std::vector<int>{2});

    // The coordinator itself sends no usage event for a cancel.
    for (const auto& e : analytics.events()) EXPECT_NE(e.name, "midi_learn_cancelled") << "sent by the controls";
}

TEST_F(MIDILearnCoordinatorTest, MessagesWhileIdleStartNoTask) {
    feed({0xB0, 7, 1});
    // An empty vector gives a count of 0 and possibly a null pointer; neither may be read.
    feed({});
    // Relies on the previous test having drained the loop: a leftover task would make this true.
    EXPECT_FALSE(drainMain());
    coordinator().cancelLearning();  // also fine while idle
    // Comes from the cancel alone, which announces itself even when there was nothing to end.
    EXPECT_EQ(stateNotifications, 1);
    EXPECT_FALSE(coordinator().isLearning().get());
}

TEST_F(MIDILearnCoordinatorTest, MessagesFedFromAnEngineThreadArriveOnTheMainThread) {
    std::optional<std::thread::id> deliveredOn;
    coordinator().startLearning(LearnType::ccValue, "x",
                                [&](std::uint8_t) { deliveredOn = std::this_thread::get_id(); });
    std::thread engine([] { feed({0xB5, 1, 42}); });
    // Joining first makes the check below certain: the feed has finished, and still nothing has
    // been delivered.
    engine.join();
    EXPECT_FALSE(deliveredOn) << "never inline on the feeding thread";
    drainMain();
    // The drain ran on this thread, so the completion did too.
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

TEST(MIDILearnTargetNodeID, ReadsTheUUIDBeforeTheFirstColon) {
    const UUID node = UUID::random();
    struct Case {
        std::string id;
        std::optional<UUID> target;
    };
    // A UUID with no port still gives a target. One extra character before the colon spoils it,
    // and a text made only of colons has no piece to parse.
    const Case cases[] = {
        {node.string() + ":rate", node},
        {node.string(), node},
        {"::" + node.string() + ":a:b", node},  // empty pieces are dropped
        {node.string() + "x:rate", std::nullopt},
        {"rate", std::nullopt},
        {"", std::nullopt},
        {":::", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(MIDILearnCoordinator::targetNodeID(c.id), c.target) << c.id;
}

// A target is optional: the learn runs all the same, and engines simply see no node for it.
TEST_F(MIDILearnCoordinatorTest, LearnWithoutANodeIDHasNoTarget) {
    learn(LearnType::ccNumber, "rate");
    EXPECT_TRUE(coordinator().isLearning().get());
    EXPECT_EQ(MIDILearnCoordinator::learnTargetNodeID(), std::nullopt);
}

TEST_F(MIDILearnCoordinatorTest, ObservableFieldsNotifyOnlyOnChangeButCompletionOnEveryWrite) {
    int learningWrites = 0, completionWrites = 0;
    auto a = coordinator().isLearning().subscribe([&](bool) { ++learningWrites; });
    auto b = coordinator().completion().subscribe([&](const auto&) { ++completionWrites; });
    learn(LearnType::ccNumber);
    learn(LearnType::ccNumber);  // same state, new completion
    coordinator().cancelLearning();
    coordinator().cancelLearning();
    // The first start turns the flag on and the first cancel turns it off. The second start and
    // second cancel write the value it already has, so they do not count.
    EXPECT_EQ(learningWrites, 2);
    // Both starts and both cancels write the completion, and each write notifies.
    EXPECT_EQ(completionWrites, 4);
}

}  // namespace
}  // namespace qv
