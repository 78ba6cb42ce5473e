// The loop alert over a real root model: when it opens, what it reports and
// sounds, its two buttons, the title-bar close, and the drawing it shows.
#include "Quorvane/systemmap/views/LoopAlertWindowController.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "Quorvane/systemmap/SystemMapState.h"
#include "Quorvane/systemmap/views/LoopAlertContent.h"
#include "Quorvane/systemmap/views/LoopAlertDrawing.h"
#include "Quorvane/systemmap/views/LoopFixWizard.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

// Each test gets its own root session, activity tab and controller. The controller takes its time
// from queue, so the half-second checks and the fades run only when a test calls advance(), and
// the results do not depend on the speed of the machine.
class LoopAlertTest : public qv::testing::RootSessionFixture {
protected:
    void SetUp() override {
        plug(midi::EndpointKind::source, "Keys", 7301);
        makeSetUp();
        tab = model->createActivityTab(true);
        model->refreshTabRuntimes();
        map = model->systemMapState();
        ASSERT_TRUE(map);
        controller = std::make_unique<LoopAlertWindowController>(alertServices());
    }
    // The controller goes first, because its services point at queue and capture this. The
    // settle() after it runs the deletions it may have left to the event loop, so that no widget
    // is carried into the next test.
    void TearDown() override {
        controller.reset();
        settle();
    }
    // The arguments callback reads the member when it is called, so a test can change the
    // arguments after the controller has been made. The fixed frame time keeps the particles in
    // the same place on every run.
    LoopAlertWindowController::Services alertServices() {
        LoopAlertWindowController::Services s;
        s.scheduler = &queue;
        s.arguments = [this] { return arguments; };
        s.playAlertSound = [this] { ++beeps; };
        s.frameTime = [] { return 0.0; };
        return s;
    }
    void advance(double seconds) {
        queue.advance(seconds);
        settle();
    }
    // processEvents() does not deliver deferred deletions by itself, so they are sent by hand
    // first. Without that, widgets given to deleteLater() would still exist when a test looks at
    // the tree.
    static void settle() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    // Null when no alert is open, and also once the wizard has taken the content's place in the
    // window.
    LoopAlertContent* content() const {
        auto* root = controller->root();
        return root ? root->content() : nullptr;
    }

    ui::VirtualScheduler queue;
    std::vector<std::string> arguments{"quorvane"};
    int beeps = 0;
    std::shared_ptr<AppTab> tab;
    std::shared_ptr<SystemMapState> map;
    std::unique_ptr<LoopAlertWindowController> controller;
};

// The 2.0 s give the check four chances to open a window while the flag is present. The same
// controller then opens one without being attached again, so the flag has to be read at check time
// and not once in attach().
TEST_F(LoopAlertTest, NoAlertUnderUITestingAndOneOverAStudioTabInFront) {
    map->confirmLoop("Keys", "Synth", 900);
    arguments.push_back("--uitesting");
    controller->attach(model);
    advance(2.0);
    EXPECT_EQ(controller->window(), nullptr);

    // A studio in front: the activity tab behind it goes on watching, and its
    // loop is said over the studio.
    arguments = {"quorvane"};
    model->createTab(true, true);
    ASSERT_FALSE(model->selectedActivityState());
    // The loop was confirmed in this map, so the alert over the studio depends on the model still
    // handing out the same object while no activity tab is selected.
    EXPECT_EQ(model->systemMapState(), map);
    advance(0.5);
    EXPECT_NE(controller->window(), nullptr);
    EXPECT_EQ(eventsNamed("loop_alert_shown").size(), 1u);
}

// The alert says what was done and no more: a loop the program stopped in a
// studio names what was switched off and is drawn still; one that runs on
// outside the program says so, and flows.
TEST_F(LoopAlertTest, TheAlertSaysWhetherTheProgramStoppedTheLoopOrItStillRuns) {
    struct Case {
        bool throughAStudio;
        std::string subtitle;
    };
    // With false the traffic runs outside the program: the subtitle says the loop goes on and the
    // drawing flows. With true the one name that the stop callback returns must appear in the
    // subtitle, and the drawing stands still.
    for (const Case& c : {Case{false, "The monitor stopped listening; the loop itself still runs"},
                          Case{true, "Stopped: MIDI Out of \u201cRig\u201d switched off"}}) {
        SCOPED_TRACE(c.subtitle);
        // Both cases share one map, and the first has already confirmed this pair in it. Tracking
        // is therefore resumed, and both callbacks are set, before the pair is confirmed again.
        map->resumeTracking();
        map->setCarriesTraffic([&](const std::string&, const std::string&) { return c.throughAStudio; });
        map->setStopCarrying([](const std::string&, const std::string&) {
            return std::vector<std::string>{"MIDI Out of \u201cRig\u201d"};
        });
        map->confirmLoop("Keys", "Synth", 900);
        // In the first case this replaces the controller from SetUp(). A new one per case means a
        // new window and a new snapshot, so the second subtitle cannot come from the first loop.
        controller = std::make_unique<LoopAlertWindowController>(alertServices());
        controller->attach(model);
        advance(0.5);
        ASSERT_NE(content(), nullptr);
        auto* header = ui::findByIdentifier(content(), "loop-alert-header");
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->accessibleName().toStdString(), c.subtitle);
        ASSERT_NE(content()->drawing(), nullptr);
        EXPECT_EQ(content()->drawing()->isFlowing(), !c.throughAStudio);
        EXPECT_EQ(content()->drawing()->isRedrawing(), !c.throughAStudio);
        controller.reset();
        settle();
    }
}

