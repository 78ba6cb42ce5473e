/*
 * Drives the version gate against a local HTTP server, with its own defaults, marker file and
 * clock. A gate first settles its launch state inside check(), from the marker file and the cached
 * verdict; a reply changes that state later, when the main loop runs the posted work. Most tests
 * therefore prepare the server address and stored state, create a gate, call check(), look at the
 * launch state, call finishReply() and look again. The last two tests need no server: they cover
 * URL building and observer calls.
 */
#include "Quorvane/app/VersionGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "Quorvane/app/testing/BackendClientTest.h"
#include "platform/base/testing/Eventually.h"
#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/paths/Paths.h"
#include "platform/runtime/RunLoop.h"

namespace qv::app {
namespace {

// An HTTP server on 127.0.0.1 that answers every request with one canned
// reply and keeps the request lines it saw.
class GateServer {
public:
    GateServer(int status, std::string body) : server_({{status, std::move(body)}}) {}
    std::string base() const { return server_.baseURL(); }
    std::vector<std::string> requestLines() {
        std::vector<std::string> lines;
        for (const auto& r : server_.requests()) lines.push_back(r.requestLine());
        return lines;
    }

private:
    http::testing::LocalHttpServer server_;
};

// A fixed base for the clock, so ages can be written as offsets: kNow - 3600 is an entry one hour
// old.
constexpr double kNow = 1'800'000'000.0;

// Gates made in one test share the same defaults, marker directory, client and loop, so a later
// gate starts from what an earlier one stored, much like a second launch.
class VersionGateTest : public testing::BackendClientTest {
protected:
    VersionGateTest() : BackendClientTest("vgate") {}

    // The default version matches the one most tests put in the marker and the cache. The
    // callbacks capture the fixture, so a gate must not call them after the fixture is gone.
    std::shared_ptr<VersionGate> makeGate(std::string version = "2.1.0") {
        VersionGate::Services s;
        s.defaults = defaults_;
        s.now = [this] { return now_.load(); };
        s.runningVersion = std::move(version);
        s.markerDirectory = (dir_ / "cache").string();
        s.mainLoop = loop_;
        s.client = client_;
        s.didHandleReply = [this] { ++handled_; };
        return VersionGate::create(std::move(s));
    }
    std::string markerPath() const { return (dir_ / "cache" / ".qvsc").string(); }
    // A file that cannot be read counts as no marker. The bytes are returned unchanged, so a stray
    // line end would show up in a comparison.
    std::optional<std::string> marker() const {
        auto bytes = paths::readFile(markerPath());
        if (!bytes.ok()) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }
    // Creates the directory first, since a test may write a marker before any gate has run. A
    // failed ASSERT leaves this helper only, not the calling test.
    void writeMarker(const std::string& text) {
        std::filesystem::create_directories(dir_ / "cache");
        ASSERT_TRUE(paths::writeFileAtomically(markerPath(), text).ok());
    }
    // Stores a verdict as if an earlier launch had received it. Without a message argument the
    // message key keeps whatever it held before.
    void cache(const std::string& version, bool blocked, double date, std::optional<std::string> message = {}) {
        (void)defaults_->setString(VersionGate::kVersionKey, version);
        (void)defaults_->setBoolean(VersionGate::kBlockedKey, blocked);
        (void)defaults_->setDouble(VersionGate::kDateKey, date);
        if (message) (void)defaults_->setString(VersionGate::kMessageKey, *message);
    }
    // Waits until the reply has been handled, then applies what it posted.
    void finishReply(int count = 1) {
        // The count is the total since handled_ was last zero, not the number of further replies.
        // A test that waits for a second gate must reset it first, or the wait ends at once on the
        // old count.
        ASSERT_TRUE(test_support::eventually([&] { return handled_.load() >= count; }));
        loop_->performDue();
    }

