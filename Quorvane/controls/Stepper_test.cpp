// The stepper row and its typed-value editor: steps, bounds, texts, the
// three MIDI-learn decorations, the editor's accepted syntax and cycle, its
// placement over the value box at a zoom, and grabs of both.
#include <gtest/gtest.h>

#include <cmath>

#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <string>
#include <vector>

#include "Quorvane/controls/LabelControl.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/NativeViewPlacement.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;

// Fixture for the stepper tests. Steppers made by stepper() append the values they report to
// changes, so comparing that whole list catches a missing, wrong or doubled report. Presses go
// either through a NodeControlTestHost, which lays the row out, or straight to mouseDown after a
// manual layout, since the hit boxes come from layout.
class StepperTest : public ::testing::Test {
protected:
    // Work the controls put off to a later turn lands in this virtual scheduler and waits there
    // until a test calls runPending.
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override {
        // Bindings are removed by node id, so what a test configured under its own random node
        // does not outlive it. The scheduler pointer is cleared here because the scheduler is a
        // member that dies with the fixture.
        removeAllMIDILearnBindings(node);
        setNodeControlScheduler(nullptr);
    }

    MIDILearnDescriptor descriptor(std::string name) const {
        MIDILearnDescriptor d;
        d.nodeID = node;
        // The name is copied here and moved from two lines below; swapping the two would leave the
        // port id with a moved-from string. The port id ends up in the accessibility identifiers,
        // the display name in the menu titles.
        d.portID = name;
        d.displayName = std::move(name);
        d.placement = MIDILearnDotPlacement::stepper;
        return d;
    }

    std::shared_ptr<StepperControl> stepper(StepperRange range, std::int64_t value, std::int64_t step = 1,
                                            std::string suffix = "", bool showPlus = false) {
        // The caption "Offset" is what the identifier "stepper-offset" is built from as long as no
        // port id is set. The callback captures the fixture, so the control must not report after
        // the test ends.
        return StepperControl::make("Offset", range, value, step, std::move(suffix), showPlus,
                                    [this](std::int64_t v) { changes.push_back(v); });
    }

    // Typing replaces the selection; the whole text comes as one key event
    // (any characters), nothing typed is a backspace.
    static void type(QLineEdit* field, const std::string& text) {
        // An event with empty text would insert nothing and leave the old number standing.
        // Backspace deletes the selection, which covers the whole text once the editor has opened.
        if (text.empty()) {
            QTest::keyClick(field, Qt::Key_Backspace);
            return;
        }
        // The line edit inserts the text an event carries, whatever the key code, so strings such
        // as a no-break space or Arabic digits need no matching key.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromStdString(text));
        QApplication::sendEvent(field, &press);
    }
    static void returnKey(QLineEdit* field) { QTest::keyClick(field, Qt::Key_Return); }
    // Focus moves elsewhere (a click outside the field).
    static void loseFocus(QLineEdit* field) {
        // The event is sent straight to the field, so the test depends on neither an active window
        // nor the field really holding the focus.
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(field, &out);
    }

    ui::VirtualScheduler scheduler;
    UUID node = UUID::random();
    // Values passed to onChange, oldest first.
    std::vector<std::int64_t> changes;
};

