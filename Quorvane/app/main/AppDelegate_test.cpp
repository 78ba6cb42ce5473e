/*
 * Drives the app delegate through launch, window moves, quitting, opening documents and settings,
 * with fakes that record what it asks for. A test usually calls launch(), changes fixture fields
 * such as dirty or fileURL, scripts an alert answer, then calls the delegate and reads the
 * counters. Time is virtual: work put on the scheduler runs when the test runs or advances it, so
 * checks on both sides of that call tell immediate effects from deferred ones. An alert's answer
 * has to be scripted before the call that asks. The windows are real Qt widgets, and the last test
 * sends its notifications over a private D-Bus.
 */
#include "Quorvane/app/main/AppDelegate.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QWidget>

#include <filesystem>

#include "Quorvane/app/MainWindow.h"
#include "Quorvane/app/MainWindowFrame.h"
#include "Quorvane/app/main/SettingsWindow.h"
#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/base/testing/Eventually.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/notify/testing/PrivateBus.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/ScriptedAlerts.h"

namespace qv::app {
namespace {

// Holds the state the delegate sees and the counters it drives. Tests change the fields directly;
// the delegate notices a new dirty or fileURL the next time it asks, or when documentChanged is
// called.
class AppDelegateTest : public ::testing::Test {
protected:
    AppDelegateTest() {
        // mkdtemp overwrites the X's in place, so the template has to be a writable array and not
        // a pointer to a literal. Each test gets its own folder, so a stored frame or version
        // can't leak into the next one.
        char templ[] = "/tmp/qv-delegate-XXXXXX";
        dir = ::mkdtemp(templ);
        defaults = std::make_shared<Defaults>(dir, "standard.json");
        // Counts writes of the window frame alone; other keys, such as the version stored at
        // launch, leave frameWrites untouched.
        defaults->addObserver([this](const std::string& key) {
            if (key == kMainWindowFrameKey) ++frameWrites;
        });
    }
    ~AppDelegateTest() override {
        // Members are destroyed in reverse order of declaration, so without this reset the
        // counters, saves and documentChanged would be gone before the delegate, whose callbacks
        // capture this fixture.
        delegate.reset();
        std::filesystem::remove_all(dir);
    }

    // The closures capture the fixture and not copies of its values, so a test can change screens,
    // dirty or saveSucceeds after the delegate is made and still steer it. The Services value
    // itself is new on each call, so a test may adjust it before passing it to create().
    AppDelegate::Services services() {
        AppDelegate::Services s;
        s.scheduler = &scheduler;
        s.alerts = &alerts;
        s.defaults = defaults;
        s.screens = [this] { return screens; };
        s.mainScreen = [this]() -> std::optional<ui::Rect> {
            if (screens.empty()) return std::nullopt;
            return screens.front();
        };
        s.terminate = [this] { ++terminations; };
        s.activate = [this] { ++activations; };
        s.showSettingsWindow = [this] { ++settingsActions; };
        s.runningVersion = "1.4";
        s.document.isDirty = [this] { return dirty; };
        s.document.currentFileURL = [this] { return fileURL; };
        s.document.markDirty = [this] { ++autosaves; };
        // Records the path even when the save is set to fail, and leaves dirty as it is: a test
        // that needs a document clean after saving must clear dirty itself.
        s.document.saveDocument = [this](const std::string& url) {
            saves.push_back(url);
            return saveSucceeds;
        };
        // Keeps the completion without calling it. The test plays the save panel's part and
        // answers later with saveAsCompletion(true) or saveAsCompletion(false).
        s.document.saveDocumentAs = [this](std::function<void(bool)> done) {
            ++saveAsRuns;
            saveAsCompletion = std::move(done);
        };
        s.document.openDocument = [this](const std::string& url) { opened.push_back(url); };
        s.document.tearDown = [this] { ++tearDowns; };
        s.document.flushAutosave = [this] { ++flushes; };
        s.document.endedCleanly = [this] { ++cleanEnds; };
        s.document.setNoticeHandler = [this](std::function<void(const std::string&)> h) { notify = std::move(h); };
        // The returned token only has to be non-null. Releasing it doesn't clear documentChanged,
        // which the test calls by hand to announce a change.
        s.document.observe = [this](std::function<void()> changed) -> std::shared_ptr<void> {
            documentChanged = std::move(changed);
            return std::make_shared<int>(0);
        };
        return s;
    }
    // Takes the delegate through launch and the first scheduler pass, so tests start with a window
    // whose moves are stored. Tests that need the state before that pass, or changed services,
    // create the delegate themselves.
    AppDelegate& launch() {
        delegate = AppDelegate::create(services());
        delegate->applicationDidFinishLaunching();
        scheduler.runPending();  // the first pass switches frame saving on
        return *delegate;
    }

