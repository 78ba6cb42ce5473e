/*
 * Checks how the free functions spread events, user properties and flushes over the installed
 * clients and the sink. Two recording clients write into one journal, so the order of calls across
 * both can be compared as a single list. Flush tests hold completions back to tell a waiting call
 * from one that has returned.
 */
#include "Quorvane/midi/UsageAnalytics.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Quorvane/midi/testing/RecordingAnalyticsClient.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"

namespace qv {
namespace {

using testing::AnalyticsCall;
using testing::AnalyticsJournal;
using testing::RecordingAnalyticsClient;

class UsageAnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override { setUsageAnalyticsClients(b, a); }
    // The slots are process-wide, so they are emptied here; otherwise the tests without clients
    // would still reach these.
    void TearDown() override { setUsageAnalyticsClients(nullptr, nullptr); }

    // Declared before b and a, because members are initialised in this order and both take the
    // journal.
    std::shared_ptr<AnalyticsJournal> journal = std::make_shared<AnalyticsJournal>();
    std::shared_ptr<RecordingAnalyticsClient> b = std::make_shared<RecordingAnalyticsClient>("B", journal);
    std::shared_ptr<RecordingAnalyticsClient> a = std::make_shared<RecordingAnalyticsClient>("A", journal);
};

TEST_F(UsageAnalyticsTest, AnEventGoesToBThenAThenTheSinkWithTheSameProperties) {
    testing::ScopedRecordingAnalytics sink;
    const UsageProperties properties{{"text", "x"}, {"count", 3}, {"ratio", 0.5}, {"on", true}};
    trackUsageEvent("thing_done", properties);
    EXPECT_EQ(journal->calls(), (std::vector<AnalyticsCall>{{"B", "capture", "thing_done", properties},
                                                            {"A", "capture", "thing_done", properties}}));
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].properties, properties);
    // Each value keeps its kind: 3 is an integer, not the text "3" or a Boolean.
    EXPECT_EQ(properties.at("count").storage().index(), 1u);
    // Index 3 is bool, the fourth alternative of UsageValue::Storage.
    EXPECT_EQ(properties.at("on").storage().index(), 3u);
    EXPECT_EQ(*properties.at("text").text(), "x");
}

TEST_F(UsageAnalyticsTest, UserPropertiesReidentifyBUnderItsOwnIdentityAndSetThemOnA) {
    b->identify("abc", {});
    setUsageUserProperties({{"tabs", 2}});
    const auto calls = journal->calls();
    // Entry 0 is the identify call above; the update adds one call for B and one for A.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], (AnalyticsCall{"B", "identify", "abc", {{"tabs", 2}}}));
    EXPECT_EQ(calls[2], (AnalyticsCall{"A", "user", "", {{"tabs", 2}}}));
}

TEST_F(UsageAnalyticsTest, FlushWaitsForAOnlyAndAtMostTheTimeout) {
    b->holdFlushes();  // B never completes: the flush does not wait for it
    flushUsageAnalytics(30);
    // One flush call per client. Returning with B still held shows that only A is waited for.
    EXPECT_EQ(journal->calls().size(), 2u);

    a->holdFlushes();
    std::atomic<bool> returned{false};
    // Runs on its own thread because the call blocks until A's held flush is completed below.
    std::thread flusher([&] {
        flushUsageAnalytics(30);
        returned = true;
    });
    while (!a->hasHeldFlush()) std::this_thread::yield();
    // A's flush is known to be held at this point, so the flusher cannot have returned unless 30
    // seconds have passed.
    EXPECT_FALSE(returned.load());
    a->completeHeldFlush();
    flusher.join();
    EXPECT_TRUE(returned.load());

    // A never completes: the wait ends at the timeout, and the late
    // completion finds nobody waiting.
    const auto start = std::chrono::steady_clock::now();
    flushUsageAnalytics(0.05);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    a->completeHeldFlush();
}

TEST(UsageAnalytics, WithoutClientsNothingHappensAndFlushReturnsAtOnce) {
    trackUsageEvent("nobody_listens", {{"k", "v"}});
    setUsageUserProperties({});
    // With no client A the function returns before the wait, so the 1000 seconds are not spent.
    flushUsageAnalytics(1000);
}

TEST(NullAnalyticsClient, SendsNothingButKeepsItsIdentityAndCompletesFlushes) {
    NullAnalyticsClient client;
    client.identify("0123", {});
    EXPECT_EQ(client.distinctID(), "0123");
    bool done = false;
    // Capturing a local by reference works because this client runs the completion before flush
    // returns.
    client.flush([&] { done = true; });
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace qv
