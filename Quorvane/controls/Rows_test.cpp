// The label, separator, toggle, picker and button rows: geometry, state,
// accessibility, MIDI learn, and a grab of each at width 220.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/LabelControl.h"
#include "Quorvane/controls/LayerHostHostingView.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/PanelShapes.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SeparatorControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/core/testing/ScriptedMenuPresenter.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using ui::testing::ScriptedMenuPresenter;

ui::Rect frameOf(const ui::Layer& l) {
    return l.frame();
}

MIDILearnDescriptor descriptorFor(const UUID& node, std::string port, MIDILearnDotPlacement placement) {
    MIDILearnDescriptor d;
    // One node per test lets TearDown() remove exactly the bindings made for it.
    d.nodeID = node;
    d.portID = std::move(port);
    // Copied from the descriptor, since port was moved from on the line before.
    d.displayName = d.portID;
    d.placement = placement;
    return d;
}

class RowsTest : public ::testing::Test {
protected:
    // Controls take their timers from this virtual scheduler, so a flash ends only when a test
    // advances the time.
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override {
        // Bindings are kept outside the fixture under the node's identifier, and the scheduler
        // dies with the fixture; both are detached here so that nothing carries over into the next
        // test.
        removeAllMIDILearnBindings(node);
        setNodeControlScheduler(nullptr);
    }

    // Shows the rows in a layer host 220 wide and writes its grab.
    void grab(const std::vector<std::shared_ptr<NodeControl>>& rows, const std::string& name,
              std::optional<std::string> hoveredPort = std::nullopt) {
        ui::LayerHost view;
        NodeControlHost host;
        host.setHoveredValuePortID(std::move(hoveredPort));
        host.setControls(rows);
        // The grab is 4 higher than the sum of its rows, so a single row of 22 gives a height of
        // 26.
        double height = 4;
        for (const auto& r : rows) {
            r->layout(0, 220);
            height += r->height();
        }
        view.resize(220, static_cast<int>(height));
        view.rootLayer().setBackgroundColor(ui::Theme::windowBackground());
        view.rootLayer().addSublayer(host.containerLayer());
        host.containerLayer()->setFrame({{0, 0}, {220, height}});
        host.layout({220, height});
        // The tree is dumped before and after the grab and must match, which catches a control
        // that changes its layers while being painted.
        const std::string first = ui::dumpLayerTree(*host.containerLayer());
        EXPECT_FALSE(ui::testing::grabPng(&view, name, QUORVANE_TEST_ARTIFACTS).empty());
        EXPECT_EQ(ui::dumpLayerTree(*host.containerLayer()), first) << name;
        // Takes the rows out while the host and the view still exist; both are locals of this
        // function.
        host.removeAllControls();
    }

    ui::VirtualScheduler scheduler;
    UUID node = UUID::random();
};

// At width 100 the margins of 8 leave 84, split into two halves of 42. The row's own offset of 2
// does not show in the child frames, which are relative to the row.
TEST_F(RowsTest, LabelSplitsTheWidthBetweenCaptionAndValue) {
    auto label = LabelControl::make("Mode", "Clip");
    label->layout(2, 100);
    EXPECT_EQ(label->height(), 22);
    EXPECT_EQ(frameOf(*label->labelLayer()), (ui::Rect{{8, 4}, {42, 14}}));
    EXPECT_EQ(frameOf(*label->valueLayer()), (ui::Rect{{50, 4}, {42, 14}}));
    EXPECT_EQ(label->valueLayer()->alignment(), ui::TextAlignment::right);
    EXPECT_FALSE(label->mouseDownWithClickCount({10, 10}, {}, 1));
    EXPECT_TRUE(label->accessibilityActionItems().empty());
}