    std::string dir;
    std::shared_ptr<Defaults> defaults;
    ui::VirtualScheduler scheduler;
    ui::testing::ScriptedAlerts alerts;
    // One screen of 1920 × 1080 by default. The first entry doubles as the main screen, and an
    // empty list means there is none.
    std::vector<ui::Rect> screens{{{0, 0}, {1920, 1080}}};
    std::shared_ptr<AppDelegate> delegate;
    int frameWrites = 0, terminations = 0, activations = 0, settingsActions = 0;
    bool dirty = false;
    std::optional<std::string> fileURL;
    bool saveSucceeds = true;
    // autosaves counts calls to markDirty, which is how a clean quit asks for the session to be
    // written.
    int autosaves = 0, saveAsRuns = 0, tearDowns = 0, flushes = 0, cleanEnds = 0;
    std::function<void(const std::string&)> notify;
    std::vector<std::string> saves, opened;
    std::function<void(bool)> saveAsCompletion;
    std::function<void()> documentChanged;
};

TEST_F(AppDelegateTest, TheFirstWindowIsTheCentredDefaultAndTheLaunchStoresTheVersion) {
    auto& d = launch();
    ASSERT_NE(d.mainWindow(), nullptr);
    EXPECT_EQ(d.mainWindow()->windowTitle(), "Quorvane[*]");
    // Centred on the 1920 × 1080 screen: (1920 - 1100) / 2 = 410 and (1080 - 720) / 2 = 180.
    EXPECT_EQ(d.mainWindow()->geometry(), QRect(410, 180, 1100, 720));
    EXPECT_EQ(d.mainWindow()->minimumSize(), QSize(800, 500));
    EXPECT_EQ(defaults->string("lastKnownVersion"), "1.4");
    // Saving an image doesn't create missing folders, hence the mkpath. The result of save() is
    // ignored: the picture is for looking at, and the test doesn't depend on it.
    QDir().mkpath(QUORVANE_TEST_ARTIFACTS);
    d.mainWindow()->grab().save(QStringLiteral(QUORVANE_TEST_ARTIFACTS "/AppDelegateMainWindow.png"));
}

// The title bar and the task switcher name the open document and show its
// unsaved changes.
TEST_F(AppDelegateTest, TheWindowTitleNamesTheDocumentAndMarksUnsavedChanges) {
    auto& d = launch();
    const auto shown = [&] {
        // What the desktop gets: Qt puts "*" for the marker while modified.
        QString title = d.mainWindow()->windowTitle();
        return title.replace("[*]", d.mainWindow()->isWindowModified() ? "*" : "").toStdString();
    };
    EXPECT_EQ(shown(), "Quorvane");
    // Calling an empty std::function throws, so the test stops here if the delegate never
    // registered its observer.
    ASSERT_TRUE(documentChanged);
    dirty = true;
    // Changing dirty or fileURL has no effect on the title by itself; the delegate reads both
    // again when this callback runs.
    documentChanged();
    EXPECT_EQ(shown(), "Quorvane*");
    fileURL = "/home/me/Live Set.quorvane";
    dirty = false;
    documentChanged();
    EXPECT_EQ(shown(), "Live Set \u2014 Quorvane");
    dirty = true;
    documentChanged();
    EXPECT_EQ(shown(), "Live Set* \u2014 Quorvane");
}

// A disabled menu item (Redo with nothing to redo) is drawn flat and dimmer
// than an enabled one, never with the light etching that made it look bolder.
TEST_F(AppDelegateTest, DisabledItemsAreDrawnFlatAndDimmer) {
    launch();
    // The application's palette and not the window's, because the menu built below is a separate
    // top-level widget that takes its colours from here.
    const QPalette palette = QApplication::palette();
    // Etching draws a second, shifted copy of the text in the Light colour; with alpha 0 that copy
    // can't be seen.
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::Light).alpha(), 0);
    // Dimmer means under 60% of the enabled opacity: if enabled text has alpha 1.0, disabled text
    // must stay below 0.6.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        EXPECT_LT(palette.color(QPalette::Disabled, role).alphaF(),
                  palette.color(QPalette::Active, role).alphaF() * 0.6);
    // Drawn: a disabled item leaves no pixel brighter than its own text colour.
    QMenu menu;
    menu.addAction("Undo");
    menu.addAction("Redo")->setEnabled(false);
    // Applies the style and palette before measuring and drawing; the menu is never shown, so
    // nothing else would have done it by now.
    menu.ensurePolished();
    const QImage image = menu.grab().toImage();
    // Limits the scan to the Redo row. Undo is enabled and its brighter text would spoil the
    // maximum.
    const QRect redo = menu.actionGeometry(menu.actions()[1]);
    const QColor base = palette.color(QPalette::Window);
    int brightest = 0;
    for (int y = redo.top(); y <= redo.bottom(); ++y)
        for (int x = redo.left(); x <= redo.right(); ++x) brightest = std::max(brightest, qGray(image.pixel(x, y)));
    const QColor text = palette.color(QPalette::Disabled, QPalette::WindowText);
    const double a = text.alphaF();
    // Blends the translucent text over the window colour, channel by channel, to get the grey that
    // flat text may reach. A channel of 255 at alpha 0.4 over 40 gives 102 + 24 = 126.
    const int expected =
        qGray(qRound(text.red() * a + base.red() * (1 - a)), qRound(text.green() * a + base.green() * (1 - a)),
              qRound(text.blue() * a + base.blue() * (1 - a)));
    // The margin is 12 grey levels of 255, so an expected 126 allows up to 138. An etched
    // highlight brighter than that fails.
    EXPECT_LE(brightest, expected + 12);
    QDir().mkpath(QUORVANE_TEST_ARTIFACTS);
    image.save(QStringLiteral(QUORVANE_TEST_ARTIFACTS "/DisabledMenuItem.png"));
}

