// The slider and knob rows: values from the pointer, snapping and clamping,
// live values, geometry, accessibility, and grabs of each row.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/MIDILearnDecorator.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;
constexpr double pi = std::numbers::pi;

// Gives each test a virtual scheduler for the node controls and a node id of its own for MIDI
// bindings.
class SliderKnobTest : public ::testing::Test {
protected:
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override {
        // Bindings go first, while the scheduler is still installed. The pointer must be cleared
        // before the fixture is destroyed, because the scheduler is one of its members.
        removeAllMIDILearnBindings(node);
        setNodeControlScheduler(nullptr);
    }

    // The port id doubles as the display name, so a test names only the port and the place of the
    // dot.
    MIDILearnDescriptor descriptor(std::string port, MIDILearnDotPlacement placement) const {
        MIDILearnDescriptor d;
        d.nodeID = node;
        d.portID = std::move(port);
        d.displayName = d.portID;
        d.placement = placement;
        return d;
    }

    ui::VirtualScheduler scheduler;
    UUID node = UUID::random();
};

// Track from x 12, 200 wide, at y 16...22 of the row.
constexpr double kTrackY = 19;

TEST_F(SliderKnobTest, SliderTakesPressesOnTheTrackAndFollowsDragsAnywhere) {
    std::vector<double> changes;
    auto slider = SliderControl::make("Source CC", {0, 127}, 10, 1, "%.0f", [&](double v) { changes.push_back(v); });
    // The host is 224 wide because that leaves a track of 200 after margins of 8 and insets of 4
    // on both sides.
    NodeControlTestHost view(224);
    view.setControls({slider});
    EXPECT_EQ(slider->trackLayer()->frame(), (ui::Rect{{12, 16}, {200, 6}}));

    EXPECT_FALSE(view.press(*slider, {5, kTrackY}));  // left of the track
    EXPECT_FALSE(view.press(*slider, {112, 9}));      // 7 above it
    EXPECT_TRUE(changes.empty());
    // x 112 is the middle of the track: (112 - 12) / 200 * 127 = 63.5.
    EXPECT_TRUE(view.press(*slider, {112, 10}));  // 6 above still hits
    EXPECT_EQ(slider->currentValue(), 64);        // 63.5, halves away from zero
    // Left of the track and far below the row: x clamps to the lower bound and y plays no part.
    view.drag(*slider, {5, 60});
    EXPECT_EQ(slider->currentValue(), 0);
    view.drag(*slider, {230, kTrackY});
    view.drag(*slider, {400, kTrackY});  // unchanged, still reported
    view.release(*slider, {400, kTrackY});
    view.drag(*slider, {112, kTrackY});  // no active row after the release
    // One entry for the accepted press and three for the drags before the release; the two missed
    // presses and the late drag add nothing.
    EXPECT_EQ(changes, (std::vector<double>{64, 0, 127, 127}));
    EXPECT_EQ(slider->configValue(), 127);
    EXPECT_EQ(slider->valueLayer()->string(), "127");
    EXPECT_EQ(slider->fillLayer()->frame().size.width, 200);
}

TEST_F(SliderKnobTest, SliderStepGridIsAnchoredAtZeroAndStepZeroIsContinuous) {
    auto coarse = SliderControl::make("Coarse", {1, 16}, 1, 5, "%.0f", {});
    coarse->layout(0, 224);
    // Sweeps the pointer from left of the track to beyond its right end and collects each value
    // the slider can take. The lower bound 1 appears although it is off the grid, because 0 clamps
    // to it. The upper bound 16 does not, because it snaps down to 15.
    std::set<double> reached;
    for (double x = 0; x <= 230; x += 0.5) {
        coarse->setValueFromX(x);
        reached.insert(coarse->currentValue());
    }
    EXPECT_EQ(reached, (std::set<double>{1, 5, 10, 15}));

    auto fine = SliderControl::make("Fine", {0, 100}, 0, 0, "%.2f", {});
    fine->layout(0, 224);
    // (62.5 - 12) / 200 = 0.2525, so with step 0 the value stays at 25.25 where a step of 1 would
    // give 25.
    fine->setValueFromX(62.5);
    EXPECT_DOUBLE_EQ(fine->currentValue(), 25.25);
    EXPECT_EQ(fine->valueLayer()->string(), "25.25");
}

