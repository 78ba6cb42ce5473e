/*
 * Exercises the update service at three levels: the delegate alone on a virtual clock, the feed
 * controller against a local HTTP server, and the Qt alert inside a running event loop. Fakes and
 * recorders keep what they are told in plain fields, and the tests read those back. In the feed
 * tests a reply takes effect only while the test drives the main loop, so expectations about a
 * reply have to follow finishChecks. Timed behaviour moves only when a test advances the
 * scheduler, so an interval of 900 s costs no real waiting.
 */
#include "Quorvane/app/UpdateController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <filesystem>

#include "Quorvane/app/testing/BackendClientTest.h"
#include "platform/base/testing/Eventually.h"
#include "platform/defaults/Defaults.h"
#include "platform/http/HttpClient.h"
#include "platform/http/testing/LocalHttpServer.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/core/Alerts.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv::app {
namespace {

// Starts as an ordinary alert (buttons shown, closable, visible), so a changed flag can only come
// from the delegate. `visible` is the exception: the test clears it to play an alert that has gone
// away.
struct FakeAlert final : UpdateAlert {
    bool buttonsHidden = false;
    bool closable = true;
    bool visible = true;
    int raises = 0;
    void hideSkipAndRemindButtons() override { buttonsHidden = true; }
    void setClosable(bool c) override { closable = c; }
    bool isVisible() const override { return visible; }
    void raise() override { ++raises; }
};

struct FakeDriver final : UpdateUserDriver {
    std::shared_ptr<FakeAlert> alert = std::make_shared<FakeAlert>();
    std::shared_ptr<UpdateAlert> activeAlert() override { return alert; }
};

TEST(UpdaterUserDriverDelegate, MakesTheAlertMandatoryAndRaisesItEachSecondWhileActive) {
    ui::VirtualScheduler scheduler;
    bool active = true;
    // `active` is captured by reference, so flipping it later is seen at the next tick without
    // telling the delegate.
    auto delegate = std::make_shared<UpdaterUserDriverDelegate>(scheduler, [&] { return active; });
    auto driver = std::make_shared<FakeDriver>();
    // The delegate holds the driver weakly; the local `driver` has to stay alive for the whole
    // test, or there would be no alert to find.
    delegate->userDriver = driver;

    delegate->willHandleShowingUpdate(false);  // the service does not show it itself
    EXPECT_FALSE(driver->alert->buttonsHidden);

    delegate->willHandleShowingUpdate(true);
    EXPECT_TRUE(driver->alert->buttonsHidden);
    EXPECT_FALSE(driver->alert->closable);
    // 0.99 s is just short of kNudgeInterval and the next 0.01 s completes it: the first raise
    // comes a full second after the alert is shown, not at once.
    scheduler.advance(0.99);
    EXPECT_EQ(driver->alert->raises, 0);
    scheduler.advance(0.01);
    EXPECT_EQ(driver->alert->raises, 1);
    active = false;  // another application is in front: left where it is
    // Two ticks pass here without a raise. The timer must survive them, since one more second with
    // `active` set again brings the count from 1 to 2.
    scheduler.advance(2);
    EXPECT_EQ(driver->alert->raises, 1);
    active = true;
    scheduler.advance(1);
    EXPECT_EQ(driver->alert->raises, 2);

    driver->alert->visible = false;  // installed: the timer stops at the next tick
    scheduler.advance(1);
    EXPECT_FALSE(delegate->isNudging());
    // Nothing pending shows that the tick was really cancelled and not merely ignored.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST(UpdaterUserDriverDelegate, WithoutADriverOrAlertNothingChanges) {
    ui::VirtualScheduler scheduler;
    auto delegate = std::make_shared<UpdaterUserDriverDelegate>(scheduler, [] { return true; });
    // Two different gaps are covered: here `userDriver` was never set, and below a driver exists
    // but has no alert. Neither may start the timer.
    delegate->willHandleShowingUpdate(true);
    struct NoAlert final : UpdateUserDriver {
        std::shared_ptr<UpdateAlert> activeAlert() override { return nullptr; }
    };
    auto driver = std::make_shared<NoAlert>();
    delegate->userDriver = driver;
    delegate->willHandleShowingUpdate(true);
    EXPECT_FALSE(delegate->isNudging());
}

struct RecordingPresenter final : UpdatePresenter {
    std::vector<AvailableUpdate> updates;
    std::vector<std::string> notices;
    void showUpdate(const AvailableUpdate& u) override { updates.push_back(u); }
    // Only the headline is kept, so the notice tests do not depend on the wording of the longer
    // text.
    void showNotice(const std::string& message, const std::string&) override { notices.push_back(message); }
};

class FeedUpdateControllerTest : public testing::BackendClientTest {
protected:
    FeedUpdateControllerTest() : BackendClientTest("feed") {}
    std::shared_ptr<FeedUpdateController> make(std::string running = "1.4.0") {
        FeedUpdateController::Services s;
        s.defaults = defaults_;
        s.runningVersion = std::move(running);
        s.scheduler = &scheduler_;
        s.mainLoop = loop_;
        s.client = client_;
        s.presenter = presenter_;
        // The callback captures the fixture, so a controller made here must not outlive it.
        // `finished_` is never reset and counts the checks of all controllers of one test.
        s.didFinishCheck = [this] { ++finished_; };
        return std::make_shared<FeedUpdateController>(std::move(s));
    }
    // Runs the main loop until `count` checks have ended.
    void finishChecks(int count) {
        // Polling performs the due work of the main loop on the test's own thread, which is where
        // a reply gets handled. `count` is a running total, not the number of new checks. A
        // timeout fails the test but returns only from this helper, so the caller carries on.
        ASSERT_TRUE(test_support::eventually([&] {
            loop_->performDue();
            return finished_ >= count;
        }));
    }