// The name is what follows the last slash, and only a lowercase .quorvane ending is cut off. A
// name that is nothing but the ending stays whole, and a path ending in a slash has no name, so it
// gets the plain title. A literal [*] in a name is doubled because Qt shows [*][*] as text and
// treats a single [*] as the place for the modified mark.
TEST(MainWindowTitle, TheDocumentsNameWithoutFolderOrExtension) {
    EXPECT_EQ(mainWindowTitle(std::nullopt), "Quorvane[*]");
    EXPECT_EQ(mainWindowTitle("/a/b/Set.quorvane"), "Set[*] \u2014 Quorvane");
    EXPECT_EQ(mainWindowTitle("/a/b/notes.txt"), "notes.txt[*] \u2014 Quorvane");
    EXPECT_EQ(mainWindowTitle("/a/.quorvane"), ".quorvane[*] \u2014 Quorvane");
    EXPECT_EQ(mainWindowTitle("/a/"), "Quorvane[*]");
    EXPECT_EQ(mainWindowTitle("/a/odd [*] name.quorvane"), "odd [*][*] name[*] \u2014 Quorvane");
}

TEST_F(AppDelegateTest, TheRootContentNeverSizesTheWindow) {
    auto s = services();
    s.makeRootContent = [] {
        auto content = std::make_unique<QWidget>();
        content->setObjectName("bigContent");
        // Larger than the 1100 × 720 window in both directions, so a layout that passed the
        // content's minimum upwards would force the window to grow.
        content->setMinimumSize(1600, 1200);
        return content;
    };
    delegate = AppDelegate::create(std::move(s));
    delegate->applicationDidFinishLaunching();
    scheduler.runPending();
    EXPECT_EQ(delegate->mainWindow()->geometry(), QRect(410, 180, 1100, 720));
    // Shrinks to the window's own minimum, the smallest size it may take, still far below what the
    // content asks for.
    delegate->mainWindow()->resize(800, 500);
    EXPECT_EQ(delegate->mainWindow()->size(), QSize(800, 500));
    // Shows that the content really is inside the window; without it the size checks would also
    // pass with the content left out.
    EXPECT_NE(delegate->mainWindow()->findChild<QWidget*>("bigContent"), nullptr);
}