    // Both are atomic because the gate reaches them through callbacks, which may run on another
    // thread than the test that waits on them.
    std::atomic<double> now_{kNow};
    std::atomic<int> handled_{0};
};

TEST_F(VersionGateTest, FirstLaunchStaysAllowedUntilABlockingReplyArrives) {
    // The unknown "extra" field must not make the reply unusable.
    GateServer server(200, R"({"allowed": false, "message": "Please update", "extra": 1})");
    (void)defaults_->setString(VersionGate::kBackendBaseURLKey, server.base());
    auto gate = makeGate();
    std::vector<bool> seen;
    auto sub = gate->observeIsBlocked([&](bool b) { seen.push_back(b); });
    gate->check();
    EXPECT_FALSE(gate->isBlocked());
    finishReply();
    EXPECT_TRUE(gate->isBlocked());
    EXPECT_EQ(gate->blockMessage(), "Please update");
    // Exactly one entry: subscribing does not report the current false, and the change to blocked
    // is reported once.
    EXPECT_EQ(seen, std::vector<bool>{true});
    EXPECT_EQ(marker(), "2.1.0");  // the version, no line end
    EXPECT_EQ(defaults_->string(VersionGate::kVersionKey), "2.1.0");
    EXPECT_EQ(defaults_->boolean(VersionGate::kBlockedKey), true);
    // The stored date comes from the injected clock, so it can be compared exactly.
    EXPECT_EQ(defaults_->doubleValue(VersionGate::kDateKey), kNow);
    EXPECT_EQ(defaults_->string(VersionGate::kMessageKey), "Please update");
    EXPECT_EQ(server.requestLines(),
              std::vector<std::string>{"GET /api/quorvane/version-check?version=2.1.0 HTTP/1.1"});
}

TEST_F(VersionGateTest, FreshAllowedCacheSendsNothingAndDeletesAStaleMarker) {
    GateServer server(200, R"({"allowed": true})");
    (void)defaults_->setString(VersionGate::kBackendBaseURLKey, server.base());
    writeMarker("2.1.0");
    // The entry is 3600 seconds old, well within a day, and it allows the build. It therefore wins
    // over the marker that names this same version, and the marker is removed.
    cache("2.1.0", false, kNow - 3600);
    auto gate = makeGate();
    gate->check();
    EXPECT_FALSE(gate->isBlocked());
    EXPECT_EQ(marker(), std::nullopt);
    // A second gate on the same client asks; only its request reaches the server.
    (void)defaults_->remove(VersionGate::kDateKey);
    auto other = makeGate();
    other->check();
    finishReply();
    // One request in total, which must be the second gate's: without a date its cache no longer
    // counts as fresh. The first gate therefore sent nothing.
    EXPECT_EQ(server.requestLines().size(), 1u);
}

TEST_F(VersionGateTest, FreshBlockedCacheBlocksAtOnceStillAsksAndAnAllowingReplyLiftsIt) {
    GateServer server(200, R"({"allowed": true})");
    (void)defaults_->setString(VersionGate::kBackendBaseURLKey, server.base());
    // A fresh blocking entry differs from a fresh allowing one: it takes effect at once but does
    // not suppress the request, so a lifted block is noticed before the entry goes stale.
    cache("2.1.0", true, kNow - 10, "Old build");
    auto gate = makeGate();
    gate->check();  // the marker was gone: the cache alone blocks
    EXPECT_TRUE(gate->isBlocked());
    EXPECT_EQ(gate->blockMessage(), "Old build");
    // Blocking from the cache also writes the missing marker again.
    EXPECT_EQ(marker(), "2.1.0");
    finishReply();
    EXPECT_FALSE(gate->isBlocked());
    EXPECT_EQ(gate->blockMessage(), "");
    EXPECT_EQ(marker(), std::nullopt);
    EXPECT_EQ(defaults_->boolean(VersionGate::kBlockedKey), false);
}

TEST_F(VersionGateTest, AStatus500ReplyIsObeyed) {
    // The body decides and the status code is not consulted, so this reply lifts the block that
    // the marker set at launch.
    GateServer server(500, R"({"allowed": true})");
    (void)defaults_->setString(VersionGate::kBackendBaseURLKey, server.base());
    writeMarker("2.1.0");
    auto gate = makeGate();
    gate->check();
    EXPECT_TRUE(gate->isBlocked());
    finishReply();
    EXPECT_FALSE(gate->isBlocked());
}

TEST_F(VersionGateTest, UnusableRepliesChangeNothing) {
    struct Case {
        const char* name;
        std::string body;
    };
    // A usable reply is a JSON object whose "allowed" is a real boolean. The string "false" does
    // not count as one.
    const Case cases[] = {
        {"allowed as a string", R"({"allowed": "false"})"},
        {"no allowed", R"({"message": "x"})"},
        {"not an object", R"([false])"},
        {"empty body", ""},
        {"not JSON", "<html>down</html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GateServer server(200, c.body);
        (void)defaults_->setString(VersionGate::kBackendBaseURLKey, server.base());
        (void)defaults_->remove(VersionGate::kVersionKey);
        writeMarker("2.1.0");  // a blocked build stays blocked
        // Each round waits for its own reply, so the count has to start from zero again.
        handled_ = 0;
        auto gate = makeGate();
        gate->check();
        // An unusable reply is still counted as handled, so this wait ends even though nothing is
        // applied.
        finishReply();
        EXPECT_TRUE(gate->isBlocked());
        EXPECT_EQ(marker(), "2.1.0");
        // The version key was removed before the check, so its absence now shows that the reply
        // wrote no verdict to the cache.
        EXPECT_FALSE(defaults_->contains(VersionGate::kVersionKey));
    }
}

TEST_F(VersionGateTest, ARefusedConnectionKeepsTheLaunchState) {
    // The request fails to connect, and a failure is also counted as handled, which lets
    // finishReply() return.
    const int port = http::testing::LocalHttpServer::closedPort();
    (void)defaults_->setString(VersionGate::kBackendBaseURLKey, "http://127.0.0.1:" + std::to_string(port));
    // At 90000 seconds the entry is past the one-day limit of 86400, so the marker is what blocks
    // here. The stale entry still supplies the message.
    cache("2.1.0", true, kNow - 90000, "Stale");
    writeMarker("2.1.0");
    auto gate = makeGate();
    gate->check();
    finishReply();
    EXPECT_TRUE(gate->isBlocked());
    EXPECT_EQ(gate->blockMessage(), "Stale");
    // A failed request does not renew the date, so the entry stays stale.
    EXPECT_EQ(defaults_->doubleValue(VersionGate::kDateKey), kNow - 90000);
}

TEST_F(VersionGateTest, MessagesOfRepliesAreStoredButOnlyABlockShowsThem) {
    {
        // The number 42 is not a string, so the message is taken as empty while the block itself
        // still applies.
        GateServer server(200, R"({"allowed": false, "message": 42})");
        (void)defaults_->setString(VersionGate::kBackendBaseURLKey, server.base());
        auto gate = makeGate();
        gate->check();
        finishReply();
        EXPECT_TRUE(gate->isBlocked());
        EXPECT_EQ(gate->blockMessage(), "");  // the notice shows its default text
        EXPECT_EQ(defaults_->string(VersionGate::kMessageKey), "");
    }
    {
        GateServer server(200, R"({"allowed": true, "message": "All good"})");
        (void)defaults_->setString(VersionGate::kBackendBaseURLKey, server.base());
        (void)defaults_->remove(VersionGate::kDateKey);
        // The second half runs on the defaults and marker left by the first, so only the reply
        // counter is reset.
        handled_ = 0;
        auto gate = makeGate();
        gate->check();
        EXPECT_TRUE(gate->isBlocked());  // the marker of the block above
        finishReply();
        EXPECT_FALSE(gate->isBlocked());
        EXPECT_EQ(gate->blockMessage(), "");
        // The text of an allowing reply is cached, although blockMessage() stays empty while the
        // build is allowed.
        EXPECT_EQ(defaults_->string(VersionGate::kMessageKey), "All good");
    }
}

TEST_F(VersionGateTest, CacheFreshnessAtLaunch) {
    struct Case {
        const char* name;
        std::string version;
        std::optional<double> date;
        bool blocked;
    };
    // An entry is fresh while its age is below 86400 seconds: 86399 still blocks, 86400 does not.
    // A future date gives a negative age and so passes. The cached verdict is "blocked" in each
    // case, so the expected result shows only whether the entry was used.
    const Case cases[] = {
        {"a minute old", "2.1.0", kNow - 60, true},
        {"one second short of a day", "2.1.0", kNow - 86399, true},
        {"exactly a day old is stale", "2.1.0", kNow - 86400, false},
        {"a date in the future is fresh", "2.1.0", kNow + 86400 * 30, true},
        {"another version", "2.0.0", kNow - 60, false},
        {"no date", "2.1.0", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)defaults_->remove(VersionGate::kBackendBaseURLKey);  // no request
        (void)defaults_->setString(VersionGate::kVersionKey, c.version);
        (void)defaults_->setBoolean(VersionGate::kBlockedKey, true);
        // The no-date case stores text under the date key, which does not read as a number. It
        // also overwrites the number left by the case before.
        if (c.date) {
            (void)defaults_->setDouble(VersionGate::kDateKey, *c.date);
        } else {
            (void)defaults_->setString(VersionGate::kDateKey, "yesterday");
        }
        // A gate that blocks writes the marker, so one left by an earlier case would block this
        // one as well. With it removed, only the cache decides.
        std::filesystem::remove(markerPath());
        auto gate = makeGate();
        gate->check();
        EXPECT_EQ(gate->isBlocked(), c.blocked);
    }
}

TEST_F(VersionGateTest, TheMarkerBlocksWithoutDefaultsAndOnlyForItsVersion) {
    writeMarker("2.1.0");
    auto gate = makeGate();
    gate->check();
    EXPECT_TRUE(gate->isBlocked());
    EXPECT_EQ(gate->blockMessage(), "");

    // The marker still names 2.1.0, so a gate running 2.2.0 is not held by it.
    auto newer = makeGate("2.2.0");
    newer->check();
    EXPECT_FALSE(newer->isBlocked());

    // The content must equal the version byte for byte; one trailing line end is enough for the
    // marker not to match.
    writeMarker("2.1.0\n");
    auto again = makeGate();
    again->check();
    EXPECT_FALSE(again->isBlocked());
}

TEST_F(VersionGateTest, AnEmptyVersionIsSentEmpty) {
    GateServer server(200, R"({"allowed": true})");
    (void)defaults_->setString(VersionGate::kBackendBaseURLKey, server.base() + "/");
    auto gate = makeGate("");
    gate->check();
    finishReply();
    // The base address ended in a slash, yet the path has a single one. The version parameter is
    // kept with an empty value rather than dropped.
    EXPECT_EQ(server.requestLines(), std::vector<std::string>{"GET /api/quorvane/version-check?version= HTTP/1.1"});
    EXPECT_EQ(defaults_->string(VersionGate::kVersionKey), "");
}

TEST_F(VersionGateTest, AGoneGateIgnoresItsReply) {
    GateServer server(200, R"({"allowed": false})");
    (void)defaults_->setString(VersionGate::kBackendBaseURLKey, server.base());
    auto gate = makeGate();
    gate->check();
    // Drops the test's reference while the request may still be under way. The reply is still
    // counted as handled, but it must not write the marker a blocking reply would otherwise leave.
    gate.reset();
    finishReply();
    EXPECT_EQ(marker(), std::nullopt);
}

TEST(VersionGateURL, RequestURLs) {
    struct Case {
        std::string base;
        std::string version;
        std::optional<std::string> url;
    };
    // Any https host is accepted, while plain http is accepted only for loopback hosts. The host
    // is compared whole, so 127.0.0.1.example.org does not pass for 127.0.0.1. Another scheme, a
    // missing host, user info or a query in the base gives no URL. In the version, "é" becomes its
    // two UTF-8 bytes, %C3%A9, and "#" is escaped because it would start a fragment.
    const Case cases[] = {
        {"https://api.example.org", "1.4.2", "https://api.example.org/api/quorvane/version-check?version=1.4.2"},
        {"https://api.example.org:8443/", "1.4", "https://api.example.org:8443/api/quorvane/version-check?version=1.4"},
        {"http://127.0.0.1:9000", "1.0", "http://127.0.0.1:9000/api/quorvane/version-check?version=1.0"},
        {"http://localhost", "1.0", "http://localhost/api/quorvane/version-check?version=1.0"},
        {"http://[::1]:80", "1.0", "http://[::1]:80/api/quorvane/version-check?version=1.0"},
        // "+", "&" and "=" belong to the query set and pass as they are.
        {"https://h", "1.0+b&x=y é#", "https://h/api/quorvane/version-check?version=1.0+b&x=y%20%C3%A9%23"},
        {"http://api.example.org", "1.0", std::nullopt},
        {"http://127.0.0.1.example.org", "1.0", std::nullopt},
        {"ftp://h", "1.0", std::nullopt},
        {"https://", "1.0", std::nullopt},
        {"https://user@h", "1.0", std::nullopt},
        {"https://h?x=1", "1.0", std::nullopt},
        {"", "1.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(VersionGate::requestURL(c.base, c.version), c.url);
    }
}

TEST(VersionGateObservers, TheUpdateActionAlwaysNotifiesTheFlagsOnlyOnChange) {
    VersionGate::Services s;
    // Clock, client and loop stay unset, which is enough because check() is never called on this
    // gate.
    s.defaults = std::make_shared<Defaults>(std::filesystem::temp_directory_path().string(), "vgate-unused.json");
    s.markerDirectory = std::filesystem::temp_directory_path().string() + "/vgate-unused";
    auto gate = VersionGate::create(std::move(s));
    int actions = 0;
    auto sub = gate->observeCheckForUpdatesAction([&] { ++actions; });
    gate->setCheckForUpdatesAction(nullptr);
    gate->setCheckForUpdatesAction(nullptr);
    // Both calls set the same null action, yet each one notifies, so observers must not take a
    // notification as proof of a change.
    EXPECT_EQ(actions, 2);
    EXPECT_FALSE(gate->checkForUpdatesAction());
}

}  // namespace
}  // namespace qv::app