    ui::VirtualScheduler scheduler_;
    std::shared_ptr<RecordingPresenter> presenter_ = std::make_shared<RecordingPresenter>();
    int finished_ = 0;
};

TEST_F(FeedUpdateControllerTest, ANewerVersionShowsTheUpdateAlertWithItsDownloadPage) {
    http::testing::LocalHttpServer server(
        {{200, R"({"version": "1.10.0", "downloadURL": "https://quorvane.example/download"})"}});
    (void)defaults_->setString("backendBaseURL", server.baseURL());
    // Compared as text, "1.10.0" would sort before "1.9.2" and no alert would show; the second
    // parts have to compare as 10 > 9.
    auto updater = make("1.9.2");
    updater->checkForUpdatesInBackground();
    finishChecks(1);
    ASSERT_EQ(presenter_->updates.size(), 1u);
    EXPECT_EQ(presenter_->updates[0], (AvailableUpdate{"1.10.0", "1.9.2", "https://quorvane.example/download"}));
    EXPECT_TRUE(presenter_->notices.empty());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].requestLine(), "GET /api/quorvane/latest-version HTTP/1.1");
}

TEST_F(FeedUpdateControllerTest, TheSameVersionOrAFailureIsSaidOnlyToAUserWhoAsked) {
    struct Case {
        int status;
        std::string body;
        const char* notice;
    };
    // The 500 reply carries a version that would count as newer, so the status must be looked at
    // before the body. The last body is valid JSON with a malformed version, which has to count as
    // a failure and not as version 2.0.
    const Case cases[] = {
        {200, R"({"version": "1.4.0", "downloadURL": "https://quorvane.example/download"})",
         FeedUpdateController::kUpToDateMessage},
        {200, R"({"version": "1.3.9"})", FeedUpdateController::kUpToDateMessage},
        {500, R"({"version": "9.0"})", FeedUpdateController::kFailedMessage},
        {200, "not json", FeedUpdateController::kFailedMessage},
        {200, R"({"version": "2.0; rm -rf"})", FeedUpdateController::kFailedMessage},
    };
    int checks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Two equal replies, one for the silent check and one for the check the user asks for.
        http::testing::LocalHttpServer server({{c.status, c.body}, {c.status, c.body}});
        (void)defaults_->setString("backendBaseURL", server.baseURL());
        presenter_->notices.clear();
        auto updater = make("1.4.0");
        updater->checkForUpdatesInBackground();
        // The total runs on across the cases: the first waits for 1 and 2, the second for 3 and 4,
        // the fifth for 9 and 10.
        finishChecks(++checks);
        EXPECT_TRUE(presenter_->notices.empty());
        updater->checkForUpdates();
        finishChecks(++checks);
        EXPECT_EQ(presenter_->notices, std::vector<std::string>{c.notice});
        EXPECT_TRUE(presenter_->updates.empty());
    }
}

TEST_F(FeedUpdateControllerTest, WithoutABackEndAUserCheckSaysSoAndNothingIsSent) {
    auto updater = make();
    updater->checkForUpdatesInBackground();
    EXPECT_TRUE(presenter_->notices.empty());
    updater->checkForUpdates();
    // No finishChecks is needed: without a usable address the check ends inside the call itself.
    EXPECT_EQ(presenter_->notices, std::vector<std::string>{FeedUpdateController::kNoBackendMessage});
    // Plain http to another machine is no back end either.
    (void)defaults_->setString("backendBaseURL", "http://updates.example.org");
    updater->checkForUpdates();
    EXPECT_EQ(presenter_->notices.size(), 2u);
    // All three calls count as ended checks, the silent one included, though none of them sent a
    // request.
    EXPECT_EQ(finished_, 3);
}

TEST_F(FeedUpdateControllerTest, TheAutomaticChecksRunEveryIntervalAndStaySilentWithoutAnUpdate) {
    http::testing::LocalHttpServer server({{200, R"({"version": "1.4.0"})"}, {200, R"({"version": "1.5.0"})"}});
    (void)defaults_->setString("backendBaseURL", server.baseURL());
    auto updater = make("1.4.0");
    updater->setAutomaticCheckInterval(UpdateController::kAutomaticCheckInterval);
    // Setting the interval does not check at once: nothing has ended after 899 s, and the 900th
    // second starts the first check.
    scheduler_.advance(899);
    EXPECT_EQ(finished_, 0);
    scheduler_.advance(1);
    finishChecks(1);
    EXPECT_TRUE(presenter_->notices.empty());
    EXPECT_TRUE(presenter_->updates.empty());
    scheduler_.advance(900);
    finishChecks(2);
    ASSERT_EQ(presenter_->updates.size(), 1u);
    EXPECT_EQ(presenter_->updates[0].version, "1.5.0");
    EXPECT_EQ(presenter_->updates[0].downloadURL, "");  // none named: the package manager's
}

TEST(FeedUpdateController, VersionsCompareByTheirNumbersAndOnlyHttpsPagesAreLinked) {
    EXPECT_GT(FeedUpdateController::compareVersions("1.10.0", "1.9.2"), 0);
    EXPECT_EQ(FeedUpdateController::compareVersions("1.4", "1.4.0"), 0);
    EXPECT_LT(FeedUpdateController::compareVersions("0.1.0", "0.1.1"), 0);
    // Only the difference is pinned down here, not which of the two counts as newer.
    EXPECT_NE(FeedUpdateController::compareVersions("2.0.0", "2.0.0-rc1"), 0);
    // A plain http page costs the reply its link but not its version: the result still holds a
    // value, or the dereference would be invalid.
    EXPECT_EQ(
        FeedUpdateController::parseReply(R"({"version": "2.0", "downloadURL": "http://x.example/d"})")->downloadURL,
        "");
    EXPECT_EQ(
        FeedUpdateController::parseReply(R"({"version": "2.0", "downloadURL": "https://x.example/d"})")->downloadURL,
        "https://x.example/d");
    // A version given as a number is refused, not converted to text.
    EXPECT_EQ(FeedUpdateController::parseReply(R"({"version": 2})"), std::nullopt);
    EXPECT_EQ(FeedUpdateController::parseReply(R"([1])"), std::nullopt);
}

// The update alert as the user meets it: it cannot be closed, yet quitting
// (its own button, Ctrl+Q elsewhere, a signal) still ends the program.
class QtUpdateAlertTest : public ::testing::Test {
protected:
    struct RecordingAlerts final : ui::Alerts {
        std::vector<ui::Alert> shown;
        // Returns at once where a real message box would wait for the user and hold up the test.
        std::size_t run(const ui::Alert& alert) override {
            shown.push_back(alert);
            return 0;
        }
    };
    // A window that refuses to close while `keep` is set (a document the
    // user chose to keep open).
    struct Keeper final : QWidget {
        bool keep = true;
        // Refusing the close event also cancels an application-wide quit, because Qt asks the open
        // windows to close first.
        void closeEvent(QCloseEvent* event) override { event->setAccepted(!keep); }
    };
    // The members below are initialised before this body runs, so `delegate` and `alerts` already
    // exist. The presenter does not hand out its window, so it is looked up by object name among
    // the visible top-level widgets; `dialog` stays null when there is none, which is why the
    // tests assert it first.
    QtUpdateAlertTest() {
        presenter = makeQtUpdatePresenter(delegate, alerts);
        presenter->showUpdate({"9.0", "1.0", "https://quorvane.example/download"});
        for (auto* w : QApplication::topLevelWidgets())
            if (w->objectName() == "update_alert" && w->isVisible()) dialog = qobject_cast<QDialog*>(w);
    }
    // Runs the event loop until the application quits; its status.
    static int runUntilQuit(std::function<void()> step) {
        // Queued rather than called directly, because a quit requested before exec() has started
        // would have no effect.
        QTimer::singleShot(0, std::move(step));
        // Only a bound for a quit that never comes.
        QTimer::singleShot(20000, [] { QCoreApplication::exit(99); });
        return QApplication::exec();
    }

    ui::VirtualScheduler scheduler;
    std::shared_ptr<UpdaterUserDriverDelegate> delegate =
        std::make_shared<UpdaterUserDriverDelegate>(scheduler, [] { return true; });
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<UpdatePresenter> presenter;
    QDialog* dialog = nullptr;
};

TEST_F(QtUpdateAlertTest, QuitEndsTheProgramThoughTheAlertCannotBeClosed) {
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->close());
    dialog->reject();  // Esc
    EXPECT_TRUE(dialog->isVisible());

    Keeper keeper;
    keeper.show();
    bool shownAgain = false;
    const int status = runUntilQuit([&] {
        // The kept window stops the first quit: the alert is back.
        QApplication::quit();
        // Queued from within the step, so it runs after the refused quit has been dealt with.
        // `shownAgain` is read before the click, since the second quit hides the alert for good.
        QTimer::singleShot(0, [&] {
            shownAgain = dialog->isVisible();
            keeper.keep = false;
            dialog->findChild<QPushButton*>("update_alert_quit")->click();
        });
    });
    // 0 means a real quit; the time limit would have given 99.
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(shownAgain);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(keeper.isVisible());
}

TEST_F(QtUpdateAlertTest, ADownloadPageThatNoProgramOpensIsSaid) {
    ASSERT_TRUE(dialog);
    // The test platform has no program for web links.
    dialog->findChild<QPushButton*>("update_alert_download")->click();
    ASSERT_EQ(alerts->shown.size(), 1u);
    EXPECT_EQ(alerts->shown[0].message, "The download page could not be opened");
    // The text has to name the page itself, so the user can still open it by hand.
    EXPECT_NE(alerts->shown[0].informativeText.find("https://quorvane.example/download"), std::string::npos);
    EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
}  // namespace qv::app