// restoreWindowFrame() works before launch, so each check makes a new delegate and reads the
// rectangle without building a window. The first frame lies inside the screen (100 + 350 = 450 and
// 100 + 800 = 900), so its size and not its place gets it refused. The second starts at x = 2500,
// past the screen's right edge at 1920.
TEST_F(AppDelegateTest, AStoredFrameIsUsedOnlyWhenItFitsTodaysScreens) {
    (void)defaults->setString(kMainWindowFrameKey, "{{100, 100}, {350, 800}}");
    EXPECT_EQ(AppDelegate::create(services())->restoreWindowFrame(), (ui::Rect{{410, 180}, {1100, 720}}));
    (void)defaults->setString(kMainWindowFrameKey, "{{2500, 100}, {900, 600}}");  // its screen is gone
    EXPECT_EQ(AppDelegate::create(services())->restoreWindowFrame(), (ui::Rect{{410, 180}, {1100, 720}}));
    (void)defaults->setString(kMainWindowFrameKey, "{{60, 70}, {900, 600}}");
    // Lies inside the screen (60 + 900 = 960, 70 + 600 = 670) and is large enough, so it comes
    // back unchanged.
    EXPECT_EQ(AppDelegate::create(services())->restoreWindowFrame(), (ui::Rect{{60, 70}, {900, 600}}));
    // With no screen there is nothing to centre on, so the default size is placed at the fixed
    // point 200, 200.
    screens.clear();
    (void)defaults->remove(kMainWindowFrameKey);
    EXPECT_EQ(AppDelegate::create(services())->restoreWindowFrame(), (ui::Rect{{200, 200}, {1100, 720}}));
}

// launch() isn't used because it would run the first pass, and the test needs to move the window
// before that.
TEST_F(AppDelegateTest, MovesWriteTheFrameOnceAQuarterSecondAfterTheLastButNotWhileBuilding) {
    delegate = AppDelegate::create(services());
    delegate->applicationDidFinishLaunching();
    delegate->windowDidMove();  // before the first pass: never stored
    delegate->windowDidEndLiveResize();
    // One second covers both the first pass and the quarter-second wait, so a write put off by the
    // early move would show up here.
    scheduler.advance(1);
    EXPECT_EQ(frameWrites, 0);
    EXPECT_TRUE(delegate->frameSaveEnabled());

    frameWrites = 0;
    delegate->mainWindow()->setGeometry(300, 200, 1000, 700);
    // Moves come at 0, 0.1 and 0.2 s and the loop ends at 0.3 s. If a move didn't restart the
    // wait, the first one would already have written at 0.25 s.
    for (int i = 0; i < 3; ++i) {
        delegate->windowDidMove();
        scheduler.advance(0.1);
    }
    EXPECT_EQ(frameWrites, 0);
    // Brings the time to 0.45 s, which is 0.25 s after the last move at 0.2 s: three moves, one
    // write.
    scheduler.advance(0.15);
    EXPECT_EQ(frameWrites, 1);
    EXPECT_EQ(rectFromText(defaults->string(kMainWindowFrameKey).value_or("")), (ui::Rect{{300, 200}, {1000, 700}}));
    delegate->windowDidEndLiveResize();  // at once
    EXPECT_EQ(frameWrites, 2);
}

// The argument tells whether the window is visible and the flag holds the opposite. The flag
// outlives the delegate, so ending with true leaves it unoccluded for later tests.
TEST_F(AppDelegateTest, OcclusionIsWrittenOnChange) {
    auto& d = launch();
    d.windowDidChangeOcclusionState(false);
    EXPECT_TRUE(RenderGate::isMainWindowOccluded.load());
    d.windowDidChangeOcclusionState(true);
    EXPECT_FALSE(RenderGate::isMainWindowOccluded.load());
}

TEST_F(AppDelegateTest, ACleanSessionWritesTheAutosaveAndTheCloseButtonQuits) {
    auto& d = launch();
    // With nothing unsaved, closing is settled within the call: no scheduler pass is needed before
    // the window is gone and terminate has been called.
    d.mainWindow()->close();
    EXPECT_TRUE(alerts.shown().empty());
    EXPECT_EQ(autosaves, 1);
    EXPECT_TRUE(d.isQuitting());
    EXPECT_EQ(d.mainWindow(), nullptr);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(frameWrites, 1);  // the frame is stored as the window closes
}