// The times add up across the test. The check at 0.5 s opens the alert, the fade ends at 0.7 s,
// and the check at 1.0 s finds the window open and leaves it alone. The click comes at 1.25 s, the
// window is gone at 1.4 s, and the check at 1.5 s opens the second alert.
TEST_F(LoopAlertTest, ThreeLoopsShowTheFirstAndIKnowHowToFixDismissesAllInOrder) {
    map->confirmLoop("Keys", "Synth", 900);
    map->confirmLoop("Pads", "Drums", 900);
    map->confirmLoop("Bass", "Lead", 900);
    controller->attach(model);
    advance(0.4);
    EXPECT_EQ(controller->window(), nullptr);
    advance(0.1);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(controller->window()->isVisible());
    // As tall as its content, which fills it: no empty band above or below.
    EXPECT_EQ(controller->window()->width(), 580);
    EXPECT_LT(controller->window()->height(), 500);
    ASSERT_NE(content(), nullptr);
    EXPECT_EQ(content()->geometry(), controller->window()->rect());
    EXPECT_EQ(content()->height(), content()->sizeHint().height());
    const auto shown = eventsNamed("loop_alert_shown");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].properties, (UsageProperties{{"loop_count", 3}}));
    EXPECT_EQ(beeps, 1);
    // Half of the 0.2 s fade has passed here, so the alpha may lie between 0.41 and 0.59. The next
    // 0.15 s carry it past its end, where it must be exactly 1.
    advance(0.1);
    EXPECT_NEAR(controller->alpha(), 0.5, 0.09);  // fading in over 0.2 s
    advance(0.15);
    EXPECT_DOUBLE_EQ(controller->alpha(), 1.0);

    ASSERT_NE(content(), nullptr);
    auto* drawing = content()->drawing();
    ASSERT_NE(drawing, nullptr);
    EXPECT_EQ(drawing->sourceCard()->name(), "Keys");
    EXPECT_EQ(drawing->destinationCard()->name(), "Synth");
    EXPECT_EQ(drawing->size(), QSize(532, 168));
    // QRect counts its right edge as left + width - 1, so a card of even width centred on 96
    // reports 95.
    EXPECT_EQ(drawing->sourceCard()->geometry().center().x() + 1, 96);  // Qt's centre rounds down
    EXPECT_EQ(drawing->sourceCard()->accessibleName().toStdString(), "Source: Keys, in feedback loop");

    // A loop found while the alert is open is not in its snapshot.
    map->confirmLoop("Arp", "Arp", 900);
    advance(0.5);
    EXPECT_EQ(controller->root()->loops().size(), 3u);
    EXPECT_EQ(beeps, 1);

    std::vector<std::vector<std::string>> firstRemaining;
    // Records the head of the list after each change, which shows the order of the dismissals and
    // that they come one at a time. front() needs a list that is not empty; the Arp loop is
    // outside the snapshot and stays, so there is a head even after the third dismissal.
    auto watch = map->observe(SystemMapState::Field::detectedLoops,
                              [&] { firstRemaining.push_back(map->detectedLoops().front().endpoints); });
    ui::testing::click(content()->dismissButton());
    EXPECT_EQ(eventsNamed("loop_alert_dismissed").size(), 1u);
    EXPECT_EQ(firstRemaining,
              (std::vector<std::vector<std::string>>{{"Pads", "Drums"}, {"Bass", "Lead"}, {"Arp", "Arp"}}));
    EXPECT_EQ(map->dismissedLoops().size(), 3u);
    EXPECT_NE(controller->window(), nullptr);  // fading out over 0.15 s
    advance(0.15);
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_FALSE(controller->hasPlayedSound());

    // The loop that came later opens a new alert with a new snapshot.
    advance(0.5);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_EQ(controller->root()->loops().size(), 1u);
    EXPECT_EQ(content()->drawing()->sourceCard()->name(), "Arp");
    EXPECT_EQ(content()->drawing()->destinationCard()->name(), "Arp");
    EXPECT_EQ(beeps, 2);
}