TEST_F(StepperTest, ClusterGeometryAndPressesAtWidth200) {
    auto s = stepper({0, 100}, 10);
    NodeControlTestHost view(200);
    view.setControls({s});
    // The cluster is right-aligned with a margin of 8: "+" ends at 200 - 8 = 192 and starts at
    // 174, the value box takes 40 before it from 134, and "−" 18 before that from 116.
    EXPECT_EQ(s->minusFrame(), (ui::Rect{{116, 2}, {18, 18}}));
    EXPECT_EQ(s->valueFrame(), (ui::Rect{{134, 2}, {40, 18}}));
    EXPECT_EQ(s->plusFrame(), (ui::Rect{{174, 2}, {18, 18}}));
    // The text is inset by 3 on either side of the box, 134 + 3 = 137 and 40 - 6 = 34 wide.
    EXPECT_EQ(s->valueTextLayer()->frame(), (ui::Rect{{137, 4}, {34, 14}}));

    // One point inside "+", which starts at 174.
    EXPECT_TRUE(view.press(*s, {175, 10}));
    EXPECT_EQ(s->currentValue(), 11);
    EXPECT_FALSE(s->isEditing());
    EXPECT_TRUE(view.press(*s, {120, 10}, 2));  // a double click steps twice: two presses
    EXPECT_TRUE(view.press(*s, {120, 10}, 2));
    EXPECT_EQ(changes, (std::vector<std::int64_t>{11, 10, 9}));
    // One point left of "+", so still the value box: this opens the editor and does not step.
    EXPECT_TRUE(view.press(*s, {173, 10}));
    EXPECT_TRUE(s->isEditing());
    EXPECT_FALSE(view.press(*s, {60, 10}));  // the caption
}

TEST_F(StepperTest, StepsStopAtTheBoundsWithoutReporting) {
    auto top = stepper({1, 32}, 32);
    top->layout(0, 200);
    // The value is already the upper bound 32, so the press counts as handled yet reports nothing.
    EXPECT_TRUE(top->mouseDown({180, 10}, {}));
    EXPECT_TRUE(changes.empty());

    auto slew = stepper({0, 2000}, 1995, 10, "ms");
    slew->layout(0, 200);
    EXPECT_TRUE(slew->mouseDown({180, 10}, {}));
    // 1995 + 10 would be 2005; the step is cut to the bound, and the value reported is the 2000
    // reached.
    EXPECT_EQ(slew->currentValue(), 2000);
    EXPECT_EQ(slew->valueTextLayer()->string(), "2000ms");
    EXPECT_EQ(slew->valueTextLayer()->fontSize(), 11);  // the box is as wide as the widest value
    // The 6 is the text's inset, 3 on either side.
    EXPECT_GE(slew->valueFrame().size.width, 6 + ui::Fonts::textWidth("2000ms", slew->valueTextLayer()->font()));
    EXPECT_EQ(changes, std::vector<std::int64_t>{2000});

    // A live value beyond the range shows unchanged; a step lands on the bound.
    slew->applyMIDILearnLiveValue(1e300);
    // 1e300 does not fit 64 bits, so it saturates at the largest integer. The next step up starts
    // from there and must reach the bound without overflowing.
    EXPECT_EQ(slew->valueTextLayer()->string(), "9223372036854775807ms");
    EXPECT_TRUE(slew->mouseDown({180, 10}, {}));
    EXPECT_EQ(slew->currentValue(), 2000);
    slew->applyMIDILearnLiveValue(std::nan(""));
    EXPECT_EQ(slew->currentValue(), 2000);  // NaN: the configured value
    // A shorter value in the same box is shown at full size again.
    slew->applyMIDILearnLiveValue(5);
    EXPECT_EQ(slew->valueTextLayer()->string(), "5ms");
    EXPECT_EQ(slew->valueTextLayer()->fontSize(), 11);
}

