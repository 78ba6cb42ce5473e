// The pattern editor's small controls: the stepper's text rules as tables,
// its editing (red state, Return, revert, steps at the bounds), the pills'
// and the segmented control's frames and presses, the menu button's menu and
// picks, and the knob view's origin, drag and silent setValue.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QLabel>
#include <QPushButton>

#include <string>
#include <vector>

#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/sequencers/PHControls.h"
#include "Quorvane/controls/sequencers/PHViewRules.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

ui::Rect R(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}
// Geometry is relative to the parent widget and comes in whole pixels, so the expected frames in
// the tests below are child positions inside their control, not screen positions.
ui::Rect frameOf(const QWidget& w) {
    return R(w.x(), w.y(), w.width(), w.height());
}

// --- stepper text ------------------------------------------------------------------------

TEST(PHStepperText, DisplayAndPreferredWidth) {
    EXPECT_EQ(ph::stepperDisplayText(5, true, ""), "+5");
    EXPECT_EQ(ph::stepperDisplayText(0, true, ""), "0");
    EXPECT_EQ(ph::stepperDisplayText(-3, true, ""), "-3");
    EXPECT_EQ(ph::stepperDisplayText(5, false, " st"), "5 st");
    // Three characters at either end of the range ("-24", "+24") give 9 * 3 + 12 = 39 for the
    // field, and 48 for the buttons and gaps makes 87. The one-digit range 1 to 8 would give only
    // 21, so the field's minimum of 30 applies and the result is 78.
    EXPECT_EQ(ph::stepperPreferredWidth({-24, 24}, true, ""), 87);
    EXPECT_EQ(ph::stepperPreferredWidth({1, 8}, false, ""), 78);
    EXPECT_EQ(ph::stepperPreferredWidth({20, 300}, false, ""), 87);
}

TEST(PHStepperText, ParsingTable) {
    struct Case {
        const char* text;
        const char* suffix;
        std::optional<std::int64_t> expected;
    };
    // The rows follow the parser's order: trim, drop one suffix, drop one plus, then accept an
    // optional minus and plain digits. So "+-3" is read as -3, while "+ 3" fails on the blank left
    // behind the plus. "5st" fails because the suffix is matched with its leading blank, which
    // leaves the letters in place. The twenty nines are all digits but do not fit in 64 bits.
    const Case cases[] = {
        {" +12 ", "", 12},
        {"+-3", "", -3},
        {"\u22123", "", std::nullopt},  // the typographic minus is no sign
        {"+ 3", "", std::nullopt},
        {"3.0", "", std::nullopt},
        {"abc", "", std::nullopt},
        {"", "", std::nullopt},
        {"-", "", std::nullopt},
        {"99999999999999999999", "", std::nullopt},
        {"-9223372036854775808", "", INT64_MIN},
        {"5 st", " st", 5},
        {"5   st", " st", 5},
        {"5", " st", 5},
        {"5st", " st", std::nullopt},
        {"\u0665", "", std::nullopt},  // another script's digit
    };
    for (const auto& c : cases) EXPECT_EQ(ph::parseStepperText(c.text, c.suffix), c.expected) << c.text;
    // 30 parses well and is refused by the range alone; 24 shows that the upper bound itself
    // belongs to the range.
    EXPECT_FALSE(ph::stepperTextAcceptable("30", "", {-24, 24}));
    EXPECT_TRUE(ph::stepperTextAcceptable("24", "", {-24, 24}));
}

// --- stepper editing ---------------------------------------------------------------------------

struct StepperFixture : ::testing::Test {
    // Collects what the owner would be told, in order. The fixture outlives the steppers created
    // in a test body, so the captured this stays valid for their callbacks.
    std::vector<std::int64_t> changes;
    void watch(PHEditableStepperView& s) {
        s.onChange = [this](std::int64_t v) { changes.push_back(v); };
    }
};

TEST_F(StepperFixture, AnOutOfRangeTextTurnsRedKeepsEditingOnReturnAndRevertsSilently) {
    PHEditableStepperView s({-24, 24}, "", true);
    watch(s);
    s.setValue(5);
    EXPECT_EQ(s.textField()->text(), "+5");
    s.beginEditing();
    // The editing text is the bare number: the plus sign belongs to the display form and comes
    // back once editing ends.
    EXPECT_EQ(s.textField()->text(), "5");
    s.textField()->setText("30");
    // The stepper's editing message is called directly, as setText is a programmatic change and
    // does not emit QLineEdit's textEdited.
    s.textDidChange();
    EXPECT_TRUE(s.showsInvalidText());
    EXPECT_TRUE(s.returnPressed());
    EXPECT_TRUE(s.isEditing());
    EXPECT_TRUE(s.showsInvalidText());
    // Unlike Return, ending the edit closes the field whatever it holds. The refused 30 gives way
    // to the last good value, 5, and since the value did not move, nothing is reported.
    s.endEditing();
    EXPECT_FALSE(s.isEditing());
    EXPECT_EQ(s.currentValue(), 5);
    EXPECT_EQ(s.textField()->text(), "+5");
    EXPECT_FALSE(s.showsInvalidText());
    EXPECT_TRUE(changes.empty());
}