TEST_F(RowsTest, SeparatorShowsItsHeadingInCapitalsOrNoTitleLayerAtAll) {
    auto plain = SeparatorControl::make();
    plain->layout(0, 100);
    // Without a heading the line is the only sublayer; a title layer that was merely hidden would
    // make this 2.
    EXPECT_EQ(plain->layer()->sublayers().size(), 1u);
    EXPECT_EQ(frameOf(*plain->lineLayer()), (ui::Rect{{8, 6}, {84, 0.5}}));
    auto titled = SeparatorControl::make("SysEx File");
    titled->layout(0, 100);
    EXPECT_EQ(titled->titleLayer()->string(), "SYSEX FILE");
    EXPECT_EQ(titled->titleLayer()->superlayer(), titled->layer().get());
    // The heading shortens the line: it now ends at 28, 4 before the title at 32, and the title
    // ends at 92, keeping the right margin of 8.
    EXPECT_EQ(frameOf(*titled->lineLayer()), (ui::Rect{{8, 6}, {20, 0.5}}));
    EXPECT_EQ(frameOf(*titled->titleLayer()), (ui::Rect{{32, 1}, {60, 10}}));
}

TEST_F(RowsTest, TogglePressAnywhereFlipsAndLiveValuesShowWithoutStoring) {
    std::vector<bool> changes;
    auto toggle = ToggleControl::make("Send Changes", false, [&](bool on) { changes.push_back(on); });
    toggle->layout(0, 200);
    // One half is the threshold: 0.5 shows on and 0.49 shows off.
    toggle->applyMIDILearnLiveValue(0.5);
    EXPECT_TRUE(toggle->isOn());
    toggle->applyMIDILearnLiveValue(0.49);
    EXPECT_FALSE(toggle->isOn());
    // Shown on while the configured value is still off. The press that follows flips what is
    // shown, so it reports false although false was already stored, and that is the single entry
    // in changes.
    toggle->applyMIDILearnLiveValue(1);
    EXPECT_TRUE(toggle->mouseDown({190, 20}, {}));  // far from the box
    EXPECT_FALSE(toggle->isOn());
    EXPECT_FALSE(toggle->configValue());
    // Ending the live value falls back to the configured one, which the press left at false.
    toggle->applyMIDILearnLiveValue(std::nullopt);
    EXPECT_FALSE(toggle->isOn());
    EXPECT_EQ(changes, std::vector<bool>{false});
    EXPECT_TRUE(toggle->checkmarkLayer()->isHidden());
    EXPECT_EQ(toggle->checkboxLayer()->backgroundColor(), NodeControlPalette::shared().checkboxOff);

    auto narrow = ToggleControl::make("x", false, {});
    // Width 6 is less than the two margins, and the highlight must end at 0 instead of going
    // negative.
    narrow->layout(0, 6);
    EXPECT_EQ(narrow->highlightLayer()->frame().size.width, 0);
}