TEST_F(StepperTest, PlusSignsLiveValuesAndDisabledRows) {
    auto s = stepper({-127, 127}, 0, 1, "", true);
    s->layout(0, 200);
    EXPECT_EQ(s->formatValue(0), "0");
    EXPECT_EQ(s->formatValue(1), "+1");
    EXPECT_EQ(s->formatValue(-1), "-1");
    s->applyMIDILearnLiveValue(2.5);
    // Halves round away from zero, so 2.5 shows as 3, and the sign is added because showPlus is
    // on.
    EXPECT_EQ(s->valueTextLayer()->string(), "+3");
    EXPECT_EQ(s->accessibilityTextItems()[0].value, "+3");
    // A live value changes only what is shown. The configured value stays 0, which is what the row
    // returns to when the live value is withdrawn.
    EXPECT_EQ(s->configValue(), 0);
    s->applyMIDILearnLiveValue(std::nullopt);
    EXPECT_EQ(s->valueTextLayer()->string(), "0");

    EXPECT_EQ(s->accessibilityActionItems()[0].identifier, "stepper-offset");
    // One action covers all three boxes: 18 + 40 + 18 = 76, from 116 to 192.
    EXPECT_EQ(s->accessibilityActionItems()[0].frame, (ui::Rect{{116, 2}, {76, 18}}));
    EXPECT_TRUE(s->performAccessibilityAction("stepper-offset"));               // one step up
    // "−" starts at 116 and its area grows by 4, so 113 still counts as "−" and steps from 1 back
    // to 0.
    EXPECT_TRUE(s->performAccessibilityActionAt("stepper-offset", {113, 10}));  // within 4 of "−"
    EXPECT_EQ(changes, (std::vector<std::int64_t>{1, 0}));

    const double enabledCaption = s->labelLayer()->foregroundColor().alpha;
    s->setEnabled(false);
    // setEnabled only stores the flag; the colors and the line edit's own state change here.
    s->applyEnabledState();
    EXPECT_LT(s->labelLayer()->foregroundColor().alpha, enabledCaption);  // dimmed, not brighter
    EXPECT_FALSE(s->mouseDown({180, 10}, {}));
    EXPECT_FALSE(s->mouseDown({150, 10}, {}));
    EXPECT_FALSE(s->isEditing());
    EXPECT_FALSE(s->performAccessibilityAction("stepper-offset"));
    EXPECT_EQ(s->valueTextLayer()->foregroundColor(), ui::Theme::secondaryLabel());
    EXPECT_EQ(s->minusBgLayer()->backgroundColor(), ui::Color::white(0.035));
    EXPECT_FALSE(s->textField()->isEnabled());
    // Still the two reports from before the row was disabled; neither the presses nor the action
    // added one.
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(StepperTest, RightClicksFindTheDecorationUnderThePointer) {
    auto s = stepper({-12, 12}, 0);
    NodeControlTestHost view(200);
    view.setControls({s});
    // Without a decoration there is no menu to offer.
    EXPECT_EQ(view.rightClick(*s, {60, 10}), nullptr);
    s->configureMIDILearn(descriptor("Transpose"));
    s->configureMinusMIDILearn(descriptor("Transpose Down"));
    s->configurePlusMIDILearn(descriptor("Transpose Up"));
    view.relayout();
    EXPECT_EQ(s->midiLearnPortID(), "Transpose");
    // Once a port id is set it replaces the caption in the identifier, so "stepper-offset" would
    // no longer match.
    EXPECT_EQ(s->accessibilityActionItems()[0].identifier, "stepper-transpose");

    // A null or empty menu becomes "none", so a failure reads as a wrong title and does not crash
    // the test.
    auto firstTitle = [](const std::shared_ptr<ui::Menu>& menu) {
        return menu && !menu->items().empty() ? menu->items()[0].title : std::string("none");
    };
    EXPECT_EQ(firstTitle(view.rightClick(*s, {113, 10})), "MIDI Learn Transpose Down");  // 3 left of "−"
    // "+" ends at 192, so 195 is 3 to its right and within the 4 its menu area grows by.
    EXPECT_EQ(firstTitle(view.rightClick(*s, {195, 10})), "MIDI Learn Transpose Up");
    EXPECT_EQ(firstTitle(view.rightClick(*s, {40, 10})), "MIDI Learn Transpose");  // the caption
    // The three clicks above; the first one, made before any decoration existed, popped up
    // nothing.
    EXPECT_EQ(view.presenter().popUpCount(), 3);
    EXPECT_EQ(firstTitle(s->accessibilityMenu("stepper-transpose")), "MIDI Learn Transpose");

    s->teardown();
    EXPECT_FALSE(s->midiLearnDecorator() || s->minusMIDILearnDecorator() || s->plusMIDILearnDecorator());
    EXPECT_EQ(s->midiLearnPortID(), std::nullopt);
}

// One typed text with the outcome expected of it; shown is compared only when a value is
// committed.
struct TypedCase {
    std::string text;
    std::optional<std::int64_t> committed;  // none: invalid
    std::string shown;                      // after the commit
};

TEST_F(StepperTest, TypedValuesAcceptedOrRefused) {
    // With the suffix "ms" and the range 0 to 2000: "250 ms" loses the suffix and then the blank
    // left before it. "250 MS" keeps its suffix, as case counts, and fails on the letters. "2001"
    // parses but lies above the range.
    const std::vector<TypedCase> millis{
        {"250ms", 250, "250ms"}, {"250 ms", 250, "250ms"}, {"250", 250, "250ms"},
        {"+250", 250, "250ms"},  {" 250 ", 250, "250ms"},  {"\u00A0250\u2028", 250, "250ms"},
        {"250 MS", {}, ""},      {"2001", {}, ""},         {"", {}, ""}};
    // Just one leading "+" is removed, so "+-5" becomes "-5" and is accepted, while "+ 5" leaves a
    // blank before the digit and is refused. The last text has 25 digits, more than 64 bits can
    // hold.
    const std::vector<TypedCase> signedCases{{"+12", 12, "+12"},
                                             {"+-5", -5, "-5"},
                                             {"-5", -5, "-5"},
                                             {"+ 5", {}, ""},
                                             {"12.5", {}, ""},
                                             {"1e3", {}, ""},
                                             {"\u0661\u0662", {}, ""},  // digits other than 0 to 9
                                             {"1234567890123456789012345", {}, ""}};
    // Runs each case on a new control and host, so no editor state carries over. The start value
    // must differ from the committed ones, because committing an unchanged value reports nothing
    // and the check on changes would fail.
    auto run = [&](const std::vector<TypedCase>& cases, StepperRange range, std::string suffix, bool showPlus,
                   std::int64_t start) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            changes.clear();
            auto s = stepper(range, start, 1, suffix, showPlus);
            NodeControlTestHost view(200);
            view.setControls({s});
            // A failed ASSERT returns from this lambda only: the rest of the list is skipped, but
            // the other list still runs.
            ASSERT_TRUE(view.press(*s, {150, 10}));
            ASSERT_TRUE(s->isEditing());
            QLineEdit* field = s->textField();
            type(field, c.text);
            // Validity is judged while typing, before Return is pressed.
            EXPECT_EQ(s->editorShowsInvalid(), !c.committed);
            returnKey(field);
            // For a refused text Return has left the editor open, and this is what closes it.
            loseFocus(field);  // Return ends editing: the end callback commits the same again
            if (c.committed) {
                EXPECT_FALSE(s->isEditing());
                EXPECT_EQ(s->configValue(), *c.committed);
                EXPECT_EQ(s->valueTextLayer()->string(), c.shown);
                // Exactly one entry, although Return and the lost focus both reach the commit.
                EXPECT_EQ(changes, std::vector<std::int64_t>{*c.committed});
            } else {
                EXPECT_FALSE(s->isEditing());  // focus lost: back to the last good value
                EXPECT_EQ(s->configValue(), start);
                EXPECT_TRUE(changes.empty());
            }
        }
    };
    run(millis, {0, 2000}, "ms", false, 100);
    run(signedCases, {-127, 127}, "", true, 0);
}

