/*
 * Exercises the wizard model without a window, against a real SystemMapState from the fixture. A
 * test builds a wizard, puts it on screen and moves virtual time past the 0.8 s diagnosis or the 5
 * s re-check, then reads the model's state, the recorded usage events and the count of closes.
 * Loops are planted with confirmLoop(), and where a re-check must find one it is planted after
 * checkIfFixed(), since resuming tracking empties the detected list.
 */
#include "Quorvane/systemmap/views/LoopFixWizardModel.h"

#include <gtest/gtest.h>

#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/systemmap/testing/SystemMapFixture.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using Phase = LoopFixWizardModel::Phase;
using StepColor = LoopFixWizardModel::StepColor;
using testing::RecordedUsageEvent;

// A wizard over a running system map whose lookup a test can switch off (a
// studio tab selected), on virtual time, with usage events recorded.
class LoopFixWizardModelTest : public testing::SystemMapFixture {
protected:
    LoopFixWizardModelTest() { startState(); }

    std::shared_ptr<LoopFixWizardModel> makeWizard(std::vector<std::string> endpoints,
                                                   LoopFixWizardModel::Diagnose diagnose = nullptr) {
        LoopPath loop;
        loop.endpoints = std::move(endpoints);
        LoopFixWizardModel::Services s;
        // mapPresent is read at each lookup, so a test can take the map away in the middle of a
        // wait. The lambdas capture the fixture, which must therefore outlive any model that still
        // runs.
        s.systemMap = [this] { return mapPresent ? state : nullptr; };
        s.scheduler = &scheduler;
        s.onClose = [this] {
            ++closes;
            // The hook runs inside the close itself, which lets a test see what had already
            // happened by then.
            if (closeHook) closeHook();
        };
        // A null function here makes the model fall back to its own diagnosis over the desktop's
        // applications.
        s.diagnose = std::move(diagnose);
        return LoopFixWizardModel::create(loop, std::move(s));
    }
    // On screen and past the diagnosing phase.
    std::shared_ptr<LoopFixWizardModel> openWizard(std::vector<std::string> endpoints,
                                                   LoopFixWizardModel::Diagnose diagnose = nullptr) {
        auto w = makeWizard(std::move(endpoints), std::move(diagnose));
        w->appear();
        scheduler.advance(LoopFixWizardModel::kDiagnosisDelay);
        return w;
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        // Other usage events may be recorded too; keeping just this prefix lets tests compare
        // whole lists.
        for (const auto& e : analytics.events())
            if (e.name.starts_with("loop_fix_wizard")) out.push_back(e.name);
        return out;
    }

    ui::VirtualScheduler scheduler;
    testing::ScopedRecordingAnalytics analytics;
    bool mapPresent = true;
    int closes = 0;
    std::function<void()> closeHook;
};

// Time stops at 0.79 s, just short of the delay, and then crosses it, which pins the wait from
// both sides. After that the two steps are walked to each end, where the refused moves must leave
// the index alone.
TEST_F(LoopFixWizardModelTest, DiagnosesAfterTheShortWaitAndWalksTwoSteps) {
    auto w = makeWizard({"Thru", "Thru"});  // a self loop: two steps
    w->appear();
    scheduler.advance(0.79);
    EXPECT_EQ(w->phase(), Phase::diagnosing);
    EXPECT_FALSE(w->diagnosis());
    scheduler.advance(0.01);
    ASSERT_EQ(w->phase(), Phase::steps);
    ASSERT_EQ(w->stepCount(), 2);

    EXPECT_EQ(w->progressLabel(), "Step 1 of 2");
    EXPECT_EQ(w->progressValue(), "Progress: 50%");
    EXPECT_FALSE(w->showsBack());
    EXPECT_TRUE(w->showsNext());
    EXPECT_FALSE(w->showsFixedIt());
    EXPECT_TRUE(w->isBarFilled(0));
    EXPECT_FALSE(w->isBarFilled(1));
    EXPECT_EQ(w->currentColor(), StepColor::blue);
    EXPECT_EQ(w->step()->title, "Stop Thru from hearing itself");

    w->previousStep();  // not offered on the first step
    EXPECT_EQ(w->currentStep(), 0);
    w->nextStep();
    EXPECT_EQ(w->currentStep(), 1);
    EXPECT_TRUE(w->showsBack());
    EXPECT_FALSE(w->showsNext());
    EXPECT_TRUE(w->showsFixedIt());
    EXPECT_TRUE(w->isBarFilled(1));
    EXPECT_EQ(w->currentColor(), StepColor::purple);
    EXPECT_EQ(w->progressValue(), "Progress: 100%");
    w->nextStep();  // not offered on the last step
    EXPECT_EQ(w->currentStep(), 1);
}