TEST_F(StepperFixture, CommitsReportOnlyChangesAndButtonsAlwaysReport) {
    PHEditableStepperView s({-24, 24}, "", true);
    watch(s);
    s.setValue(5);
    s.beginEditing();
    s.endEditing();  // "5" unchanged
    EXPECT_TRUE(changes.empty());
    s.beginEditing();
    s.textField()->setText(" +12 ");
    EXPECT_TRUE(s.returnPressed());
    EXPECT_FALSE(s.isEditing());
    EXPECT_EQ(s.textField()->text(), "+12");
    s.endEditing();  // the end of the same edit finds the same value
    EXPECT_EQ(changes, (std::vector<std::int64_t>{12}));
    // The single 24 in the list comes from the step, not from setValue. A button press at the
    // upper bound leaves the value at 24 and still reports it, unlike a commit of an unchanged
    // text.
    s.setValue(24);
    s.stepUp();
    EXPECT_EQ(s.currentValue(), 24);
    EXPECT_EQ(changes, (std::vector<std::int64_t>{12, 24}));
}

TEST_F(StepperFixture, SetValueClampsSilentlyAndTheFirstStepsStartFromZero) {
    PHEditableStepperView bars({1, 8}, "", false);
    watch(bars);
    // Before the first setValue the value is 0, which lies outside 1 to 8, and the field is empty
    // rather than showing that 0.
    EXPECT_EQ(bars.currentValue(), 0);
    EXPECT_TRUE(bars.textField()->text().isEmpty());
    bars.stepUp();
    EXPECT_EQ(bars.currentValue(), 1);
    PHEditableStepperView other({1, 8}, "", false);
    other.onChange = [this](std::int64_t v) { changes.push_back(v); };
    // Down from the initial 0 gives -1, which the range lifts to 1. Both first steps therefore end
    // on 1, and each one reports it.
    other.stepDown();
    EXPECT_EQ(other.currentValue(), 1);
    EXPECT_EQ(changes, (std::vector<std::int64_t>{1, 1}));
    changes.clear();
    bars.setValue(100);
    EXPECT_EQ(bars.currentValue(), 8);
    EXPECT_EQ(bars.lastGoodValue(), 8);
    EXPECT_TRUE(changes.empty());
}

// The keyboard's stepper is the one spin button every stepped number is,
// named by its pill: stepped by the arrows and + and -, typed into from a
// digit; Return and Escape hand the keyboard back to it.
TEST_F(StepperFixture, TheKeyboardStepsAndTypesIntoThePillsStepper) {
    QWidget window;
    // The window owns the pill as its Qt parent, so there is no delete, and the reference to the
    // stepper holds as long as the window does.
    auto* pill = new PHLabeledStepperPill("BPM", {20, 300}, false, &window);
    pill->setGeometry(0, 0, 140, 30);
    PHEditableStepperView& s = *pill->stepper();
    watch(s);
    s.setValue(120);
    // Key handling depends on real keyboard focus, which a widget gets only in an active window,
    // so the test stops here if that fails.
    ASSERT_TRUE(ui::testing::activate(&window, &s));
    ASSERT_TRUE(s.hasFocus());
    // Click focus keeps the field out of the Tab chain: the stepper itself is the keyboard stop,
    // and the field takes over only when it is opened.
    EXPECT_EQ(s.textField()->focusPolicy(), Qt::ClickFocus);
    ui::testing::sendKey(&s, Qt::Key_Up);
    ui::testing::sendKey(&s, Qt::Key_Plus, Qt::ShiftModifier);
    ui::testing::sendKey(&s, Qt::Key_Down);
    EXPECT_EQ(changes, (std::vector<std::int64_t>{121, 122, 121}));
    // The digit that opens the field replaces the old 121 instead of being added to it. A lone 9
    // is below the minimum of 20, so it must stay an unfinished text until the 0 makes it 90 and
    // Return commits it.
    ui::testing::sendKey(&s, Qt::Key_9);
    ASSERT_TRUE(s.textField()->hasFocus());
    EXPECT_EQ(s.textField()->text(), "9");
    ui::testing::typeText(s.textField(), "0");
    ui::testing::sendKey(s.textField(), Qt::Key_Return);
    EXPECT_EQ(s.currentValue(), 90);
    EXPECT_TRUE(s.hasFocus());
    // The typed 7 never reaches the value: Escape leaves 90 in place, and the list of changes gets
    // no further entry.
    ui::testing::sendKey(&s, Qt::Key_F2);
    ui::testing::typeText(s.textField(), "7");
    ui::testing::sendKey(s.textField(), Qt::Key_Escape);
    EXPECT_TRUE(s.hasFocus());
    EXPECT_EQ(s.currentValue(), 90);
    EXPECT_EQ(changes, (std::vector<std::int64_t>{121, 122, 121, 90}));

    // Qt's accessibility cache owns the returned interface, so the test must not delete it.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(&s);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::SpinBox);
    EXPECT_EQ(a->text(QAccessible::Name), "BPM");
    EXPECT_EQ(a->text(QAccessible::Value), "90");
    a->valueInterface()->setCurrentValue(400);  // clamped
    EXPECT_EQ(s.currentValue(), 300);
    s.setValue(60);  // the owner's value is read too
    EXPECT_EQ(a->text(QAccessible::Value), "60");
}