TEST_F(AppDelegateTest, UnsavedChangesAskAndCancelChangesNothing) {
    auto& d = launch();
    dirty = true;
    // Scripted before requestQuit(), since the question is asked and answered inside that call.
    alerts.answer("Cancel");
    d.requestQuit();
    ASSERT_EQ(alerts.shown().size(), 1u);
    const auto& alert = alerts.shown()[0];
    EXPECT_EQ(alert.message, "Save changes before quitting?");
    EXPECT_EQ(alert.informativeText,
              "Your document has unsaved changes. If you don't save, your changes will be lost.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(d.isQuitting());
    EXPECT_NE(d.mainWindow(), nullptr);
    EXPECT_EQ(autosaves, 0);

    // windowShouldClose() puts the same question as requestQuit(), and its false keeps the window
    // open.
    alerts.answerEscape();  // Esc answers Cancel
    EXPECT_FALSE(d.windowShouldClose());
    EXPECT_EQ(terminations, 0);
}

TEST_F(AppDelegateTest, DontSaveQuitsWithoutWriting) {
    auto& d = launch();
    dirty = true;
    alerts.answer("Don't Save");
    d.requestQuit();
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(saves.empty());
    EXPECT_EQ(autosaves, 0);
    EXPECT_TRUE(d.isQuitting());
    // Once agreed, nothing asks again.
    d.requestQuit();
    // Still the one alert from the first request. dirty is still true here, so the agreed quit and
    // not a clean document keeps the second request silent.
    EXPECT_EQ(alerts.shown().size(), 1u);
}

TEST_F(AppDelegateTest, SaveToTheOpenFileThenCloseAndQuit) {
    auto& d = launch();
    dirty = true;
    fileURL = "/home/u/set.quorvane";
    alerts.answer("Save");
    // The close event itself is refused while the save runs; the delegate closes the window later,
    // on the next scheduler pass.
    d.mainWindow()->close();  // the close button
    EXPECT_EQ(saves, std::vector<std::string>{"/home/u/set.quorvane"});
    EXPECT_NE(d.mainWindow(), nullptr);  // still open for now
    scheduler.runPending();
    EXPECT_EQ(d.mainWindow(), nullptr);
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateTest, AFailedSaveKeepsTheWindowOpenWithNoAlertOfItsOwn) {
    auto& d = launch();
    dirty = true;
    fileURL = "/home/u/set.quorvane";
    saveSucceeds = false;
    alerts.answer("Save");
    d.requestQuit();
    // Gives a deferred close the chance to run, so the checks below prove that none was queued.
    scheduler.runPending();
    EXPECT_NE(d.mainWindow(), nullptr);
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(d.isQuitting());
    // The single alert is the quit question. A failed save adds no second one from the delegate.
    EXPECT_EQ(alerts.shown().size(), 1u);
}

TEST_F(AppDelegateTest, SaveWithoutAFileRunsSaveAsWhoseCancelKeepsRunning) {
    auto& d = launch();
    dirty = true;
    alerts.answer("Save");
    d.requestQuit();
    // An assertion that stops the test, because saveAsCompletion is empty and would throw if Save
    // As had not been run.
    ASSERT_EQ(saveAsRuns, 1);
    saveAsCompletion(false);
    scheduler.runPending();
    EXPECT_NE(d.mainWindow(), nullptr);
    EXPECT_EQ(terminations, 0);

    // A cancelled panel leaves no trace: the next request asks again and hands over a new
    // completion, and this time it reports success.
    alerts.answer("Save");
    d.requestQuit();
    saveAsCompletion(true);
    scheduler.runPending();
    EXPECT_EQ(d.mainWindow(), nullptr);
    EXPECT_EQ(terminations, 1);
}

TEST_F(AppDelegateTest, TerminationTearsDownSendsAppClosedAndSignalsSkipTheQuestion) {
    testing::ScopedRecordingAnalytics analytics;
    auto& d = launch();
    dirty = true;
    // No time is advanced after this, so the stored frame can't come from the quarter-second wait;
    // it has to be written during termination.
    d.mainWindow()->setGeometry(120, 130, 900, 600);
    d.terminateWithoutAsking();
    EXPECT_TRUE(alerts.shown().empty());
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(rectFromText(defaults->string(kMainWindowFrameKey).value_or("")), (ui::Rect{{120, 130}, {900, 600}}));
    // Called by hand, because the fake terminate only counts and doesn't end the application.
    d.applicationWillTerminate();
    EXPECT_EQ(tearDowns, 1);
    ASSERT_FALSE(analytics.events().empty());
    EXPECT_EQ(analytics.events().back().name, "app_closed");
}

// Only an ending that settled every change keeps the next launch from
// restoring the autosave; a signal brings the autosave up to date first.
TEST_F(AppDelegateTest, AQuitThatSettlesEveryChangeEndsCleanlyASignalWithUnsavedWorkDoesNot) {
    // One row per way of ending. A null answer takes the signal route through
    // terminateWithoutAsking(), the other rows go through requestQuit().
    struct Case {
        const char* name;
        bool dirty;
        const char* answer;  // none: a signal
        int cleanEnds;
    };
    const Case cases[] = {
        {"nothing unsaved, quit", false, "", 1},
        {"don't save", true, "Don't Save", 1},
        {"save", true, "Save", 1},
        {"cancel", true, "Cancel", 0},
        {"signal, nothing unsaved", false, nullptr, 1},
        {"signal, unsaved", true, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one fixture, so the counters start from zero for each of them.
        cleanEnds = flushes = 0;
        fileURL = "/home/u/set.quorvane";
        // Launches with a clean document and only then applies the row's dirty value, so the
        // change counts as made during the session.
        dirty = false;
        auto& d = launch();
        dirty = c.dirty;
        if (!c.answer) {
            d.terminateWithoutAsking();
            // The autosave is flushed on both signal rows, also when nothing is unsaved.
            EXPECT_EQ(flushes, 1);
        } else {
            if (*c.answer) alerts.answer(c.answer);
            d.requestQuit();
            scheduler.runPending();
        }
        // The fakes never clear dirty, so the 1 for Save and Don't Save shows that the user's
        // answer settles the changes and not a second look at isDirty.
        EXPECT_EQ(cleanEnds, c.cleanEnds);
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, TheModelsNoticesShowInABoxThatBlocksNothing) {
    auto& d = launch();
    ASSERT_TRUE(notify);
    // The handler only queues the box. A notice can arrive in the middle of other work, and the
    // box appears on the next scheduler pass.
    notify("The last document, /home/u/gone.quorvane, could not be reopened: cannot open it.");
    EXPECT_EQ(d.mainWindow()->findChild<QWidget*>("launch_notice"), nullptr);  // after the current event
    scheduler.runPending();
    const auto* box = d.mainWindow()->findChild<QWidget*>("launch_notice");
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->windowTitle(), "Quorvane Notice");
    // A refusal looks like the alerts that report a failure.
    EXPECT_EQ(qobject_cast<const QMessageBox*>(box)->icon(), QMessageBox::Warning);
}

// The match is exact: another ending, capitals or a name without the dot return false and don't
// even activate the application. An accepted file activates it at once, while the opening waits
// for the next pass.
TEST_F(AppDelegateTest, OnlyQuorvaneDocumentsAreOpenedAfterTheCallReturns) {
    auto& d = launch();
    EXPECT_FALSE(d.openFile("/x/set.qvpatch"));
    EXPECT_FALSE(d.openFile("/x/set.QUORVANE"));
    EXPECT_FALSE(d.openFile("/x/quorvane"));
    EXPECT_EQ(activations, 0);
    EXPECT_TRUE(d.openFile("/x/set.quorvane"));
    EXPECT_EQ(activations, 1);
    EXPECT_TRUE(opened.empty());
    scheduler.runPending();
    EXPECT_EQ(opened, std::vector<std::string>{"/x/set.quorvane"});
}

// With a visible window the call returns true and leaves things alone; without one it shows the
// hidden window itself and returns false.
TEST_F(AppDelegateTest, ReopenWithoutAVisibleWindowBringsItBack) {
    auto& d = launch();
    EXPECT_TRUE(d.applicationShouldHandleReopen(true));
    d.mainWindow()->hide();
    EXPECT_FALSE(d.applicationShouldHandleReopen(false));
    EXPECT_TRUE(d.mainWindow()->isVisible());
}

TEST_F(AppDelegateTest, HelperClicksAndActivationAreUsageEvents) {
    // Installed before launch, so the three events counted below also show that launching records
    // none.
    testing::ScopedRecordingAnalytics analytics;
    auto& d = launch();
    d.kestrulItemClicked(std::string("Keys|1"));
    // A click without a device key is still recorded, with the key given as unknown.
    d.kestrulItemClicked(std::nullopt);
    d.applicationDidBecomeActive();
    const auto events = analytics.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], (testing::RecordedUsageEvent{"kestrul_item_clicked", {{"device_key", "Keys|1"}}}));
    EXPECT_EQ(events[1], (testing::RecordedUsageEvent{"kestrul_item_clicked", {{"device_key", "unknown"}}}));
    EXPECT_EQ(events[2], (testing::RecordedUsageEvent{"app_became_active", {}}));
}

