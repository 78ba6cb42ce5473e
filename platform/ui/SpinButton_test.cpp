/*
 * Tests SpinButton through its two inputs, key events and Qt's accessibility interface. The
 * fixture's actions read and write a plain int and record the texts the editor is opened with, so
 * the tests can check what reached them. GoogleTest makes a new fixture for each test, so both
 * start from 4.
 */
#include "platform/ui/SpinButton.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QKeyEvent>

#include <string>
#include <vector>

#include "platform/ui/testing/UiTest.h"

namespace qv::ui {
namespace {

// A number from 0 to 10 shown as "<n> st", and what was asked of it.
struct SpinButtonFixture : ::testing::Test {
    QWidget window;
    // Owned by window, its parent, which deletes it with the fixture.
    SpinButton* button = new SpinButton(&window);
    int value = 4;
    std::vector<std::string> edits;

    SpinButtonFixture() {
        SpinButtonActions actions;
        // The first and third fields come back as currentValue and maximumValue in the screen
        // reader test.
        actions.number = [this]() -> std::optional<AccessibilityNumber> {
            return AccessibilityNumber{double(value), 0, 10, 1};
        };
        actions.text = [this] { return std::to_string(value) + " st"; };
        actions.step = [this](int direction) { value = std::clamp(value + direction, 0, 10); };
        actions.edit = [this](const std::string& typed) { edits.push_back(typed); };
        actions.set = [this](double v) { value = int(v); };
        // Called once all callbacks are filled in, because publishing reads the text and the
        // number at once.
        button->setActions(std::move(actions));
        button->setLabel("Semitones");
        button->setGeometry(10, 10, 60, 20);
    }
    // Qt owns the returned interface, so tests must not delete it.
    QAccessibleInterface* accessible() const { return QAccessible::queryAccessibleInterface(button); }
};

TEST_F(SpinButtonFixture, TheKeysStepOrOpenTheEditorAndLeaveTheRestAlone) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int value;         // after the key
        const char* edit;  // what the editor opened with; null: not opened
    };
    // The rows share one value, so their order matters: it goes from 4 to 5, 6, 7, 6, 5 and then
    // stays at 5. A row added in the middle shifts the expected values after it.
    const Case cases[] = {
        {Qt::Key_Up, Qt::NoModifier, 5, nullptr},
        {Qt::Key_Plus, Qt::ShiftModifier, 6, nullptr},  // "+" is shifted on many layouts
        {Qt::Key_Plus, Qt::KeypadModifier, 7, nullptr},
        {Qt::Key_Down, Qt::NoModifier, 6, nullptr},
        {Qt::Key_Minus, Qt::NoModifier, 5, nullptr},
        {Qt::Key_Up, Qt::ShiftModifier, 5, nullptr},
        {Qt::Key_Up, Qt::ControlModifier, 5, nullptr},
        {Qt::Key_A, Qt::NoModifier, 5, nullptr},
        {Qt::Key_Return, Qt::NoModifier, 5, ""},
        {Qt::Key_F2, Qt::NoModifier, 5, ""},
        {Qt::Key_7, Qt::NoModifier, 5, "7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
        // Cleared for each row, so a text recorded by an earlier one cannot count here; value is
        // carried over on purpose.
        edits.clear();
        testing::sendKey(button, c.key, c.modifiers);
        EXPECT_EQ(value, c.value);
        // An empty string expects one call with no typed text, as for Return; null expects no
        // call.
        if (c.edit)
            EXPECT_EQ(edits, std::vector<std::string>{c.edit});
        else
            EXPECT_TRUE(edits.empty());
    }
}

TEST_F(SpinButtonFixture, AScreenReaderReadsAndStepsItAsASpinButton) {
    EXPECT_EQ(button->focusPolicy(), Qt::TabFocus);
    QAccessibleInterface* a = accessible();
    // ASSERT ends the test here, before a null interface would be dereferenced below.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::SpinBox);
    EXPECT_EQ(a->text(QAccessible::Name), "Semitones");
    EXPECT_EQ(a->text(QAccessible::Value), "4 st");
    ASSERT_NE(a->valueInterface(), nullptr);
    EXPECT_EQ(a->valueInterface()->currentValue().toDouble(), 4);
    EXPECT_EQ(a->valueInterface()->maximumValue().toDouble(), 10);

    // Its actions and the keys read the number again after stepping it.
    a->actionInterface()->doAction("Increase");
    EXPECT_EQ(a->text(QAccessible::Value), "5 st");
    // Two steps down from 5 give 3.
    testing::sendKey(button, Qt::Key_Down);
    testing::sendKey(button, Qt::Key_Down);
    EXPECT_EQ(a->valueInterface()->currentValue().toDouble(), 3);
    // Runs the published setter, which calls actions.set and then refreshes, so the text follows
    // without a call from here.
    a->valueInterface()->setCurrentValue(9);
    EXPECT_EQ(a->text(QAccessible::Value), "9 st");

    // A change made elsewhere shows once refreshed.
    value = 1;
    // value was assigned directly, past the button's actions, so nothing else publishes the new
    // text.
    button->refresh();
    EXPECT_EQ(a->text(QAccessible::Value), "1 st");
}

}  // namespace
}  // namespace qv::ui