TEST(PHStepperPill, DisablingDimsAndLocks) {
    PHLabeledStepperPill pill("BPM", {20, 300}, false);
    pill.setPillEnabled(false);
    EXPECT_DOUBLE_EQ(phAlpha(pill), 0.4);
    EXPECT_DOUBLE_EQ(phAlpha(*pill.stepper()), 0.4);
    EXPECT_FALSE(pill.stepper()->minusButton()->isEnabled());
    EXPECT_FALSE(pill.stepper()->plusButton()->isEnabled());
    EXPECT_TRUE(pill.stepper()->textField()->isReadOnly());
    pill.setPillEnabled(true);
    EXPECT_DOUBLE_EQ(phAlpha(pill), 1.0);
    EXPECT_FALSE(pill.stepper()->textField()->isReadOnly());
}

TEST(PHStepperPill, StepperSitsRightButNeverOverTheTitle) {
    // Right-aligned, the stepper starts at 200 - 87 - 6 = 107. In the pill of 120 that would be
    // 27, inside the title, so the start moves to 24 + 12 = 36.
    EXPECT_EQ(ph::stepperPillFrames(200, 24, 87).control, R(107, 3, 87, 22));
    EXPECT_EQ(ph::stepperPillFrames(120, 24, 87).control, R(36, 3, 87, 22));
    // A width of 60 leaves 14 for the button, and its minimum of 42 wins.
    EXPECT_EQ(ph::menuPillFrames(60).control, R(40, 3, 42, 22));
    EXPECT_EQ(ph::stepperFrames(87).plus, R(24 + 39 + 4, 1, 20, 20));
}

// --- segmented control ------------------------------------------------------------------------------

TEST(PHSegmented, FramesAndPresses) {
    PHSegmentedControl c({"Int", "Ext"});
    c.resize(100, 24);
    c.show();  // hidden widgets get their resize events only when shown
    int sent = 0;
    QWidget* sender = nullptr;
    c.action = [&](QWidget* s) {
        ++sent;
        sender = s;
    };
    EXPECT_EQ(frameOf(*c.labels()[0]), R(0, 7, 50, 15));
    EXPECT_EQ(frameOf(*c.labels()[1]), R(50, 7, 50, 15));
    c.press({10, 10});  // already selected
    EXPECT_EQ(sent, 0);
    // Each segment is 50 wide, so 99 / 50 truncates to index 1. The highlight of that segment is
    // its frame inset by 2 on each side: x 52, width 46, height 20.
    c.press({99, 10});
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(sender, &c);
    EXPECT_EQ(c.selectedIndex(), 1);
    EXPECT_EQ(c.highlightFrame(), R(52, 2, 46, 20));
    // An index past the end leaves the last segment selected, and choosing from code sends no
    // action.
    c.select(9);
    EXPECT_EQ(c.selectedIndex(), 1);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(ph::segmentAt(-5, 100, 2), 0);
    EXPECT_EQ(ph::segmentAt(500, 100, 2), 1);
    EXPECT_FALSE(ph::segmentHighlightFrame({100, 24}, 0, 0));
}

// --- menu button --------------------------------------------------------------------------------------