TEST_F(StepperTest, EditorCycleFromOpenToCommitOrFallback) {
    auto s = stepper({0, 2000}, 250, 10, "ms");
    NodeControlTestHost view(200);
    view.setControls({s});
    QLineEdit* field = s->textField();
    // The field sits in a container widget, and it is the container that is shown and hidden.
    EXPECT_TRUE(field->parentWidget()->isHidden());
    EXPECT_EQ(field->text(), "250ms");

    ASSERT_TRUE(view.press(*s, {150, 10}));
    EXPECT_FALSE(field->parentWidget()->isHidden());
    EXPECT_TRUE(s->valueTextLayer()->isHidden());
    EXPECT_EQ(field->text(), "250");  // plain, without the suffix
    EXPECT_EQ(field->selectedText(), "250");

    // Invalid while typing: red with a 1-point red border; Return keeps it open.
    type(field, "5000");
    // 5000 is a proper number, but above the upper bound 2000.
    EXPECT_TRUE(s->editorShowsInvalid());
    EXPECT_TRUE(field->styleSheet().contains("1px solid"));
    returnKey(field);
    EXPECT_TRUE(s->isEditing());
    QTest::keyClick(field, Qt::Key_Escape);  // the field's default: nothing
    EXPECT_TRUE(s->isEditing());
    loseFocus(field);  // a click elsewhere restores the last good value
    EXPECT_FALSE(s->isEditing());
    EXPECT_EQ(s->valueTextLayer()->string(), "250ms");
    EXPECT_FALSE(s->valueTextLayer()->isHidden());
    EXPECT_TRUE(field->parentWidget()->isHidden());
    EXPECT_FALSE(field->styleSheet().contains("solid"));
    EXPECT_TRUE(changes.empty());

    // The same value again ends editing without a report; typed values are
    // not snapped to the step.
    ASSERT_TRUE(view.press(*s, {150, 10}));
    // The list checked below holds only 123, which proves that this commit of the unchanged 250
    // reported nothing.
    type(field, "250");
    returnKey(field);
    EXPECT_FALSE(s->isEditing());
    ASSERT_TRUE(view.press(*s, {150, 10}));
    // 123 is no multiple of the step 10 and must come through as typed.
    type(field, "123");
    returnKey(field);
    EXPECT_EQ(changes, std::vector<std::int64_t>{123});
    // Live values wait while editing.
    ASSERT_TRUE(view.press(*s, {150, 10}));
    // The field keeps 123, and closing it commits that text, so the live 7 does not show up
    // afterwards.
    s->applyMIDILearnLiveValue(7);
    EXPECT_EQ(field->text(), "123");
    loseFocus(field);
    EXPECT_EQ(s->currentValue(), 123);
}

