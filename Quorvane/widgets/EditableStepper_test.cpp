#include "Quorvane/widgets/EditableStepper.h"

#include <gtest/gtest.h>

#include <tuple>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "platform/ui/Stacks.h"
#include "platform/ui/Theme.h"
#include "platform/ui/testing/UiTest.h"

namespace qv::widgets {
namespace {

using ui::testing::grabPng;

// The preferences' use: 100 to 100000, step 100, with a second field to take
// the focus away.
struct StepperFixture : ::testing::Test {
    QWidget window;
    Observable<std::int64_t> value{500};
    int changes = 0;
    EditableStepper* stepper = nullptr;
    QLineEdit* other = new QLineEdit;

    void make(std::string suffix = {}, bool showPlus = false) {
        stepper = new EditableStepper(value, {100, 100000, 100, std::move(suffix), showPlus, [this] { ++changes; }});
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        ui::HStack{ui::margins(12), ui::spacing(12), stepper, other, ui::Stretch{}}.attachTo(&window);
        window.resize(220, 48);
        ASSERT_TRUE(ui::testing::activate(&window, other));
        // Activation may pass the focus through the field first, which
        // commits its unchanged text; count from here.
        changes = 0;
    }

    QLineEdit* field() const { return stepper->field(); }
    QColor textColor() const { return field()->palette().color(QPalette::Text); }
    void focusField() {
        field()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(field()->hasFocus());
    }
    void type(const char* text) {
        field()->selectAll();
        ui::testing::typeText(field(), text);
    }
    void clickArrow(bool up) {
        auto* arrows = stepper->arrows();
        ui::testing::click(arrows, QPoint(arrows->width() / 2, up ? 3 : arrows->height() - 3));
    }
};

TEST_F(StepperFixture, ReturnWithOutOfRangeTextKeepsEditingInRedAndLeavingRestoresTheValue) {
    make();
    EXPECT_EQ(field()->text(), "500");
    EXPECT_EQ(field()->width(), EditableStepper::kFieldWidth);
    grabPng(&window, "editable_stepper_valid", QUORVANE_TEST_ARTIFACTS);
    const QColor normal = textColor();

    focusField();
    type("50");
    ui::testing::sendKey(field(), Qt::Key_Return);
    EXPECT_TRUE(stepper->model().isEditing());
    EXPECT_TRUE(field()->hasFocus());
    EXPECT_EQ(field()->text(), "50");
    EXPECT_EQ(textColor(), ui::toQColor(ui::Theme::systemRed()));
    EXPECT_EQ(value.get(), 500);
    grabPng(&window, "editable_stepper_invalid", QUORVANE_TEST_ARTIFACTS);

    other->setFocus(Qt::MouseFocusReason);
    EXPECT_FALSE(stepper->model().isEditing());
    EXPECT_EQ(value.get(), 500);
    EXPECT_EQ(field()->text(), "500");
    EXPECT_EQ(textColor(), normal);
    EXPECT_EQ(changes, 0);
}

TEST_F(StepperFixture, LeavingWithBadTextWritesBackTheValueHeldWhenEditingBegan) {
    make();
    focusField();
    value.set(2000);  // from outside, while editing: not shown
    EXPECT_EQ(field()->text(), "500");
    type("12x");
    EXPECT_EQ(textColor(), ui::toQColor(ui::Theme::systemRed()));
    other->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(value.get(), 500);
    EXPECT_EQ(field()->text(), "500");
    EXPECT_EQ(changes, 0);
    // Outside changes show again once editing is over, still without onChange.
    value.set(3000);
    EXPECT_EQ(field()->text(), "3000");
    EXPECT_EQ(changes, 0);
}

TEST_F(StepperFixture, ReturnAndLeavingCommitGoodTextOnce) {
    make();
    focusField();
    type("1500");
    ui::testing::sendKey(field(), Qt::Key_Return);
    EXPECT_EQ(value.get(), 1500);
    EXPECT_FALSE(stepper->model().isEditing());
    EXPECT_FALSE(field()->hasFocus());
    EXPECT_EQ(changes, 1);

    focusField();
    type(" 2500 ");
    other->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(value.get(), 2500);
    EXPECT_EQ(changes, 2);
}

TEST_F(StepperFixture, FocusShowsThePlainNumberWithoutSuffixOrPlus) {
    value.set(1200);
    make(" ms", true);
    EXPECT_EQ(field()->text(), "+1200 ms");
    focusField();
    EXPECT_EQ(field()->text(), "1200");
    other->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(field()->text(), "+1200 ms");
}

TEST_F(StepperFixture, ArrowsStepWithinTheRangeAndStopAtItsEnds) {
    value.set(200);
    make();
    clickArrow(false);
    EXPECT_EQ(value.get(), 100);
    EXPECT_EQ(field()->text(), "100");
    clickArrow(false);  // at the lower end: the arrow is inactive
    EXPECT_EQ(value.get(), 100);
    EXPECT_FALSE(stepper->arrows()->canStepDown());

    value.set(99950);
    clickArrow(true);
    EXPECT_EQ(value.get(), 100000);
    clickArrow(true);
    EXPECT_EQ(value.get(), 100000);
    EXPECT_EQ(changes, 2);

    // A step while the field is being edited ends the edit; leaving then
    // writes nothing more.
    focusField();
    type("abc");
    clickArrow(false);
    EXPECT_EQ(value.get(), 99900);
    EXPECT_FALSE(stepper->model().isEditing());
    EXPECT_EQ(field()->text(), "99900");
    other->setFocus(Qt::MouseFocusReason);
    EXPECT_EQ(value.get(), 99900);
    EXPECT_EQ(changes, 3);
}

// To the keyboard it is the spin button every stepped number is: one stop
// that the arrows and + and - step, whose field a digit or F2 opens; Return
// takes a good number and Escape drops the edit, and both hand the keyboard
// back to the stepper, in its own window.
TEST_F(StepperFixture, TheKeyboardStepsTypesAndComesBackToTheStepper) {
    make();
    stepper->setLabel("Max messages in buffer");
    EXPECT_EQ(stepper->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(field()->focusPolicy(), Qt::ClickFocus);
    stepper->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(stepper->hasFocus());
    for (const auto& [key, modifiers, expected] : {std::tuple{Qt::Key_Up, Qt::NoModifier, 600},
                                                   {Qt::Key_Down, Qt::NoModifier, 500},
                                                   {Qt::Key_Plus, Qt::ShiftModifier, 600},
                                                   {Qt::Key_Minus, Qt::NoModifier, 500}}) {
        ui::testing::sendKey(stepper, key, modifiers);
        EXPECT_EQ(value.get(), expected);
        EXPECT_EQ(field()->text().toStdString(), std::to_string(expected));
    }
    EXPECT_EQ(changes, 4);

    // A digit opens the field with it; Return takes the number.
    ui::testing::sendKey(stepper, Qt::Key_7);
    ASSERT_TRUE(field()->hasFocus());
    EXPECT_EQ(field()->text(), "7");
    EXPECT_EQ(textColor(), ui::toQColor(ui::Theme::systemRed()));  // below the range
    ui::testing::typeText(field(), "00");
    grabPng(&window, "editable_stepper_typing", QUORVANE_TEST_ARTIFACTS);
    ui::testing::sendKey(field(), Qt::Key_Return);
    EXPECT_EQ(value.get(), 700);
    EXPECT_TRUE(stepper->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), stepper);
    EXPECT_EQ(field()->text(), "700");

    // F2 opens it as it is; Escape leaves the value and the window alone.
    ui::testing::sendKey(stepper, Qt::Key_F2);
    ASSERT_TRUE(field()->hasFocus());
    ui::testing::typeText(field(), "9");
    ui::testing::sendKey(field(), Qt::Key_Escape);
    EXPECT_EQ(value.get(), 700);
    EXPECT_EQ(field()->text(), "700");
    EXPECT_TRUE(stepper->hasFocus());
    EXPECT_EQ(changes, 5);
    grabPng(&window, "editable_stepper_focused", QUORVANE_TEST_ARTIFACTS);

    // A screen reader reads one named spin button, and its field by the same name.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(stepper);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::SpinBox);
    EXPECT_EQ(a->text(QAccessible::Name), "Max messages in buffer");
    EXPECT_EQ(a->text(QAccessible::Value), "700");
    ASSERT_NE(a->valueInterface(), nullptr);
    EXPECT_EQ(a->valueInterface()->minimumStepSize().toDouble(), 100);
    a->actionInterface()->doAction("Increase");
    EXPECT_EQ(value.get(), 800);
    a->valueInterface()->setCurrentValue(250000);  // clamped into the range
    EXPECT_EQ(value.get(), 100000);
    EXPECT_EQ(a->text(QAccessible::Value), "100000");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(field())->text(QAccessible::Name), "Max messages in buffer");
}

}  // namespace
}  // namespace qv::widgets