TEST(PHMenuButtonTest, SelectClampsAndTheMenuTicksAndResendsThePick) {
    PHMenuButton b({"→", "←", "↔→", "↔←"});
    b.resize(58, 22);
    b.show();
    // With four items, 7 is held to the last index, 3, and -1 to the first.
    b.select(7);
    EXPECT_EQ(b.selectedIndex(), 3);
    EXPECT_EQ(b.titleField()->text().toStdString(), "↔←");
    b.select(-1);
    EXPECT_EQ(b.selectedIndex(), 0);
    ui::testing::ScriptedMenuPresenter presenter;
    b.setMenuPresenter(&presenter);
    int sent = 0;
    b.action = [&](QWidget* s) {
        EXPECT_EQ(s, &b);
        ++sent;
    };
    b.select(1);
    b.openMenu();
    ASSERT_EQ(presenter.popUpCount(), 1);
    // The button is 22 high, so y 24 opens the menu 2 below its lower edge. The presenter is given
    // global coordinates, hence the mapping.
    const QPoint expected = b.mapToGlobal(QPoint(0, 24));
    EXPECT_EQ(presenter.lastPopUpLocation(), (ui::Point{double(expected.x()), double(expected.y())}));
    EXPECT_EQ(presenter.popUpLines(), (std::vector<std::string>{"→", "←  [checked]", "↔→", "↔←"}));
    EXPECT_TRUE(presenter.pickInPopUp("←"));  // the item already chosen
    EXPECT_EQ(sent, 1);
    EXPECT_TRUE(presenter.pickInPopUp("↔←"));
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(b.selectedIndex(), 3);
}

TEST(PHMenuButtonTest, APickAfterTheButtonWentDoesNothing) {
    ui::testing::ScriptedMenuPresenter presenter;
    // Created on the heap so that the test can destroy the button while its menu is still held.
    // The pick must then run without touching the deleted widget.
    auto* b = new PHMenuButton({"1", "2"});
    b->setMenuPresenter(&presenter);
    b->openMenu();
    const auto menu = presenter.lastPopUp();
    delete b;
    EXPECT_TRUE(menu->perform("1"));  // runs, finds no button
}

// --- checkbox and toggle pill -----------------------------------------------------------------------------

TEST(PHTogglePill, APressAnywhereFlipsAndSendsOnceFromThePill) {
    PHLabeledTogglePill pill("Inv");
    pill.resize(68, 28);
    pill.show();
    // The box sits 20 in from the right edge of the 68 wide pill, which leaves a margin of 6
    // behind its 14.
    EXPECT_EQ(frameOf(*pill.checkbox()), R(48, 7, 14, 14));
    std::vector<QWidget*> senders;
    pill.action = [&](QWidget* s) { senders.push_back(s); };
    pill.press({5, 5});
    EXPECT_TRUE(pill.checkbox()->isOn());
    pill.press({52, 10});  // over the box
    EXPECT_FALSE(pill.checkbox()->isOn());
    // The sender is the pill even for the press over the box, so an owner can compare it with the
    // pill it created. Two entries for two presses show that the box adds no action of its own.
    EXPECT_EQ(senders, (std::vector<QWidget*>{&pill, &pill}));
    pill.checkbox()->setOn(true);  // pushed in: sends nothing
    EXPECT_EQ(senders.size(), 2u);
}

// --- knob view ----------------------------------------------------------------------------------------------

TEST(PHKnob, OriginsDragAndSilentSetValue) {
    EXPECT_EQ(ph::knobOrigin(-3, 3), 0);
    EXPECT_EQ(ph::knobOrigin(0, 63), 0);
    EXPECT_EQ(ph::knobOrigin(5, 10), 5);
    PHKnobView knob("START", 0, 63, ui::Color::rgb(0, 1, 0));
    knob.resize(66, 66);
    knob.show();
    std::vector<double> reported;
    knob.onChange = [&](double v) { reported.push_back(v); };
    knob.setValue(10);
    EXPECT_TRUE(reported.empty());
    knob.pressAt({33, 33});
    // The pointer goes 66 up and leaves the view, and the drag still counts: the value rises from
    // 10 to 42. The single report comes from this move, with none added by the press or the
    // release.
    knob.dragTo({33, 33 - 66});
    knob.releaseAt({33, -33});
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.back(), 42);
    EXPECT_EQ(knob.currentValue(), 42);
    PHKnobView velocity("VEL", -64, 63, ui::Color::rgb(1, 0, 0));
    velocity.onChange = [&](double v) { reported.push_back(v); };
    // 100 is held to 63 both in the view and in the inner arc knob, so the two agree. The report
    // count below still stands at the one from the first knob's drag.
    velocity.setValue(100);
    EXPECT_EQ(velocity.currentValue(), 63);
    EXPECT_EQ(velocity.knob()->currentValue(), 63);
    EXPECT_EQ(reported.size(), 1u);
    // Compared as a difference, so the test does not depend on how many rebuilds construction and
    // resizing have already caused.
    const int before = knob.rebuildCount();
    knob.upper = 31;
    knob.rebuildKnob();
    EXPECT_EQ(knob.rebuildCount(), before + 1);
    EXPECT_EQ(knob.knob()->range().upper, 31);
    EXPECT_EQ(knob.knob()->currentValue(), 42);  // not clamped by the rebuild
}

}  // namespace
}  // namespace qv