TEST_F(AppDelegateTest, OpenSettingsRaisesASettingsWindowElseBuildsTheFallbackOnce) {
    // The request goes in two steps: the next pass runs the settings action, and 0.1 s later the
    // delegate looks for a settings window and builds its own if there is none. The fake action
    // only counts, so the fallback is reached here.
    auto& d = launch();
    d.kestrulRequestedOpenSettings();
    EXPECT_EQ(settingsActions, 0);  // on the main queue
    scheduler.runPending();
    EXPECT_EQ(settingsActions, 1);
    EXPECT_EQ(d.fallbackSettingsWindow(), nullptr);
    scheduler.advance(0.1);
    QWidget* fallback = d.fallbackSettingsWindow();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->windowTitle(), "Quorvane Settings");
    EXPECT_EQ(fallback->size(), QSize(980, 760));
    EXPECT_TRUE(fallback->isVisible());
    fallback->hide();
    d.kestrulRequestedOpenSettings();
    scheduler.advance(0.1);
    EXPECT_EQ(d.fallbackSettingsWindow(), fallback);  // reused
    EXPECT_TRUE(fallback->isVisible());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the window's state can be checked straight
    // away.
    QApplication::sendEvent(fallback, &escape);
    EXPECT_FALSE(fallback->isVisible());
}