TEST_F(SliderKnobTest, SliderWithoutTrackWidthTakesTheLowerBound) {
    std::vector<double> changes;
    auto slider = SliderControl::make("Narrow", {3, 9}, 5, 1, "%.0f", [&](double v) { changes.push_back(v); });
    // 24 is just used up by margins and insets, so the track is 0 wide; 20 makes it -4. Both must
    // avoid the division and report the lower bound 3.
    for (double width : {24.0, 20.0}) {
        slider->layout(0, width);
        // Called directly because a drag skips the hit test and so reaches the value calculation
        // even without a track.
        slider->mouseDragged({50, kTrackY}, {});
    }
    EXPECT_EQ(changes, (std::vector<double>{3, 3}));
}

TEST_F(SliderKnobTest, SliderAccessibilityLiveValuesAndFormats) {
    std::vector<double> changes;
    auto slider = SliderControl::make("Source CC", {0, 100}, 10, 1, "%.0f", [&](double v) { changes.push_back(v); });
    slider->layout(0, 224);
    ASSERT_EQ(slider->accessibilityActionItems().size(), 1u);
    EXPECT_EQ(slider->accessibilityActionItems()[0].identifier, "slider-source-cc");
    EXPECT_EQ(slider->accessibilityActionItems()[0].frame, slider->trackLayer()->frame());
    EXPECT_EQ(slider->accessibilityTextItems()[0].identifier, "display-source-cc");
    // The text item shares the slug but is not an action, so its identifier is refused.
    EXPECT_FALSE(slider->performAccessibilityAction("display-source-cc"));
    // Presses at three quarters of the track, hence 75 in a range of 0 to 100.
    EXPECT_TRUE(slider->performAccessibilityAction("slider-source-cc"));
    EXPECT_EQ(slider->currentValue(), 75);
    EXPECT_FALSE(slider->performAccessibilityActionAt("slider-source-cc", {5, kTrackY}));
    EXPECT_EQ(changes, std::vector<double>{75});

    // A live value shows as it comes; the fill stays within the track.
    slider->applyMIDILearnLiveValue(140);
    EXPECT_EQ(slider->accessibilityTextItems()[0].value, "140");
    EXPECT_EQ(slider->fillLayer()->frame().size.width, 200);
    // NaN falls back to the configured 75, not to the earlier live 140.
    slider->applyMIDILearnLiveValue(std::nan(""));
    EXPECT_EQ(slider->valueLayer()->string(), "75");
    slider->applyMIDILearnLiveValue(std::nullopt);
    EXPECT_EQ(slider->currentValue(), 75);
    // Still the single report from the accessibility action: live values never reach the handler.
    EXPECT_EQ(changes.size(), 1u);

    slider->configureMIDILearn(descriptor("cc-source", MIDILearnDotPlacement::picker));
    // The port id has replaced the label in both identifiers.
    EXPECT_EQ(slider->accessibilityActionItems()[0].identifier, "slider-cc-source");
    EXPECT_EQ(slider->accessibilityTextItems()[0].identifier, "display-cc-source");
    EXPECT_NE(slider->accessibilityMenu("slider-cc-source"), nullptr);
    // This point lies above the track's hit area; the menu needs only the row's bounds.
    EXPECT_NE(slider->contextMenu({20, 5}, {}), nullptr);
    EXPECT_EQ(slider->midiLearnDecorator()->anchorRect(), slider->trackLayer()->frame());
    slider->teardown();
    EXPECT_EQ(slider->midiLearnPortID(), std::nullopt);

    EXPECT_EQ(SliderControl::formatValue("%.0f%%", 37), "37%");
    EXPECT_EQ(SliderControl::formatValue("%.2f", 1.37), "1.37");
    EXPECT_EQ(SliderControl::formatValue("%.0f\u00B0", 270), "270\u00B0");
    EXPECT_EQ(SliderControl::formatValue("%d %s", 1), "%d %s");  // no argument but the one
}

// Knob with the settings these tests share; the 72 is the row height that the drag distances build
// on. The handler keeps the raw pointer, so a vector passed here must outlive the knob. Without
// one, changes are dropped.
std::shared_ptr<ArcKnobControl> knob(std::string label, MIDILearnRange range, double value, double origin,
                                     std::vector<double>* changes = nullptr) {
    return ArcKnobControl::make(std::move(label), range, value, 1, origin, 72, ui::Theme::systemOrange(),
                                [changes](double v) {
                                    if (changes) changes->push_back(v);
                                });
}

