/*
 * Checks the layer view against a real manager fed through a device state, with a virtual clock so
 * that fades have exact expected values. Apart from the layout test, the tests take a quiet state,
 * change its fields directly and read the results from the view's accessors. The state is shared
 * with the manager, so an edit shows at the next render. Only the last test leaves rendering to
 * the manager; the others call renderFrame() themselves.
 */
#include "kestrul/ui/KSDashboardLayerView.h"

#include <gtest/gtest.h>

#include "QuorvaneCore/EndpointDashboardManager.h"
#include "kestrul/core/KSDeviceState.h"
#include "kestrul/ui/KSColors.h"
#include "platform/runtime/VirtualTimeLoop.h"
#include "platform/ui/LayerDump.h"

namespace qv::kestrul {
namespace {

class KSDashboardLayerViewTest : public ::testing::Test {
protected:
    // Declared first, so the clock exists before the device and manager are made and is destroyed
    // after them.
    runtime::VirtualTimeLoop time{1000 * clock::kTicksPerSecond};  // room for times in the past
    std::shared_ptr<KSDeviceState> device = KSDeviceState::create("Keys");
    std::shared_ptr<EndpointDashboardManager> manager = device->dashboardPointer();
    // The channel counts from 0, matching the low four bits of the status bytes 0x90 and 0x80 used
    // below.
    const DashboardKey key{"Keys", 0};