TEST_F(StepperTest, TeardownWhileEditingCommitsNothing) {
    auto s = stepper({0, 500}, 20);
    NodeControlTestHost view(200);
    view.setControls({s});
    ASSERT_TRUE(view.press(*s, {150, 10}));
    // A QPointer turns null when the widget is deleted, which the last check relies on.
    QPointer<QWidget> container = s->nativeContainerView();
    // 300 lies within the range, so a commit during teardown would show up in changes.
    type(s->textField(), "300");
    view.host().removeAllControls();
    EXPECT_TRUE(changes.empty());
    EXPECT_FALSE(s->isEditing());
    ASSERT_TRUE(container);
    // Removing the controls detaches and hides the container but does not delete it, since s still
    // owns the row.
    EXPECT_EQ(container->parentWidget(), nullptr);
    EXPECT_TRUE(container->isHidden());
    loseFocus(s->textField());  // no callback reaches the torn-down row
    EXPECT_TRUE(changes.empty());
    s.reset();
    // No event loop runs here, so deferred deletes have to be flushed by hand before the container
    // can be expected gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(container);
}

TEST_F(StepperTest, EditorRightClickShowsTheLearnMenuOnTheNextTurn) {
    auto s = stepper({0, 127}, 64);
    NodeControlTestHost view(200);
    view.setControls({s});
    s->configureMIDILearn(descriptor("Threshold"));
    ASSERT_TRUE(view.press(*s, {150, 10}));
    QContextMenuEvent fieldClick(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(300, 300));
    QApplication::sendEvent(s->textField(), &fieldClick);
    // The click only queues the menu; it pops up when the scheduler runs.
    EXPECT_EQ(view.presenter().popUpCount(), 0);
    scheduler.runPending();
    ASSERT_EQ(view.presenter().popUpCount(), 1);
    EXPECT_EQ(view.presenter().lastPopUp()->items()[0].title, "MIDI Learn Threshold");
    // The menu opens at the event's global position, not at the point (5, 5) inside the field.
    EXPECT_EQ(view.presenter().lastPopUpLocation(), (ui::Point{300, 300}));

    // A click on the container itself, outside the field's own handling, must lead to the same
    // menu.
    QContextMenuEvent containerClick(QContextMenuEvent::Mouse, QPoint(2, 2), QPoint(310, 310));
    QApplication::sendEvent(s->nativeContainerView(), &containerClick);
    scheduler.runPending();
    EXPECT_EQ(view.presenter().popUpCount(), 2);
    EXPECT_TRUE(s->isEditing());  // a menu keeps the editor open
}