TEST_F(SliderKnobTest, KnobGeometryAtWidth200) {
    auto k = knob("Swing", {0, 100}, 50, 50);
    k->layout(0, 200);
    EXPECT_DOUBLE_EQ(k->knobRadius(), 28);
    EXPECT_DOUBLE_EQ(k->strokeWidth(), 5);
    EXPECT_EQ(k->knobCenter(), (ui::Point{100, 36}));
    EXPECT_NEAR(k->textLayer()->frame().size.width, 54.6, 1e-9);
    EXPECT_NEAR(k->textLayer()->frame().size.height, 17.28, 1e-9);
    EXPECT_EQ(k->trackLayer()->lineWidth(), 5);
    // The track runs with increasing angle, 3π/4 to 9π/4: it starts below
    // left of the centre and passes over the top (smallest y).
    const auto& track = k->trackLayer()->path();
    // Guards the front() call below, which needs at least one element.
    ASSERT_FALSE(track.isEmpty());
    const ui::Point start = track.elements().front().p[0];
    EXPECT_NEAR(start.x, 100 + 28 * std::cos(0.75 * pi), 1e-9);
    EXPECT_NEAR(start.y, 36 + 28 * std::sin(0.75 * pi), 1e-9);
    // One starting point plus three curves, each ending in p[2].
    ASSERT_EQ(track.elements().size(), 4u);  // three quarter curves: 270 degrees
    const ui::Point firstEnd = track.elements()[1].p[2];
    EXPECT_NEAR(firstEnd.x, 100 + 28 * std::cos(1.25 * pi), 1e-9);  // upper left next
    EXPECT_NEAR(firstEnd.y, 36 + 28 * std::sin(1.25 * pi), 1e-9);
    // Both ends of the track lie at 36 + 28 * sin(3π/4), about 55.8; a closed circle would reach
    // down to 64.
    EXPECT_LT(track.controlPointBounds().maxY(), 36 + 28);  // the gap at the bottom
    EXPECT_FALSE(k->valueArcAngles());                      // value at the origin: no arc
    EXPECT_TRUE(k->valueLayer()->path().isEmpty());

    EXPECT_EQ(k->fontSize(true), 12);
    EXPECT_EQ(k->fontSize(false), 10);
    // The size for false is not the same for all knobs: 10 for the one above, 11 for this one.
    EXPECT_EQ(knob("Prob", {0, 100}, 0, 0)->fontSize(false), 11);
}

TEST_F(SliderKnobTest, KnobDragsByTwiceItsHeightOverTheRange) {
    std::vector<double> changes;
    auto k = knob("Prob", {0, 100}, 30, 0, &changes);
    NodeControlTestHost view(200);
    view.setControls({k});
    // 28 + 5 + 10 = 43 from the centre is the first distance that misses, so 42.9 still hits.
    EXPECT_FALSE(view.press(*k, {100 + 43, 36}));  // exactly radius + stroke + 10
    EXPECT_TRUE(view.press(*k, {100 + 42.9, 36}));
    EXPECT_EQ(k->textLayer()->string(), "30");  // the value while dragging
    // A full range takes 144 of travel, twice the height of 72. Moving up by 0.7 is 0.7 / 144 *
    // 100, about 0.49, and 30.49 rounds to 30.
    view.drag(*k, {142.9, 36 - 0.7});           // 0.49 rounds back
    EXPECT_EQ(k->currentValue(), 30);
    view.drag(*k, {142.9, 36 - 144});  // +100, clamped
    EXPECT_EQ(k->currentValue(), 100);
    view.release(*k, {142.9, -108});
    // The first drag reports 30 although nothing changed. The press and the release report
    // nothing, which the double click below confirms.
    EXPECT_EQ(changes, (std::vector<double>{30, 100}));
    EXPECT_EQ(k->textLayer()->string(), "Prob");

    // A double click is two presses: no reset.
    EXPECT_TRUE(view.press(*k, {100, 36}, 2));
    view.release(*k, {100, 36});
    EXPECT_EQ(k->configValue(), 100);
    EXPECT_EQ(changes.size(), 2u);

    // The range has no width and the value 9 starts outside it. A drag must give 5 without
    // dividing by zero and leave the arc empty.
    auto empty = knob("Fdbk", {5, 5}, 9, 0, &changes);
    empty->layout(0, 200);
    ASSERT_TRUE(empty->mouseDown({100, 36}, {}));
    empty->mouseDragged({100, 0}, {});
    EXPECT_EQ(empty->currentValue(), 5);
    EXPECT_TRUE(empty->valueLayer()->path().isEmpty());
}

