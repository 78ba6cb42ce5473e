/*
 * Tests the launch set-up by building a real QuorvaneApp on fakes and reading back what they
 * recorded. The fixture supplies defaults in a temporary directory, a virtual clock, an updater
 * that logs its calls and two analytics clients that write to one journal. Each test takes these
 * services, changes them if it needs to, and constructs the app, which runs the whole set-up
 * before the first check.
 */
#include "Quorvane/app/main/QuorvaneApp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Quorvane/app/UpdateController.h"
#include "Quorvane/midi/DiagnosticLog.h"
#include "Quorvane/midi/testing/RecordingAnalyticsClient.h"
#include "platform/defaults/Defaults.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv::app {
namespace {

using testing::AnalyticsCall;

// Turns each call into a line of text, so one comparison checks the order, the arguments and that
// nothing extra was called. Seconds are cut to whole numbers: 900.0 is recorded as "interval 900".
struct RecordingUpdater final : UpdateController {
    std::vector<std::string> calls;
    void startUpdater() override { calls.push_back("start"); }
    void setAutomaticCheckInterval(double s) override { calls.push_back("interval " + std::to_string(int(s))); }
    void checkForUpdatesInBackground() override { calls.push_back("background check"); }
    void checkForUpdates() override { calls.push_back("user check"); }
    void removeSkippedVersion() override { calls.push_back("remove skipped"); }
};

class QuorvaneAppTest : public ::testing::Test {
protected:
    QuorvaneAppTest() {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char templ[] = "/tmp/qv-app-XXXXXX";
        dir = ::mkdtemp(templ);
        defaults = std::make_shared<Defaults>(dir, "standard.json");
    }
    ~QuorvaneAppTest() override {
        // The current clients are global and outlast the app under test; without this, events of a
        // later test could still reach this fixture's recorders.
        setUsageAnalyticsClients(nullptr, nullptr);
        std::filesystem::remove_all(dir);
    }
    // The callbacks capture the fixture, which outlives any app made in a test body. Every call
    // hands out the same fakes, so two apps in one test share their defaults and their journal.
    QuorvaneApp::Services services() {
        QuorvaneApp::Services s;
        s.defaults = defaults;
        s.scheduler = &scheduler;
        s.diagnosticLog = &diag;
        s.arguments = {"quorvane"};
        s.runningVersion = "1.4";
        s.updater = updater;
        s.makeClientB = [this](const AnalyticsSettings&) { return b; };
        s.makeClientA = [this](const AnalyticsSettings&) { return a; };
        s.presenter = {[this] { ++welcomes; }, [this] { ++whatsNews; }};
        return s;
    }

    std::string dir;
    std::shared_ptr<Defaults> defaults;
    ui::VirtualScheduler scheduler;
    DiagnosticLog diag{std::nullopt};
    std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
    // Shared by both clients, because two separate records could not show that B's calls come
    // before A's.
    std::shared_ptr<testing::AnalyticsJournal> journal = std::make_shared<testing::AnalyticsJournal>();
    std::shared_ptr<testing::RecordingAnalyticsClient> b =
        std::make_shared<testing::RecordingAnalyticsClient>("B", journal);
    std::shared_ptr<testing::RecordingAnalyticsClient> a =
        std::make_shared<testing::RecordingAnalyticsClient>("A", journal);
    int welcomes = 0, whatsNews = 0;
};

TEST_F(QuorvaneAppTest, TheSetUpRunsInOrderAndAppLaunchedReachesBThenA) {
    (void)defaults->setString(UpdateController::kSkippedVersionKey, "1.3.9");
    QuorvaneApp app(services());
    // The removal has to stand before the background check, or that check would run with the skip
    // still in place.
    EXPECT_EQ(updater->calls,
              (std::vector<std::string>{"start", "remove skipped", "interval 900", "background check"}));
    EXPECT_EQ(defaults->boolean("autoConnectDevices"), true);
    EXPECT_EQ(defaults->string("defaultAppMode"), "activity");
    EXPECT_EQ(defaults->integer("modularMonitorRefreshPreset"), 0);

    const std::string id = defaults->string("globalDeviceID").value_or("");
    // Stops the test here if the ID is missing, since value_or then gives an empty string and the
    // journal comparison below would only confuse.
    ASSERT_EQ(id.size(), 32u);
    const UsageProperties super{{"app", "Quorvane"}, {"version", "1.4"}};
    // The whole list must match: each client is configured, identified and given its properties
    // before the event reaches either of them.
    EXPECT_EQ(journal->calls(), (std::vector<AnalyticsCall>{
                                    {"B", "configure", "", {}},
                                    {"B", "identify", id, {}},
                                    {"B", "super", "", super},
                                    {"A", "configure", "", {}},
                                    {"A", "identify", id, {}},
                                    {"A", "super", "", super},
                                    {"B", "capture", "app_launched", {}},
                                    {"A", "capture", "app_launched", {}},
                                }));
    EXPECT_EQ(a->settings().flushInterval, 60);
    EXPECT_FALSE(a->settings().automaticEvents);
    EXPECT_FALSE(b->settings().automaticEvents);
    EXPECT_FALSE(b->settings().captureScreenViews);

    // A first launch: the welcome window half a second later.
    EXPECT_EQ(app.scheduledWindow(), LaunchWindow::welcome);
    // Moves the virtual clock by the full delay, so no real time passes.
    scheduler.advance(0.5);
    EXPECT_EQ(welcomes, 1);

    app.checkForUpdatesAction()();
    EXPECT_EQ(updater->calls.back(), "user check");
}

// The inner block ends the first app before the second starts on the same defaults. If no ID had
// been stored, first would be empty while the later read has no value, and the comparison would
// fail.
TEST_F(QuorvaneAppTest, TheDeviceIDIsStableAcrossLaunches) {
    std::string first;
    {
        QuorvaneApp app(services());
        first = defaults->string("globalDeviceID").value_or("");
    }
    QuorvaneApp again(services());
    EXPECT_EQ(defaults->string("globalDeviceID"), first);
}

TEST_F(QuorvaneAppTest, WithoutSettingsTheShippedClientsAreNotMadeAndTheDefaultUpdaterForgetsTheSkip) {
    auto s = services();
    s.makeClientA = nullptr;
    s.makeClientB = nullptr;
    // With no updater supplied, the app builds its own FeedUpdateController, so here the stored
    // key really has to disappear; the recording updater would only note the call.
    s.updater = nullptr;
    (void)defaults->setString(UpdateController::kSkippedVersionKey, "1.3.9");
    QuorvaneApp app(std::move(s));
    EXPECT_FALSE(defaults->contains(UpdateController::kSkippedVersionKey));
    // The recorders are still in the fixture but no maker hands them out, so nothing may reach the
    // journal.
    EXPECT_TRUE(journal->calls().empty());
    flushUsageAnalytics(1000);  // no client: returns at once
}

}  // namespace
}  // namespace qv::app
