/*
 * Runs the real widget over a model on virtual time and checks what a user would meet: which
 * screen shows, which buttons exist or are enabled, and what closes the window. Widgets are found
 * by identifier and clicked, and advancing the scheduler carries the view from one screen to the
 * next. Some screens are also grabbed as pictures.
 */
#include "Quorvane/systemmap/views/LoopFixWizard.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>

#include "Quorvane/midi/testing/RecordingAnalyticsSink.h"
#include "Quorvane/systemmap/testing/SystemMapFixture.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

class LoopFixWizardViewTest : public testing::SystemMapFixture {
protected:
    LoopFixWizardViewTest() { startState(); }

    // The view is built over a ready model, which lets the test supply the scheduler and the close
    // action. Nothing here calls appear(): showing the widget has to start the diagnosis.
    std::unique_ptr<LoopFixWizard> open(std::vector<std::string> endpoints) {
        LoopPath loop;
        loop.endpoints = std::move(endpoints);
        LoopFixWizardModel::Services s;
        s.systemMap = [this] { return state; };
        s.scheduler = &scheduler;
        s.onClose = [this] { ++closes; };
        auto view = std::make_unique<LoopFixWizard>(LoopFixWizardModel::create(loop, std::move(s)));
        // Gives the bare widget the theme's window background, so that the pictures are not taken
        // over the default palette.
        QPalette palette = view->palette();
        palette.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
        view->setPalette(palette);
        view->setAutoFillBackground(true);
        view->show();
        return view;
    }
    static QAbstractButton* button(QWidget* root, const char* id) {
        // Null when the identifier is not found or belongs to something other than a button, so a
        // false result can stand for a button that is not offered.
        return dynamic_cast<QAbstractButton*>(ui::findByIdentifier(root, id));
    }
    static std::string text(QWidget* root, const char* id) {
        auto* label = dynamic_cast<QLabel*>(ui::findByIdentifier(root, id));
        // The placeholder turns a missing label into a readable mismatch instead of a null
        // dereference.
        return label ? label->text().toStdString() : "<none>";
    }
    static std::string grab(QWidget* view, const char* name) {
        return ui::testing::grabPng(view, name, QUORVANE_TEST_ARTIFACTS "/systemmap");
    }

    ui::VirtualScheduler scheduler;
    testing::ScopedRecordingAnalytics analytics;
    int closes = 0;
};

TEST_F(LoopFixWizardViewTest, ShowsTheStepScreenAndItsButtons) {
    auto view = open({"Thru", "Thru"});
    EXPECT_EQ(view->width(), 580);
    EXPECT_EQ(view->height(), 420);
    // Either lookup will do: by identifier or by Qt object name.
    EXPECT_TRUE(ui::findByIdentifier(view.get(), "loopFixWizard.diagnosing") ||
                view->findChild<QWidget*>("loopFixWizard.diagnosing"));
    grab(view.get(), "loop_fix_wizard_diagnosing");
    scheduler.advance(LoopFixWizardModel::kDiagnosisDelay);

    EXPECT_EQ(text(view.get(), "loopFixWizard.stepLabel"), "STEP 1 OF 2");
    EXPECT_EQ(text(view.get(), "loopFixWizard.stepTitle"), "Stop Thru from hearing itself");
    auto* progress = ui::findByIdentifier(view.get(), "loopFixWizard.progress");
    ASSERT_TRUE(progress);
    // The visible label is in capitals, while the progress row's accessible name keeps the model's
    // own wording.
    EXPECT_EQ(progress->accessibleName().toStdString(), "Step 1 of 2");
    EXPECT_FALSE(button(view.get(), "loopFixWizard.back"));
    ASSERT_TRUE(button(view.get(), "loopFixWizard.check"));
    ASSERT_TRUE(button(view.get(), "loopFixWizard.next"));
    EXPECT_FALSE(button(view.get(), "loopFixWizard.fixedIt"));
    // Just a lower bound: the fixed height of 420 belongs to the diagnosing and success screens.
    EXPECT_GT(view->height(), 300);
    EXPECT_FALSE(grab(view.get(), "loop_fix_wizard_step").empty());

    // Buttons are looked up again after each change, since a pointer from an earlier screen may no
    // longer be valid.
    ui::testing::click(button(view.get(), "loopFixWizard.next"));
    EXPECT_EQ(text(view.get(), "loopFixWizard.stepLabel"), "STEP 2 OF 2");
    EXPECT_TRUE(button(view.get(), "loopFixWizard.back"));
    ASSERT_TRUE(button(view.get(), "loopFixWizard.fixedIt"));

    // The re-check disables every button and finds the loop again.
    ui::testing::click(button(view.get(), "loopFixWizard.check"));
    // Next is left out because the last step does not offer it.
    for (const char* id : {"loopFixWizard.back", "loopFixWizard.check", "loopFixWizard.fixedIt"})
        EXPECT_FALSE(button(view.get(), id)->isEnabled()) << id;
    // Planted after the click, because starting the check clears the loops detected so far.
    state->confirmLoop("Thru", "Thru", 100);
    scheduler.advance(LoopFixWizardModel::kCheckDelay);
    EXPECT_TRUE(ui::findByIdentifier(view.get(), "loopFixWizard.retryBanner"));
    EXPECT_TRUE(button(view.get(), "loopFixWizard.check")->isEnabled());
    EXPECT_FALSE(grab(view.get(), "loop_fix_wizard_retry").empty());

    ui::testing::click(button(view.get(), "loopFixWizard.fixedIt"));
    EXPECT_EQ(closes, 1);
}

TEST_F(LoopFixWizardViewTest, SuccessScreenReportsOnceAndDoneCloses) {
    auto view = open({"A", "B"});
    scheduler.advance(LoopFixWizardModel::kDiagnosisDelay);
    // No loop was ever confirmed here, so the check succeeds from the first of three steps;
    // success does not require reaching the last one.
    ui::testing::click(button(view.get(), "loopFixWizard.check"));
    scheduler.advance(LoopFixWizardModel::kCheckDelay);
    EXPECT_EQ(view->height(), 420);
    ASSERT_TRUE(button(view.get(), "loopFixWizard.done"));
    std::vector<std::string> names;
    for (const auto& e : analytics.events()) names.push_back(e.name);
    // The whole list is compared, so a second completed event or a stray failure would both show.
    EXPECT_EQ(names, (std::vector<std::string>{"loop_fix_wizard_completed"}));
    grab(view.get(), "loop_fix_wizard_success");
    ui::testing::click(button(view.get(), "loopFixWizard.done"));
    EXPECT_EQ(closes, 1);
}

}  // namespace
}  // namespace qv