TEST_F(LoopFixWizardModelTest, ThreeStepsAndLongerListsColourAndCountByStep) {
    auto w = openWizard({"A", "B"});  // unknown: three steps
    ASSERT_EQ(w->stepCount(), 3);
    std::vector<int> percents;
    std::vector<StepColor> colours;
    for (int i = 0; i < 3; ++i) {
        // The values are read before each move: 1/3, 2/3 and 3/3 truncate to 33, 66 and 100. The
        // third nextStep() is refused, as index 2 is the last.
        percents.push_back(w->progressPercent());
        colours.push_back(w->currentColor());
        w->nextStep();
    }
    EXPECT_EQ(percents, (std::vector<int>{33, 66, 100}));
    EXPECT_EQ(colours, (std::vector<StepColor>{StepColor::blue, StepColor::purple, StepColor::orange}));

    auto six = openWizard({"A", "B"}, [](const LoopPath&, const std::shared_ptr<MIDIManager>&) {
        LoopDiagnostic::Diagnosis d;
        // Blank steps are enough, because just their number matters to the index and the colour.
        d.steps.resize(6);
        return d;
    });
    // Five moves reach index 5, the sixth step; with five colours 5 % 5 is 0, so blue comes round
    // again.
    for (int i = 0; i < 5; ++i) six->nextStep();
    EXPECT_EQ(six->currentStep(), 5);
    EXPECT_EQ(six->currentColor(), StepColor::blue);
    EXPECT_EQ(LoopFixWizardModel::stepColor(4), StepColor::pink);
}

TEST_F(LoopFixWizardModelTest, RunningAppsPillNamesEveryWorkstation) {
    auto none = openWizard({"A", "B"});
    EXPECT_EQ(none->runningAppsText(), std::nullopt);
    auto two = openWizard({"A", "B"}, [](const LoopPath&, const std::shared_ptr<MIDIManager>&) {
        LoopDiagnostic::Diagnosis d;
        // The second field is the name that the text joins; the differing first and third fields
        // would show up if the wrong one were used.
        d.runningDAWs = {{"a", "Alpha", "x", {}, {}}, {"b", "Beta", "y", {}, {}}};
        d.steps.resize(2);
        return d;
    });
    EXPECT_EQ(two->runningAppsText(), "We see Alpha & Beta running");
}

TEST_F(LoopFixWizardModelTest, ReCheckResumesTrackingAndFailsOnAnyLoop) {
    // This loop is confirmed before the wizard opens, so the empty list seen after checkIfFixed()
    // proves that tracking was resumed at the start of the check and not at its end.
    state->confirmLoop("A", "B", 100);
    auto w = openWizard({"A", "B"});
    w->nextStep();
    w->checkIfFixed();
    EXPECT_TRUE(state->detectedLoops().empty());  // resumed
    EXPECT_TRUE(w->isChecking());
    EXPECT_FALSE(w->buttonsEnabled());
    // Every button is dead while the check runs.
    w->nextStep();
    w->previousStep();
    w->checkIfFixed();
    EXPECT_EQ(w->currentStep(), 1);

    state->confirmLoop("X", "Y", 100);  // another loop counts as well
    scheduler.advance(4.99);
    EXPECT_TRUE(w->isChecking());
    scheduler.advance(0.01);
    EXPECT_FALSE(w->isChecking());
    EXPECT_TRUE(w->checkFailed());
    EXPECT_EQ(w->phase(), Phase::steps);
    const auto events = analytics.events();
    ASSERT_FALSE(events.empty());
    // The event counts steps from 1, so index 1 is reported as step 2. Just the last event is
    // compared, which leaves room for earlier ones from elsewhere.
    EXPECT_EQ(events.back(), (RecordedUsageEvent{"loop_fix_wizard_check_failed", {{"step", 2}}}));

    w->previousStep();  // a step change clears the banner
    EXPECT_FALSE(w->checkFailed());

    w->checkIfFixed();  // resumes: the loop is gone, and none comes back
    scheduler.advance(LoopFixWizardModel::kCheckDelay);
    EXPECT_EQ(w->phase(), Phase::success);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"loop_fix_wizard_check_failed", "loop_fix_wizard_completed"}));
    // In the success phase checkIfFixed() returns at once, so ten more seconds add no third event.
    w->checkIfFixed();  // nothing leads back
    scheduler.advance(10);
    EXPECT_EQ(eventNames().size(), 2u);
    w->done();
    EXPECT_EQ(closes, 1);
}