TEST_F(RowsTest, ToggleIdentifiersFollowTheAttachedPort) {
    auto toggle = ToggleControl::make("Send Changes", true, {});
    toggle->layout(0, 200);
    EXPECT_EQ(toggle->accessibilityActionItems()[0].identifier, "toggle-send-changes");
    EXPECT_EQ(toggle->accessibilityTextItems()[0].identifier, "display-send-changes");
    EXPECT_EQ(toggle->accessibilityTextItems()[0].value, "On");
    // The display item is only readable; its identifier triggers nothing and the toggle stays on.
    EXPECT_FALSE(toggle->performAccessibilityAction("display-send-changes"));
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(toggle->midiLearnPriority(), 10);
    // No port is attached yet, so there is no learn menu to offer.
    EXPECT_EQ(toggle->accessibilityMenu("toggle-send-changes"), nullptr);

    // From here on the identifiers come from the port "Echo On" and no longer from the caption,
    // and the action below has to use the new one.
    toggle->configureMIDILearn(descriptorFor(node, "Echo On", MIDILearnDotPlacement::checkbox));
    EXPECT_EQ(toggle->accessibilityActionItems()[0].identifier, "toggle-echo-on");
    EXPECT_EQ(toggle->accessibilityTextItems()[0].identifier, "display-echo-on");
    EXPECT_EQ(toggle->midiLearnDecorator()->containerLayer()->superlayer(), toggle->layer().get());
    // Anchored at the label (28...192): right edge + 4 - 7.
    EXPECT_EQ(toggle->midiLearnDecorator()->containerLayer()->frame().origin, (ui::Point{189, 6}));
    EXPECT_TRUE(toggle->performAccessibilityAction("toggle-echo-on"));
    EXPECT_FALSE(toggle->isOn());
    auto menu = toggle->contextMenu({5, 5}, {});
    ASSERT_TRUE(menu);
    EXPECT_EQ(ScriptedMenuPresenter::describe(*menu), std::vector<std::string>{"MIDI Learn Echo On"});
    // The binding is made after the first menu was built. Asking for the menu again must show it,
    // so the menu is made anew from the current bindings.
    setMIDILearnBinding({7, "Echo On", 0, 1, MIDILearnTriggerMode::continuous}, node);
    EXPECT_EQ(ScriptedMenuPresenter::describe(*toggle->contextMenu({5, 5}, {}))[0], "Echo On: CC 7  [disabled]");
    // A y of 50 lies below the row, where it offers no menu.
    EXPECT_EQ(toggle->contextMenu({5, 50}, {}), nullptr);
    // Teardown drops the port and the decorator together.
    toggle->teardown();
    EXPECT_FALSE(toggle->midiLearnPortID());
    EXPECT_EQ(toggle->midiLearnDecorator(), nullptr);
}

// A hosting view that records pop-ups and picks as scripted.
class ScriptedHostingView : public ControlHostingView {
public:
    ui::MenuPresenter& menuPresenter() override { return presenter; }
    // The large, unequal offsets make a point that was not converted to the screen, or had its
    // axes swapped, easy to spot.
    ui::Point screenPoint(ui::Point p) const override { return {p.x + 1000, p.y + 500}; }
    ScriptedMenuPresenter presenter;
};

// The caption needs less than two fifths of 200, so the split is 80. That gives a label of 80 - 8
// = 72, a box of 200 - 80 - 8 = 112 and a value text of 200 - 80 - 28 = 92, with the chevron at
// 200 - 18 = 182.
TEST_F(RowsTest, PickerGeometryAtWidth200) {
    auto picker = PickerControl::make("Channel", channelOptionTitles(), 0, {});
    picker->layout(0, 200);
    EXPECT_EQ(frameOf(*picker->labelLayer()), (ui::Rect{{8, 4}, {72, 14}}));
    EXPECT_EQ(frameOf(*picker->valueBgLayer()), (ui::Rect{{80, 3}, {112, 16}}));
    EXPECT_EQ(frameOf(*picker->valueLayer()), (ui::Rect{{86, 4}, {92, 14}}));
    EXPECT_EQ(frameOf(*picker->chevronLayer()).origin.x, 182);
    EXPECT_EQ(picker->chevronLayer()->string(), "\u25BE");
    EXPECT_EQ(picker->midiLearnRange(), (MIDILearnRange{0, 15}));
    EXPECT_EQ(picker->accessibilityActionItems()[0].identifier, "picker-channel");
    EXPECT_EQ(picker->accessibilityTextItems()[0].value, "Ch 1");
}