TEST(SettingsWindow, EscAndCtrlWCloseIt) {
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers()},
                                         std::pair{Qt::Key_W, Qt::KeyboardModifiers(Qt::ControlModifier)}}) {
        // The window is shared, so the second round also shows that it can be opened again after
        // being closed.
        QWidget* window = SettingsWindow::shared().show();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isVisible());
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(window, &press);
        EXPECT_FALSE(window->isVisible());
    }
}

TEST_F(AppDelegateTest, AnOpenSettingsWindowIsRaisedAndNoFallbackIsMade) {
    auto& d = launch();
    // Never shown by the test, so its being visible afterwards means the delegate found it among
    // the application's windows and raised it.
    QWidget scene;
    scene.setWindowTitle("MIDI Settings");
    d.kestrulRequestedOpenSettings();
    scheduler.advance(0.1);
    EXPECT_TRUE(scene.isVisible());
    EXPECT_EQ(d.fallbackSettingsWindow(), nullptr);
}

TEST_F(AppDelegateTest, TheHelpersNotificationsArriveOverTheBus) {
    notify::testing::PrivateBus bus;
    if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
    // Two centres on one bus, one posting as the helper and one listening for the delegate, so the
    // notifications really cross D-Bus.
    notify::DistributedNotificationCenter helper(bus.address());
    notify::DistributedNotificationCenter ours(bus.address());
    const auto loop = runtime::RunLoop::create();
    testing::ScopedRecordingAnalytics analytics;
    auto s = services();
    s.center = &ours;
    s.mainLoop = loop;
    delegate = AppDelegate::create(std::move(s));
    delegate->applicationDidFinishLaunching();

    // Two queues have to be turned by hand: the run loop, for up to 0.05 s a try, brings in bus
    // messages, and the virtual scheduler runs what the delegate queued in answer. Without the
    // second, settingsActions would stay 0.
    const auto pumpUntil = [&](const std::function<bool()>& done) {
        return test_support::eventually([&] {
            if (done()) return true;
            loop->runOnce(0.05);
            scheduler.runPending();
            return false;
        });
    };
    ASSERT_TRUE(helper.post(kItemClickedNotification, std::string("Pads")).ok());
    ASSERT_TRUE(helper.post(kOpenSettingsNotification).ok());
    // Waits for both effects together, so it doesn't matter which notification is handled first.
    EXPECT_TRUE(pumpUntil([&] { return !analytics.events().empty() && settingsActions == 1; }));
    ASSERT_FALSE(analytics.events().empty());
    EXPECT_EQ(analytics.events()[0], (testing::RecordedUsageEvent{"kestrul_item_clicked", {{"device_key", "Pads"}}}));
    // Must happen inside the test: the delegate was given the address of ours, a local that is
    // destroyed before the fixture's destructor runs.
    delegate.reset();  // the observers go with it
}

}  // namespace
}  // namespace qv::app