    // A state for channel 1 with nothing live in it.
    std::shared_ptr<EndpointChannelState> quietState() {
        // A note on and its note off make the manager create the channel's state. The traces they
        // leave are then wiped, so a test starts from a state that reports no activity and adds
        // only what it wants to see.
        device->feedDashboard({KSMessage::make("Keys", 0x90, 64, 100), KSMessage::make("Keys", 0x80, 64, 0)});
        auto state = manager->state(key);
        EXPECT_TRUE(state);
        for (auto& pc : state->pitchClasses) pc = {};
        state->ccSlots = {};
        state->detectedChord.clear();
        state->detectedScale.clear();
        EXPECT_FALSE(state->hasActivity());
        return state;
    }
    std::unique_ptr<KSDashboardLayerView> makeView(double width = 480, double height = 110,
                                                   std::optional<DashboardKey> force = std::nullopt) {
        // Goes through the bridge, so its makeView() is exercised too. The parent is null, which
        // leaves the unique_ptr as sole owner.
        auto view = std::unique_ptr<KSDashboardLayerView>(KSDashboardLayerBridge{manager, force}.makeView(nullptr));
        view->resize(static_cast<int>(width), static_cast<int>(height));
        view->show();  // a hidden widget hears of its size only when shown
        return view;
    }
};

TEST_F(KSDashboardLayerViewTest, RowsSitAtTheirBottomEdgesAndTheChipRowIsCentred) {
    auto view = makeView(500, 110);
    // For 500 by 110 the chip row starts at (500 - 466) / 2 = 17 and sits at 110 - 38 = 72.
    EXPECT_EQ(view->noteChips()[0].bg->frame(), (ui::Rect{{17, 72}, {37, 30}}));
    EXPECT_EQ(view->chordChip()->bg->frame().minY(), 40);
    // The third row sits at 8; the bar is inset by 2 and raised by 1, hence 10 and 9.
    EXPECT_EQ(view->row3Controls()[0].barTrack->frame(), (ui::Rect{{10, 9}, {54, 4}}));
    EXPECT_EQ(view->noteChips()[0].text->frame(), (ui::Rect{{17, 76}, {37, 26}}));
    EXPECT_EQ(view->noteChips()[0].text->alignment(), ui::TextAlignment::center);
    EXPECT_EQ(view->noteChips()[0].text->contentsScale(), KSDashboardLayerView::backingScaleFactor());
    // 12 chips, 4 on each of the three plain rows' groups, all direct sublayers.
    EXPECT_EQ(view->rootLayer().sublayers().size(), 12 * 3 + 2 * 3 + 10 * 4u);

    view->resize(400, 110);
    const double left = view->noteChips()[0].bg->frame().minX();
    const double right = view->noteChips()[11].bg->frame().maxX();
    // (400 - 466) / 2 = -33, and the last chip ends at -33 + 429 + 37 = 433.
    EXPECT_EQ(left, -33);
    EXPECT_EQ(right - 400, 33);  // cut equally on both sides
}

TEST_F(KSDashboardLayerViewTest, BendSustainAndPressureBars) {
    auto state = quietState();
    auto view = makeView();
    const auto& bend = view->row2Controls()[0];
    struct Case {
        int bend;
        double x, width;
        const char* text;
    };
    // The track starts at 180 + 2 = 182 and its centre is at 209. Full bend down ends there, full
    // bend up starts there, and both are 54 wide.
    for (const Case& k : {Case{-8192, 182 + 27 - 54, 54, "-8192"}, Case{8191, 209, 54, "8191"},
                          Case{0, 209, 2 * (8192 / 16383.0 - 0.5) * 54, "0"}}) {
        state->pitchBend = static_cast<std::int16_t>(k.bend);
        view->renderFrame();
        EXPECT_DOUBLE_EQ(bend.barFill->frame().minX(), k.x) << k.bend;
        EXPECT_DOUBLE_EQ(bend.barFill->frame().size.width, k.width) << k.bend;
        EXPECT_EQ(bend.value->string(), k.text);
    }
    // Pins the sliver left at rest: the formula has no exact zero for a bend of 0.
    EXPECT_NEAR(bend.barFill->frame().size.width, 0.0033, 0.0001);

    const auto& sustain = view->row2Controls()[2];
    state->sustainOn = true;
    view->renderFrame();
    EXPECT_EQ(sustain.value->string(), "ON");
    EXPECT_EQ(sustain.value->foregroundColor(), toColor(AppColor::mint));
    EXPECT_EQ(sustain.barFill->frame().size.width, 54);
    // The same view is reused after ON, so this shows that the OFF branch undoes text, colour and
    // width.
    state->sustainOn = false;
    state->channelPressure = 127;
    view->renderFrame();
    EXPECT_EQ(sustain.value->string(), "OFF");
    EXPECT_EQ(sustain.value->foregroundColor(), ui::Color::white());
    EXPECT_EQ(sustain.barFill->frame().size.width, 0);
    EXPECT_EQ(sustain.barFill->backgroundColor(), grey(0.3));
    EXPECT_EQ(view->row3Controls()[0].barFill->frame().size.width, 54);
    EXPECT_EQ(view->row3Controls()[0].value->string(), "127");
}

TEST_F(KSDashboardLayerViewTest, ControllerSlotsHoldThenFadeAndEmptySlotsKeepTheirTracks) {
    auto state = quietState();
    auto view = makeView();
    const clock::HostTime now = clock::hostTimeNow();
    // 1.5 seconds into the three-second fade, hence opacity 0.5; colour index 2 is mint.
    state->ccSlots[0] = {7, 127, now - clock::secondsToHostTime(4.5), 2};
    // Still inside the three-second hold, so opacity is 1 even though the value of 0 leaves the
    // fill without width.
    state->ccSlots[1] = {10, 0, now - clock::secondsToHostTime(2.9), 8};
    // 2.25 of 3 fade seconds gives 1 - 0.75 = 0.25, exactly where the floor begins.
    state->ccSlots[2] = {11, 64, now - clock::secondsToHostTime(5.25), 0};
    state->ccSlots[5] = {12, 64, now, 0};  // beyond the fifth: not shown
    view->renderFrame();
    const auto& cc = view->ccSlotLayers();
    EXPECT_EQ(cc[0].label->string(), "CC 7");
    EXPECT_EQ(cc[0].value->string(), "127");
    EXPECT_NEAR(cc[0].label->opacity(), 0.5, 1e-6);
    EXPECT_EQ(cc[0].barFill->backgroundColor(), toColor(AppColor::mint));
    EXPECT_EQ(cc[0].barFill->frame().size.width, 54);
    EXPECT_EQ(cc[1].barFill->opacity(), 1);
    EXPECT_EQ(cc[1].barFill->backgroundColor(), toColor(AppColor::apricot));  // index 8 mod 7
    EXPECT_NEAR(cc[2].value->opacity(), 0.25, 1e-6);
    // At 15.25 seconds the bare formula would give about -3.08, so this shows that the floor
    // holds.
    time.advance(10);
    view->renderFrame();
    EXPECT_NEAR(cc[2].value->opacity(), 0.25, 1e-6);
    // Slots 3 and 4 were left empty: their texts and fill vanish, but the track keeps its opacity
    // and colour.
    for (std::size_t i = 3; i < 5; ++i) {
        EXPECT_EQ(cc[i].label->string(), "");
        EXPECT_EQ(cc[i].label->opacity(), 0);
        EXPECT_EQ(cc[i].barFill->opacity(), 0);
        EXPECT_EQ(cc[i].barTrack->opacity(), 1);
        EXPECT_EQ(cc[i].barTrack->backgroundColor(), grey(0.2));
    }
}

TEST_F(KSDashboardLayerViewTest, HeldAndReleasedPitchClasses) {
    auto state = quietState();
    auto view = makeView();
    // Given out of order on purpose: the expected text is ascending because the container sorts.
    state->pitchClasses[4].heldOctaves = {6, 4, 5};
    state->pitchClasses[4].maxVelocity = 127;
    // One second into the two-second window makes the fade factor 0.5, so the alphas are 0.2, 0.6
    // and 1 times that.
    state->pitchClasses[0].releaseTime = clock::hostTimeNow() - clock::secondsToHostTime(1.0);
    state->pitchClasses[0].releaseOctaves = {5};
    view->renderFrame();
    const auto& e = view->noteChips()[4];
    EXPECT_EQ(e.text->string(), "E3 E4 E5");
    EXPECT_EQ(e.text->foregroundColor(), ui::Color::white());
    EXPECT_EQ(e.velBar->frame().size.width, 33);
    EXPECT_EQ(e.bg->backgroundColor(), pitchClassColor(4).withAlpha(0.35));

    const auto& c = view->noteChips()[0];
    EXPECT_EQ(c.text->string(), "C4");
    EXPECT_NEAR(c.bg->backgroundColor().alpha, 0.1, 1e-6);
    EXPECT_NEAR(c.bg->borderColor().alpha, 0.3, 1e-6);
    EXPECT_NEAR(c.text->foregroundColor().alpha, 0.5, 1e-6);
    // Now 1.6 seconds old, factor 0.2: the text is held at its floor of 0.3 while the background
    // goes on down to 0.2 * 0.2 = 0.04.
    time.advance(0.6);
    view->renderFrame();
    EXPECT_NEAR(c.text->foregroundColor().alpha, 0.3, 1e-6);
    EXPECT_NEAR(c.bg->backgroundColor().alpha, 0.04, 1e-6);
    // Exactly two seconds old. The window excludes its end, so the chip is idle and shows the bare
    // name without an octave.
    time.advance(0.4);
    view->renderFrame();
    EXPECT_EQ(c.text->string(), "C");
    EXPECT_EQ(c.bg->backgroundColor(), grey(0.15));
}

TEST_F(KSDashboardLayerViewTest, WithoutAStateTheViewLooksIdle) {
    auto state = quietState();
    state->pitchClasses[2].heldOctaves = {5};
    state->ccSlots[0] = {7, 10, clock::hostTimeNow(), 0};
    // Only channel 0 was fed, so this key finds no state, while the second view, without a key,
    // follows the active one.
    auto view = makeView(480, 110, DashboardKey{"Keys", 5});
    auto live = makeView();
    live->renderFrame();
    EXPECT_EQ(live->noteChips()[2].text->string(), "D4");
    view->renderFrame();
    EXPECT_EQ(view->noteChips()[2].text->string(), "D");
    EXPECT_EQ(view->noteChips()[2].text->foregroundColor(), grey(0.6));
    EXPECT_EQ(view->chordChip()->value->string(), "");
    EXPECT_EQ(view->row2Controls()[0].label->string(), "BEND");
    EXPECT_EQ(view->row3Controls()[1].label->string(), "POLY AT");
    EXPECT_EQ(view->ccSlotLayers()[0].label->string(), "");

    // The same key through the bridge shows at the next render, no relayout.
    const auto* chip = view->noteChips()[2].text.get();
    // Handing over the key changes no layer, so the text is still "D" until the next render. The
    // unchanged layer pointer then shows that the new channel was drawn without a rebuild.
    KSDashboardLayerBridge{manager, key}.updateView(*view);
    EXPECT_EQ(view->noteChips()[2].text->string(), "D");
    view->renderFrame();
    EXPECT_EQ(view->noteChips()[2].text.get(), chip);
    EXPECT_EQ(chip->string(), "D4");
    EXPECT_EQ(view->ccSlotLayers()[0].label->string(), "CC 7");
}

TEST_F(KSDashboardLayerViewTest, QuietChannelsAndMissingStatesStopTouchingLayers) {
    auto state = quietState();
    auto view = makeView();
    // Quiet calls 1 to 30 still draw, so the touch count reaches 30; the ten calls further down
    // return early and leave both the count and the layer dump as they were.
    for (int i = 0; i < 30; ++i) view->renderFrame();
    EXPECT_EQ(view->touchCount(), 30);
    const std::string before = ui::dumpLayerTree(view->rootLayer());
    state->pitchBend = 0;
    for (int i = 0; i < 10; ++i) view->renderFrame();
    EXPECT_EQ(view->touchCount(), 30);
    EXPECT_EQ(ui::dumpLayerTree(view->rootLayer()), before);
    // A modulation value counts as activity, which resets the idle counter and lets the very next
    // call draw.
    state->modWheel = 5;  // live again
    view->renderFrame();
    EXPECT_EQ(view->touchCount(), 31);
    EXPECT_EQ(view->idleFrames(), 0);

    auto missing = makeView(480, 110, DashboardKey{"Other", 0});
    for (int i = 0; i < 40; ++i) missing->renderFrame();
    EXPECT_EQ(missing->touchCount(), 30);
    // Without a state the counter keeps rising after the drawing has stopped at 30.
    EXPECT_EQ(missing->idleFrames(), 40);
}

TEST_F(KSDashboardLayerViewTest, TheManagerDrivesRendersUntilTheViewGoes) {
    auto state = quietState();
    state->modWheel = 64;
    auto view = makeView();
    EXPECT_EQ(manager->renderObserverCount(), 1u);
    // Nothing here calls renderFrame(). With the panel visible and the render flag raised, the
    // manager's own tick must reach the view through the registered observer.
    device->setPanelVisible(true);
    manager->setNeedsRender(true);
    time.advance(0.25);
    EXPECT_EQ(view->row2Controls()[1].value->string(), "64");
    // Destroying the view must remove its observer at once, before another tick is due.
    view.reset();
    EXPECT_EQ(manager->renderObserverCount(), 0u);
    manager->setNeedsRender(true);
    time.advance(0.25);  // no tick reaches the gone view
}

}  // namespace
}  // namespace qv::kestrul