TEST_F(RowsTest, PickerLiveValuesPickByRoundedIndexAndOutOfRangeShowsADash) {
    auto picker = PickerControl::make("Mode", {"A", "B", "C", "D"}, 1, {});
    // In turn: a half rounds up, a value past the end stops at the last index, a small negative
    // rounds to 0, and just under a half rounds down.
    const std::pair<double, int> cases[] = {{2.5, 3}, {9, 3}, {-0.4, 0}, {1.49, 1}};
    for (const auto& [live, index] : cases) {
        picker->applyMIDILearnLiveValue(live);
        EXPECT_EQ(picker->selectedIndex(), index) << live;
    }
    // The live values never touched the configured index, so the picker returns to 1.
    picker->applyMIDILearnLiveValue(std::nullopt);
    EXPECT_EQ(picker->selectedIndex(), 1);
    // Moves the shown option away from 1 first. Only then does the result 1 after the NaN prove a
    // return to the configured option and not a value merely left in place.
    picker->applyMIDILearnLiveValue(3);
    picker->applyMIDILearnLiveValue(std::nan(""));  // no number: the configured option
    EXPECT_EQ(picker->selectedIndex(), 1);
    // With no options both the index and the learn range collapse to 0.
    auto empty = PickerControl::make("None", {}, 0, {});
    empty->applyMIDILearnLiveValue(5);
    EXPECT_EQ(empty->selectedIndex(), 0);
    EXPECT_EQ(empty->midiLearnRange(), (MIDILearnRange{0, 0}));

    // Index 5 of two options is kept as it is: the box shows a dash, the menu still opens and no
    // item is checked.
    auto stale = PickerControl::make("Mode", {"A", "B"}, 5, {});
    EXPECT_EQ(stale->valueLayer()->string(), "\u2014");
    auto view = std::make_shared<ScriptedHostingView>();
    attachHostingView(stale->layer(), view);
    EXPECT_TRUE(stale->mouseDown({1, 1}, {}));
    EXPECT_EQ(view->presenter.popUpLines(), (std::vector<std::string>{"A", "B"}));  // nothing checked
}

TEST_F(RowsTest, PickerPopsUpBelowItsBoxAndReportsEveryChoice) {
    std::vector<int> changes;
    auto picker = PickerControl::make("Division", {"1/4", "1/8", "1/16"}, 1, [&](int i) { changes.push_back(i); });
    // Without a hosting view no menu can open, and the press is reported as not handled.
    EXPECT_FALSE(picker->mouseDown({5, 5}, {}));  // not in a view yet

    NodeControlHost host;
    host.setControls({picker});
    // The pop-up position is read from the laid out frames, so this has to come before the press.
    host.layout({200, 100});
    auto view = std::make_shared<ScriptedHostingView>();
    attachHostingView(host.containerLayer(), view);
    // Choosing the option that is already checked still counts as a choice, which puts the 1 into
    // changes.
    view->presenter.chooseInNextPopUp("1/8");  // the checked one: reported again
    EXPECT_TRUE(host.mouseDown({10, 10}, 1));  // on the caption
    EXPECT_EQ(view->presenter.popUpLines(), (std::vector<std::string>{"1/4", "1/8  [checked]", "1/16"}));
    // The box starts at x 80 and ends at y 19 within the row, and the host places the row at y 2.
    // That gives 80 and 21, and the view's offsets of 1000 and 500 make it 1080 and 521.
    EXPECT_EQ(view->presenter.lastPopUpLocation(), (ui::Point{1080, 521}));
    view->presenter.chooseInNextPopUp("1/16");
    EXPECT_TRUE(picker->performAccessibilityAction("picker-division"));
    // A foreign identifier is refused without opening a menu, so changes gains nothing from it.
    EXPECT_FALSE(picker->performAccessibilityAction("picker-other"));
    EXPECT_EQ(changes, (std::vector<int>{1, 2}));
    EXPECT_EQ(picker->configIndex(), 2);
    EXPECT_EQ(picker->valueLayer()->string(), "1/16");
    // Opening counts as handled even though nothing is picked, and no change is reported.
    EXPECT_TRUE(picker->mouseDown({5, 5}, {}));  // closed without a choice
    EXPECT_EQ(changes.size(), 2u);
}

// The options keep the raw pointers, so both variables must outlive the button. Without the
// enabled pointer no provider is set and the button counts as enabled; with it, a test can change
// the state later through its own variable.
ActionButtonControl::Options buttonOptions(std::string title, int* presses, bool* enabled = nullptr) {
    ActionButtonControl::Options o;
    o.title = title;
    o.midiLearnTitleText = title;
    o.accessibilityLabelText = title;
    o.accent = ui::Theme::systemBlue();
    if (enabled) o.isEnabledProvider = [enabled] { return *enabled; };
    o.action = [presses] { ++*presses; };
    return o;
}

