/*
 * Tests the notification centre over a real D-Bus daemon started for each test, and once with no
 * bus at all. Centres deliver on their own threads by queueing on the fixture's run loop, so the
 * tests pump that loop until the expected items arrive. Absence is shown by order: a later signal
 * from the same sender is awaited, and then the list that must lack the earlier one is checked.
 */
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PrivateBus.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace qv::notify {
namespace {

using testing::PrivateBus;

constexpr const char* kClicked = "com.velmorra.quorvane.kestrulItemClicked";
constexpr const char* kOpenSettings = "com.velmorra.quorvane.openSettings";
constexpr const char* kSentinel = "com.velmorra.quorvane.test.sentinel";

// Filled while the test pumps the loop, on the test's own thread, so it needs no lock. The
// callback captures this, so the object must stay in place while deliveries can still run.
struct Received {
    std::vector<DistributedNotification> list;
    DistributedNotificationCenter::Callback record() {
        return [this](const DistributedNotification& n) { list.push_back(n); };
    }
};

// Pumps the loop until `done` or a generous deadline for cross-process delivery.
template <typename Pred>
bool pumpUntil(runtime::RunLoop& loop, Pred done) {
    // Ten seconds. The predicate is tested before the deadline, so a result that came in during
    // the last turn still counts.
    auto deadline = clock::hostTimeNow() + 10 * clock::kTicksPerSecond;
    while (!done()) {
        if (clock::hostTimeNow() > deadline) return false;
        loop.runOnce(0.05);
    }
    return true;
}

class DistributedNotificationCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    }
    // The centres are locals of the test bodies, so they disconnect before this member is
    // destroyed.
    PrivateBus bus;
    std::shared_ptr<runtime::RunLoop> loop = runtime::RunLoop::create();
};

TEST_F(DistributedNotificationCenterTest, AnotherConnectionHearsObservedNamesWithTheirObjects) {
    DistributedNotificationCenter helper(bus.address());
    DistributedNotificationCenter app(bus.address());
    ASSERT_TRUE(helper.isConnected());
    ASSERT_TRUE(app.isConnected());

    Received atApp, atHelper, sentinel;
    app.addObserver(kClicked, loop, atApp.record());
    app.addObserver(kOpenSettings, loop, atApp.record());
    app.addObserver(kSentinel, loop, sentinel.record());
    // The helper observes a name that it also posts, to show that a sender hears itself.
    helper.addObserver(kClicked, loop, atHelper.record());

    EXPECT_TRUE(helper.post(kClicked, "usb-1234:Launchpad").ok());
    EXPECT_TRUE(helper.post(kOpenSettings).ok());
    EXPECT_TRUE(helper.post("com.velmorra.quorvane.unobserved", "x").ok());
    EXPECT_TRUE(helper.post(kOpenSettings, "").ok());  // empty object reads as none
    // One sender's signals arrive in order: once the sentinel is in, anything
    // posted before it would have been.
    EXPECT_TRUE(helper.post(kSentinel).ok());
    // The two centres read the bus on separate threads, so the sentinel at the app says nothing
    // about the helper's own copy; wait for both.
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !sentinel.list.empty() && !atHelper.list.empty(); }));

    // The unobserved name is missing, and both openSettings posts arrive without an object.
    EXPECT_EQ(atApp.list, (std::vector<DistributedNotification>{
                              {kClicked, "usb-1234:Launchpad"}, {kOpenSettings, std::nullopt}, {kOpenSettings, std::nullopt}}));
    EXPECT_EQ(atHelper.list, (std::vector<DistributedNotification>{{kClicked, "usb-1234:Launchpad"}}))
        << "a centre hears its own posts";
}