TEST_F(LoopAlertTest, HelpMeFixHandsTheLoopToTheWizardInTheSameWindow) {
    std::vector<std::vector<std::string>> wizardLoops;
    std::function<void()> wizardClose;
    // Keeps the close action that the window hands over, so that the test can play the wizard's
    // own close later. The label merely fills the wizard's place.
    controller->setWizardFactory([&](const LoopPath& loop, std::weak_ptr<ActivityViewModel> vm,
                                     std::function<void()> onClose) -> std::unique_ptr<QWidget> {
        wizardLoops.push_back(loop.endpoints);
        EXPECT_EQ(vm.lock(), model);
        wizardClose = std::move(onClose);
        return std::make_unique<QLabel>("wizard");
    });
    map->confirmLoop("Keys", "Synth", 900);
    map->confirmLoop("Pads", "Drums", 900);
    controller->attach(model);
    advance(0.7);
    ASSERT_NE(controller->window(), nullptr);
    const QRect frame = controller->window()->geometry();

    ui::testing::click(content()->helpButton());
    settle();
    EXPECT_EQ(eventsNamed("loop_fix_wizard_opened").size(), 1u);
    EXPECT_TRUE(controller->root()->showWizard());
    EXPECT_EQ(wizardLoops, (std::vector<std::vector<std::string>>{{"Keys", "Synth"}}));
    ASSERT_NE(controller->root()->wizard(), nullptr);
    EXPECT_EQ(controller->root()->content(), nullptr);
    // The window grows to the wizard's room about its centre.
    EXPECT_EQ(controller->window()->size(), QSize(580, 500));
    EXPECT_EQ(controller->window()->geometry().x(), frame.x());
    // Growing by an odd number of pixels cannot keep the centre exactly: from 421 to 500 is 79,
    // half of which is 39.5. The width does not change, so x has to match exactly.
    EXPECT_NEAR(controller->window()->geometry().center().y(), frame.center().y(), 1);
    EXPECT_EQ(controller->root()->wizard()->geometry(), controller->window()->rect());
    EXPECT_EQ(map->detectedLoops().size(), 2u);  // nothing dismissed

    // The wizard's close action is the alert's.
    ASSERT_TRUE(wizardClose);
    wizardClose();
    advance(0.15);
    EXPECT_EQ(controller->window(), nullptr);
}

TEST_F(LoopAlertTest, WithoutAFactoryHelpMeFixShowsTheFixWizard) {
    map->confirmLoop("Keys", "Synth", 900);
    controller->attach(model);
    advance(0.5);
    ASSERT_NE(controller->window(), nullptr);
    ui::testing::click(content()->helpButton());
    settle();
    // The cast gives null for a missing wizard as well as for a widget of another type, so this
    // one expectation covers both.
    EXPECT_NE(dynamic_cast<LoopFixWizard*>(controller->root()->wizard()), nullptr);
}

TEST_F(LoopAlertTest, ATitleBarCloseDismissesNothingAndTheAlertReturns) {
    map->confirmLoop("Keys", "Keys", 900);
    controller->attach(model);
    advance(0.5);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_TRUE(controller->hasPlayedSound());

    controller->window()->close();
    // No time is advanced after close(), so the window has to be released within the call, without
    // the fade that closeAlert() runs. The sound flag is cleared with it, which is why the second
    // showing beeps again.
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_FALSE(controller->hasPlayedSound());
    settle();
    EXPECT_EQ(map->detectedLoops().size(), 1u);
    advance(0.5);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_EQ(eventsNamed("loop_alert_shown").size(), 2u);
    EXPECT_EQ(beeps, 2);  // once per showing

    // Attaching again keeps the open window; closing without one does nothing.
    QWidget* open = controller->window();
    controller->attach(model);
    advance(0.5);
    EXPECT_EQ(controller->window(), open);
    controller->closeAlert();
    // The fade takes 0.15 s and the next check is due later than these 0.2 s, so the window is
    // gone and has not yet been opened again when the two calls without a window are made.
    advance(0.2);
    EXPECT_EQ(controller->window(), nullptr);
    controller->closeAlert();
    controller->windowWillClose(nullptr);
}

// The alert opens at 0.5 s and has faded in by 0.7 s, so at 0.8 s the picture is taken at full
// opacity.
TEST_F(LoopAlertTest, TheAlertIsGrabbed) {
    map->confirmLoop("Keys", "Synth", 900);
    controller->attach(model);
    advance(0.8);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_FALSE(ui::testing::grabPng(controller->window(), "loop-alert", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