TEST_F(RowsTest, ButtonTakesOnlyPressesOnItsBodyAndFlashesFromTheFirstClick) {
    int presses = 0;
    auto button = ActionButtonControl::make(buttonOptions("Reset All", &presses));
    button->layout(0, 200);
    EXPECT_EQ(button->buttonIdentifier(), "button-reset-all");
    // The first point is left of the button's body and the second above it; neither counts as a
    // press.
    EXPECT_FALSE(button->mouseDown({7, 10}, {}));
    EXPECT_FALSE(button->mouseDown({20, 1}, {}));
    EXPECT_EQ(presses, 0);

    EXPECT_TRUE(button->mouseDown({20, 10}, {}));
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(button->textLayer()->foregroundColor(), ui::Color::white());
    EXPECT_EQ(button->backgroundLayer()->backgroundColor(), ui::Theme::systemBlue().withAlpha(0.42));
    // The first click at 0 is due for release at 0.12 and the second at 0.05 for release at 0.17.
    // The steps below reach 0.119, still pressed, and then 0.121, released, so a second click does
    // not prolong the flash.
    scheduler.advance(0.05);
    EXPECT_TRUE(button->mouseDownWithClickCount({20, 10}, {}, 2));
    EXPECT_EQ(presses, 2);
    scheduler.advance(0.069);
    EXPECT_TRUE(button->isPressed());
    scheduler.advance(0.002);  // 0.12 s after the first click
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(button->textLayer()->foregroundColor(), ui::Theme::systemBlue());
    // What remains is the release of the second click.
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    scheduler.advance(1);  // the second click's release finds it released: nothing changes
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// Removing the button has to restore its look without waiting for a timer. The two pending
// releases then run out late and must leave it unchanged, and the action has run only once.
TEST_F(RowsTest, ReplacingAPressedButtonInItsHostClearsTheLookAtOnce) {
    int presses = 0;
    auto button = ActionButtonControl::make(buttonOptions("Run", &presses));
    NodeControlHost host;
    host.setControls({button});
    host.layout({200, 40});
    ASSERT_TRUE(host.mouseDown({20, 10}, 1));
    host.mouseUp({20, 10});
    EXPECT_TRUE(button->isPressed());
    EXPECT_EQ(scheduler.pendingCount(), 2u);  // the flash and the host's release
    host.setControls({});
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(button->textLayer()->foregroundColor(), ui::Theme::systemBlue());
    scheduler.advance(1);
    EXPECT_FALSE(button->isPressed());
    EXPECT_EQ(presses, 1);
}

TEST_F(RowsTest, DisabledButtonShowsSecondaryEvenPressedAndRefusesActions) {
    int presses = 0;
    bool enabled = false;
    auto button = ActionButtonControl::make(buttonOptions("+ Add", &presses, &enabled));
    button->layout(0, 200);
    // The plus sign and the space leave no trace in the identifier. A title with no usable
    // character, as at the end of this test, leaves just the prefix.
    EXPECT_EQ(button->buttonIdentifier(), "button-add");
    // Sets the look directly, without a press. Being disabled wins over being pressed for both the
    // text and the background.
    button->setPressed(true);
    EXPECT_EQ(button->textLayer()->foregroundColor(), ui::Theme::secondaryLabel());
    EXPECT_EQ(button->backgroundLayer()->backgroundColor(), ui::Color::white(0.06));
    EXPECT_FALSE(button->performAccessibilityAction("button-add"));
    EXPECT_FALSE(button->mouseDown({20, 10}, {}));
    EXPECT_EQ(presses, 0);
    EXPECT_EQ(scheduler.pendingCount(), 0u);  // no flash
    // The button asks its provider at the moment of the action, so the change takes effect with no
    // rebuild or new layout.
    enabled = true;
    EXPECT_TRUE(button->performAccessibilityAction("button-add"));
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(ActionButtonControl::make(buttonOptions("!!", &presses))->buttonIdentifier(), "button-");
}

TEST_F(RowsTest, SymbolButtonsShowNoTitleAndAnUnknownSymbolLeavesTheLayerEmpty) {
    auto clear = makeClearButton("note-sequencer-clear", {});
    clear->layout(0, 100);
    EXPECT_TRUE(clear->textLayer()->isHidden());
    EXPECT_EQ(clear->textLayer()->string(), "");
    ASSERT_TRUE(clear->symbolLayer()->symbolContents());
    EXPECT_EQ(clear->symbolLayer()->symbolContents()->name, "trash");
    EXPECT_EQ(clear->symbolLayer()->symbolContents()->tint, ui::Theme::systemRed());
    // The panel's identifier is used exactly as given, without the "button-" prefix that a title
    // would get.
    EXPECT_EQ(clear->accessibilityActionItems()[0].identifier, "note-sequencer-clear");
    EXPECT_EQ(clear->accessibilityActionItems()[0].label, "Clear");
    EXPECT_EQ(clear->midiLearnDisplayName(), "Clear");

    int presses = 0;
    auto options = buttonOptions("Nothing", &presses);
    // A symbol name that cannot be resolved still makes this a symbol button: the title stays
    // hidden and is not used as a substitute.
    options.symbolName = "no.such.symbol";
    auto unknown = ActionButtonControl::make(options);
    unknown->layout(0, 100);
    EXPECT_FALSE(unknown->symbolLayer()->symbolContents());
    EXPECT_TRUE(unknown->textLayer()->isHidden());
}

TEST_F(RowsTest, PanelShapes) {
    auto run = makeRunButton(true, {});
    EXPECT_EQ(run->options().title, "Stop");
    EXPECT_EQ(run->options().accent, ui::Theme::systemRed());
    // The learned name stays "Run" whichever title is shown, so it does not change between "Play"
    // and "Stop".
    EXPECT_EQ(run->midiLearnDisplayName(), "Run");
    EXPECT_EQ(makeRunButton(false, {})->options().title, "Play");
    EXPECT_EQ(makeResetButton({})->buttonIdentifier(), "button-reset");
    auto division = makeDivisionPicker(2, {});
    EXPECT_EQ(division->options().size(), 4u);
    // Indexes start at 0, so 2 is the third division and 15 the sixteenth channel.
    EXPECT_EQ(division->valueLayer()->string(), "1/16");
    EXPECT_EQ(makeChannelPicker(15, {})->valueLayer()->string(), "Ch 16");
}

TEST_F(RowsTest, EachRowKindAtWidth220) {
    auto toggleOn = ToggleControl::make("Send Changes", true, {});
    auto toggleOff = ToggleControl::make("Affect Note Off", false, {});
    // Configured first, so that the toggle has a decorator when the binding is set and the refresh
    // is asked for.
    toggleOff->configureMIDILearn(descriptorFor(node, "Affect Note Off", MIDILearnDotPlacement::checkbox));
    setMIDILearnBinding({9, "Affect Note Off", 0, 1, MIDILearnTriggerMode::continuous}, node);
    toggleOff->refreshMIDILearnState();
    auto picker = makeChannelPicker(9, {});
    int presses = 0;
    bool enabled = false;
    auto disabled = ActionButtonControl::make(buttonOptions("Step", &presses, &enabled));
    auto pressed = makeResetButton({});
    // Set by hand so that the grab catches the pressed look, with no action involved.
    pressed->setPressed(true);

    grab({LabelControl::make("Mode", "Clip")}, "row_label");
    grab({SeparatorControl::make(), SeparatorControl::make("SysEx File")}, "row_separator");
    grab({toggleOn, toggleOff}, "row_toggle", "Affect Note Off");
    // Channel index 9 reads "Ch 10". Division index 7 is past the four options, so this grab also
    // covers the dash.
    grab({picker, makeDivisionPicker(7, {})}, "row_picker");
    grab({makeRunButton(false, {}), makeRunButton(true, {}), pressed, disabled, makeClearButton("clear", {})},
         "row_button");
}

}  // namespace
}  // namespace qv