TEST_F(StepperTest, EditorSitsOverTheValueBoxAtTheZoom) {
    auto s = stepper({0, 2000}, 250, 10, "ms");
    NodeControlTestHost view(200, 2.0);
    // The extra row only pushes s down, so that the placement has to take the row's offset into
    // account as well as the zoom.
    view.setControls({stepper({1, 4}, 2), s});
    // The second row starts at y 24: its value box, widened for "2000ms", twice.
    QWidget* container = s->nativeContainerView();
    EXPECT_EQ(container->parentWidget(), &view);
    const ui::Rect box = s->valueFrame();
    EXPECT_GT(box.size.width, 40);
    // Vertically the box starts 2 into the row: (24 + 2) * 2 = 52, and it is 18 * 2 = 36 high.
    EXPECT_EQ(container->geometry(),
              QRect(int(std::lround(box.minX() * 2)), 52, int(std::lround(box.size.width * 2)), 36));
    EXPECT_EQ(s->textField()->geometry(), QRect(0, 0, container->width(), 36));
    EXPECT_EQ(s->textField()->font().pixelSize(), 22);  // 11 points, twice
    // Only a native-view row of the host's own tree is placed.
    ui::LayerHost elsewhere;
    // The row belongs to view's layer tree, not to this host's, so placing is refused and the
    // container keeps its parent.
    EXPECT_FALSE(placeNativeView(*s, elsewhere, 2));
    EXPECT_EQ(container->parentWidget(), &view);
    auto label = LabelControl::make("Mode", "Clip");
    // The label's layer joins view's tree first, so the refusal below can only come from the label
    // having no native view.
    view.rootLayer().addSublayer(label->layer());
    EXPECT_FALSE(placeNativeView(*label, view, 2));
    ASSERT_TRUE(view.press(*s, {150, 10}));
    EXPECT_FALSE(container->isHidden());
    EXPECT_FALSE(view.grab("stepper-editor-zoom2", QUORVANE_TEST_ARTIFACTS).empty());
    // "x" is neither the suffix nor a digit, so the text is invalid.
    type(s->textField(), "25x");
    EXPECT_TRUE(s->editorShowsInvalid());
    EXPECT_FALSE(view.grab("stepper-editor-invalid-zoom2", QUORVANE_TEST_ARTIFACTS).empty());
}

// Draws four kinds of row into one picture: with a suffix, with a plus sign and MIDI learn under
// the pointer, disabled, and plain. The test only checks that the grab is not empty; the look
// itself is not compared.
TEST_F(StepperTest, GrabOfStepperRows) {
    NodeControlTestHost view(220);
    auto disabled = StepperControl::make("Octaves", {1, 4}, 2, 1, "", false, {});
    auto learned = StepperControl::make("Transpose", {-127, 127}, 12, 1, "", true, {});
    view.setControls({StepperControl::make("Slew (ms)", {0, 2000}, 200, 10, "ms", false, {}), learned, disabled,
                      StepperControl::make("Threshold", {0, 127}, 0, 1, "", false, {})});
    learned->configureMIDILearn(descriptor("Transpose"));
    learned->hover({100, 10}, {});
    disabled->setEnabled(false);
    disabled->applyEnabledState();
    view.relayout();
    EXPECT_FALSE(view.grab("stepper-rows", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