TEST_F(DistributedNotificationCenterTest, RemovedObserversAndMalformedSignalsAreNotDelivered) {
    DistributedNotificationCenter poster(bus.address());
    DistributedNotificationCenter listener(bus.address());
    Received removed, kept, sentinel;
    auto token = listener.addObserver(kClicked, loop, removed.record());
    listener.addObserver(kOpenSettings, loop, kept.record());
    listener.addObserver(kSentinel, loop, sentinel.record());
    listener.removeObserver(token);
    listener.removeObserver(token);  // twice is harmless

    // A foreign client sends signals of our shape but the wrong arguments.
    sd_bus* raw = nullptr;
    // Uses sd-bus directly because post cannot produce these shapes. The connection has our uid
    // but another unique name, so its signals pass the sender check and reach the observers unless
    // their content is refused.
    ASSERT_GE(sd_bus_new(&raw), 0);
    ASSERT_GE(sd_bus_set_address(raw, bus.address().c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(raw, 1), 0);
    ASSERT_GE(sd_bus_start(raw), 0);
    const char* iface = "com.velmorra.quorvane.Notify";
    const char* path = "/com/velmorra/quorvane/Notify";
    // The first two fail to read as two strings, and the third has an empty name. The second
    // carries the name that kept observes, so a lenient reader would show up there.
    EXPECT_GE(sd_bus_emit_signal(raw, path, iface, "Post", "i", 42), 0);
    EXPECT_GE(sd_bus_emit_signal(raw, path, iface, "Post", "s", kOpenSettings), 0);
    EXPECT_GE(sd_bus_emit_signal(raw, path, iface, "Post", "ss", "", "x"), 0);
    // Well formed and sent last on the same connection, so its arrival proves that the three
    // before it were handled.
    EXPECT_GE(sd_bus_emit_signal(raw, path, iface, "Post", "ss", kSentinel, ""), 0);
    sd_bus_flush(raw);
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !sentinel.list.empty(); }));
    sd_bus_flush_close_unref(raw);
    EXPECT_TRUE(kept.list.empty()) << "malformed signals are dropped";

    // Posted ahead of openSettings by the same centre: once kept has its item, a delivery to the
    // removed observer would have been queued already.
    EXPECT_TRUE(poster.post(kClicked, "dev").ok());
    EXPECT_TRUE(poster.post(kOpenSettings).ok());
    ASSERT_TRUE(pumpUntil(*loop, [&] { return !kept.list.empty(); }));
    EXPECT_TRUE(removed.list.empty());
}

// Needs no fixture: nothing listens at the address, so the constructor fails to connect and starts
// no thread.
TEST(DistributedNotificationCenterNoBus, PostsAreALoggedNoOpAndBadNamesAreErrors) {
    ::testing::internal::CaptureStderr();
    DistributedNotificationCenter center(std::string("unix:path=/nonexistent/qv-no-bus"));
    EXPECT_FALSE(center.isConnected());
    auto loop = runtime::RunLoop::create();
    center.addObserver(kClicked, loop, [](const DistributedNotification&) { FAIL(); });
    EXPECT_TRUE(center.post("com.velmorra.quorvane.kestrulSettingsChanged").ok());
    EXPECT_TRUE(center.post(kClicked, "key").ok());
    std::string log = ::testing::internal::GetCapturedStderr();
    // Two posts were dropped above, so a second match would mean that the log-once flag failed.
    std::size_t first = log.find("distributed notifications are off");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("distributed notifications are off", first + 1), std::string::npos) << "logged once";
    EXPECT_FALSE(loop->performDue());

    // Text is checked before the connection, so these fail even though no bus would have carried
    // them.
    EXPECT_FALSE(center.post("").ok());
    // 0xFF fits none of the lead byte patterns.
    EXPECT_FALSE(center.post("bad\xff name").ok());
    // The explicit length keeps the NUL inside the string; a plain literal would end at "a" and be
    // accepted.
    EXPECT_FALSE(center.post(kClicked, std::string("a\0b", 3)).ok());
    EXPECT_FALSE(center.post(kClicked, "\xed\xa0\x80").ok()) << "surrogates are not UTF-8";
    // Accepted multi-byte text: E2 86 92 decodes to 2, then 0x86, then 0x2192, which is above the
    // three-byte minimum of 0x800.
    EXPECT_TRUE(center.post(kClicked, "Gerät \xe2\x86\x92").ok());
}

}  // namespace
}  // namespace qv::notify