TEST_F(SliderKnobTest, KnobBipolarArcAndLiveValues) {
    auto k = knob("Trans", {-24, 24}, -12, 0);
    k->layout(0, 200);
    ASSERT_TRUE(k->valueArcAngles());
    // -12 lies a quarter into the range: 3π/4 + 0.25 * 3π/2 = 9π/8. The origin 0 lies halfway, at
    // 3π/2. The pair starts with the smaller angle, so here the value comes before the origin.
    EXPECT_NEAR(k->valueArcAngles()->first, 9 * pi / 8, 1e-12);
    EXPECT_NEAR(k->valueArcAngles()->second, 3 * pi / 2, 1e-12);

    auto swing = knob("Swing", {0, 100}, 50, 50);
    swing->layout(0, 200);
    swing->setShowsValueOnHover(true);
    // The live value is off the grid on purpose: the text rounds it to 38.
    swing->applyMIDILearnLiveValue(37.6);
    EXPECT_EQ(swing->textLayer()->string(), "Swing");  // not hovered: the caption
    swing->hover({100, 36}, {});
    EXPECT_EQ(swing->textLayer()->string(), "38");
    EXPECT_EQ(swing->baseFontSize(), 12);
    const auto texts = swing->accessibilityTextItems();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].identifier, "display-swing");
    EXPECT_EQ(texts[0].value, "38");
    EXPECT_EQ(texts[1].identifier, "visible-swing");
    EXPECT_EQ(swing->accessibilityActionItems()[0].identifier, "knob-swing");
    // A square around the centre 100, 36 with half a side of 28 + 5 = 33, so it starts at 67, 3.
    EXPECT_EQ(swing->accessibilityActionItems()[0].frame, (ui::Rect{{67, 3}, {66, 66}}));
    // A plain action without a position is refused here, unlike on the slider, which jumps to
    // three quarters.
    EXPECT_FALSE(swing->performAccessibilityAction("knob-swing"));
    // Huge and NaN live values never reach an integer cast.
    swing->applyMIDILearnLiveValue(1e300);
    EXPECT_EQ(swing->textLayer()->string(), "9223372036854775807");
    swing->applyMIDILearnLiveValue(std::nan(""));
    // Back to the configured 50; the live values did not overwrite it.
    EXPECT_EQ(swing->textLayer()->string(), "50");
    swing->applyMIDILearnLiveValue(std::nullopt);
    // A point far outside ends the hover, so the caption and its smaller font size return.
    swing->hover({-10000, -10000}, {});
    EXPECT_EQ(swing->textLayer()->string(), "Swing");
    EXPECT_EQ(swing->baseFontSize(), 10);

    swing->configureMIDILearn(descriptor("swing-amount", MIDILearnDotPlacement::knob));
    EXPECT_EQ(swing->accessibilityActionItems()[0].identifier, "knob-swing-amount");
    EXPECT_NE(swing->accessibilityMenu("knob-swing-amount"), nullptr);
    swing->teardown();
    EXPECT_EQ(swing->midiLearnPortID(), "swing-amount");  // the knob keeps it
    EXPECT_TRUE(swing->trackLayer()->path().isEmpty());
}

// Draws both kinds of row in typical states and checks only that each grab produces something;
// what the picture looks like is not compared.
TEST_F(SliderKnobTest, GrabsOfSliderAndKnobRows) {
    NodeControlTestHost sliders(220);
    auto learned = SliderControl::make("Dest CC", {0, 127}, 64, 1, "%.0f", {});
    // The rows cover a full fill, a plain middle value, decimals, a value at the lower bound, a
    // percent sign and a degree sign.
    sliders.setControls({SliderControl::make("Source CC", {0, 128}, 128, 1, "%.0f", {}), learned,
                         SliderControl::make("Intensity", {0, 2}, 1.37, 0.01, "%.2f", {}),
                         SliderControl::make("Gate", {10, 100}, 10, 5, "%.0f%%", {}),
                         SliderControl::make("Phase", {0, 360}, 270, 1, "%.0f\u00B0", {})});
    learned->configureMIDILearn(descriptor("Dest CC", MIDILearnDotPlacement::picker));
    // Hovering puts the decorator into its hovered state before the grab.
    learned->hover({20, 10}, {});
    sliders.relayout();
    EXPECT_FALSE(sliders.grab("slider-rows", QUORVANE_TEST_ARTIFACTS).empty());

    NodeControlTestHost knobs(220);
    auto dragged = knob("Prob", {0, 100}, 70, 0);
    knobs.setControls({knob("Swing", {0, 100}, 75, 50), dragged, knob("Trans", {-24, 24}, -12, 0)});
    // The press is not released, so the middle knob is drawn as it looks during a drag, with its
    // value in place of the caption.
    ASSERT_TRUE(knobs.press(*dragged, {110, 36}));
    EXPECT_FALSE(knobs.grab("knob-rows", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