TEST_F(LoopFixWizardModelTest, StudioTabSelectedDuringTheWaitEndsInSuccess) {
    state->confirmLoop("A", "B", 100);
    auto w = openWizard({"A", "B"});
    w->checkIfFixed();
    // The loop is back on the map when the wait ends, so the success below can come just from the
    // lookup returning null.
    state->confirmLoop("A", "B", 100);
    mapPresent = false;
    scheduler.advance(LoopFixWizardModel::kCheckDelay);
    EXPECT_EQ(w->phase(), Phase::success);
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"loop_fix_wizard_completed"}));
}

TEST_F(LoopFixWizardModelTest, IFixedItDismissesTheLoopThenCloses) {
    state->confirmLoop("A", "B", 100);
    auto w = openWizard({"A", "B"});
    w->markFixed();  // only on the last step
    EXPECT_EQ(closes, 0);
    // The unknown loop has three steps, so two moves are needed before markFixed() is accepted.
    w->nextStep();
    w->nextStep();
    std::size_t dismissedWhenClosed = 0;
    // Copies the count at the moment of closing; it would stay 0 if the close came before the
    // dismissal.
    closeHook = [&] { dismissedWhenClosed = state->dismissedLoops().count("A→B"); };
    w->markFixed();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(dismissedWhenClosed, 1u);  // dismissed before the close
    EXPECT_TRUE(state->detectedLoops().empty());
    // This way out skips the success phase, and with it the completed event.
    EXPECT_TRUE(eventNames().empty());
}

// The first appear() finds no map but still counts as the one start, so the second returns early
// even though a map is there by then. Sixty seconds is far beyond the 0.8 s delay, which rules out
// a diagnosis that is merely late.
TEST_F(LoopFixWizardModelTest, WithoutSystemMapItStaysDiagnosing) {
    mapPresent = false;
    auto w = makeWizard({"A", "B"});
    w->appear();
    scheduler.advance(60);
    EXPECT_EQ(w->phase(), Phase::diagnosing);
    EXPECT_FALSE(w->diagnosis());
    mapPresent = true;  // nothing starts the diagnosis again
    w->appear();
    scheduler.advance(60);
    EXPECT_EQ(w->phase(), Phase::diagnosing);
}

TEST_F(LoopFixWizardModelTest, ReCheckOutlivesTheWindow) {
    auto w = openWizard({"A", "B"});
    // The weak pointer watches the model without owning it. Once w is reset, the scheduled task
    // holds the last reference, so expiry after the wait shows that the task ran and let go.
    std::weak_ptr<LoopFixWizardModel> weak = w;
    w->checkIfFixed();
    w->disappear();
    w.reset();  // the window and its wizard are gone; the task holds on
    state->confirmLoop("A", "B", 100);
    scheduler.advance(LoopFixWizardModel::kCheckDelay);
    // A failed check is reported without asking whether the wizard is on screen.
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"loop_fix_wizard_check_failed"}));
    EXPECT_TRUE(weak.expired());

    // A success nobody sees is not reported.
    auto hidden = openWizard({"A", "B"});
    // This check empties the loop planted above, so it ends in success; the count stays at the one
    // earlier failure.
    hidden->checkIfFixed();
    hidden->disappear();
    scheduler.advance(LoopFixWizardModel::kCheckDelay);
    EXPECT_EQ(hidden->phase(), Phase::success);
    EXPECT_EQ(eventNames().size(), 1u);
}

}  // namespace
}  // namespace qv
