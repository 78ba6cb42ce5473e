// The bounce arpeggiator surface, the CC sequencer's step bars and the
// clock's transport row: what a click posts, where things are drawn, and
// the 33 ms refresh that runs only while the bounce arpeggiator runs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"

#include "Quorvane/controls/sequencers/BounceArpControl.h"
#include "Quorvane/controls/sequencers/CCSequencerControl.h"
#include "Quorvane/controls/messages/TimingClockTransportControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/clock/HostClock.h"
#include "platform/json/Json.h"
#include "platform/ui/LayerDump.h"
#include "platform/ui/PointerState.h"
#include "platform/ui/RecordingPainter.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;

class SurfaceTest : public ::testing::Test {
protected:
    // Controls take their timers from this virtual scheduler, so time moves only when a test
    // advances it.
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override {
        setNodeControlScheduler(nullptr);
        // The modifier override is global; left set, it would make clicks in later tests look as
        // if a key were held.
        ui::setCurrentModifierFlagsForTesting(std::nullopt);
    }
    // Taking the commands empties the queue, so each call returns what was posted since the last
    // one.
    std::vector<EngineCommand> posted() { return engine->drainCommandQueueForTesting(); }

    clock::TestClock testClock;
    ui::VirtualScheduler scheduler;
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    UUID node = UUID::random();
};

// --- bounce arpeggiator surface --------------------------------------------

class BounceArpSurfaceTest : public SurfaceTest {
protected:
    // Width 220: the surface is 204 by 164 at (8, 4), columns 12.75 wide.
    std::shared_ptr<BounceArpControl> show(std::vector<BounceArpBallData> balls) {
        // The balls go in before the control is made, so its first drawing and hit test already
        // know them.
        arp->modifyConfiguration([&](BounceArpProcessorConfig& c) { c.balls = std::move(balls); });
        auto control = BounceArpControl::make(arp, node, engine);
        view.setControls({control});
        return control;
    }
    // A surface point in the control's coordinates.
    static ui::Point at(double x, double y) { return {x + 8, y + 4}; }
    // The single command a click posted.
    EngineCommand click(BounceArpControl& control, ui::Point surfacePoint) {
        // Drains the queue after the press, so commands do not carry over from one click to the
        // next.
        EXPECT_TRUE(view.press(control, at(surfacePoint.x, surfacePoint.y)));
        auto commands = posted();
        EXPECT_EQ(commands.size(), 1u);
        // front() on an empty list would be undefined, so a click that posted nothing yields an
        // unrelated command, and the caller's type check fails instead.
        return commands.empty() ? EngineCommand(EngineCommand::StopAll{}) : commands.front();
    }

    std::shared_ptr<BounceArpProcessor> arp = std::make_shared<BounceArpProcessor>();
    NodeControlTestHost view{220};
    const UUID first = UUID::random();
    const UUID second = UUID::random();
};

TEST_F(BounceArpSurfaceTest, GeometryOfTheAreaTheStripAndTheLanes) {
    // The label strip takes the lower 34 of 164 points, and the floor, where balls rest, is 7
    // points above it.
    EXPECT_EQ(bouncearp::stripTop(164), 130);
    EXPECT_EQ(bouncearp::floorY(164), 123);
    // Half a column of 204 / 16 = 12.75 gives 6.375; at phase 0 the centre is on the floor.
    EXPECT_EQ(bouncearp::ballCenter(0, 0, 0, 204, 164), (ui::Point{6.375, 123}));
    // The centre of column 3 is 3.5 * 12.75 = 44.625, and phase 0.5 is the top of the bounce.
    EXPECT_EQ(bouncearp::ballCenter(3, 25, 0.5, 204, 164), (ui::Point{44.625, 10}));  // the highest apex
    // The 130 points above the strip hold 26 lanes of 5 points, counted from the bottom, so y 0 is
    // lane 25 and 129.9 is lane 0.
    EXPECT_EQ(bouncearp::laneAt(0, 164), 25);
    EXPECT_EQ(bouncearp::laneAt(129.9, 164), 0);
    // Under 16 points wide a click column is 1 point, balls still spread over W / 16.
    EXPECT_EQ(bouncearp::columnAt(11.5, 12), 11);
    // At 12 points wide the columns reach past the surface up to 16, and beyond that there is no
    // column. A ball in column 15 is still drawn at 15.5 * 12 / 16 = 11.625.
    EXPECT_EQ(bouncearp::columnAt(15.9, 12), 15);
    EXPECT_EQ(bouncearp::columnAt(16.1, 12), std::nullopt);
    // With no width there is nothing to divide into columns, so the result is empty and not column
    // 0.
    EXPECT_EQ(bouncearp::columnAt(5, 0), std::nullopt);
    EXPECT_EQ(bouncearp::ballCenter(15, 0, 0, 12, 164).x, 11.625);
    EXPECT_EQ(bouncearp::noteName(60), "C4");
    EXPECT_EQ(bouncearp::noteName(0), "C-1");
}

// The arguments are the lane, the stored tick, whether it runs, the time of the last clock, the
// length of a tick and the time now. The period is the lane number plus one.
TEST_F(BounceArpSurfaceTest, PhaseIsTheStoredTickPlusTheTimeSinceTheLastClockBelowOneTick) {
    // Lane 3 bounces every 4 ticks.
    EXPECT_DOUBLE_EQ(bouncearp::ballPhase(3, 1, false, 1000, 100, 1050), 0.25);
    // 50 of 100 time units have passed since the clock, so the ball is at tick 1.5 of 4.
    EXPECT_DOUBLE_EQ(bouncearp::ballPhase(3, 1, true, 1000, 100, 1050), 1.5 / 4);
    // The added part stops at 0.98 of a tick, so a late clock cannot make the ball jump ahead and
    // then back.
    EXPECT_DOUBLE_EQ(bouncearp::ballPhase(3, 1, true, 1000, 100, 9000), 1.98 / 4) << "never the next tick";
    EXPECT_DOUBLE_EQ(bouncearp::ballPhase(3, 1, true, 0, 100, 9000), 0.25) << "no clock measured yet";
    // Tick 9 is beyond a period of 4 and is held at its last tick, 3, which gives 3 / 4.
    EXPECT_DOUBLE_EQ(bouncearp::ballPhase(3, 9, false, 0, 0, 0), 0.75) << "limited to the period";
    EXPECT_DOUBLE_EQ(bouncearp::ballPhase(3, std::nullopt, false, 0, 0, 0), 0);
    EXPECT_DOUBLE_EQ(bouncearp::ballPhase(0, 0, true, 1000, 100, 1050), 0.5) << "a period of one";
}

TEST_F(BounceArpSurfaceTest, AClickWithinNinePointsOfABallRemovesItAndBeyondAddsOne) {
    auto control = show({{first, 0, 0}});
    // A distance of exactly 9 still counts as a hit.
    auto exact = click(*control, {6.375 + 9, 123});
    ASSERT_TRUE(exact.as<EngineCommand::RemoveBounceArpBall>());
    EXPECT_EQ(exact.as<EngineCommand::RemoveBounceArpBall>()->ballID, first);

    // Just out of reach, the point is read as a cell: 15.385 / 12.75 is column 1, and 7 points
    // above the strip is lane 1. The ball is still there, as a click only posts a command and
    // nothing here carries it out.
    auto beyond = click(*control, {6.375 + 9.01, 123});
    ASSERT_TRUE(beyond.as<EngineCommand::AddBounceArpBall>());
    EXPECT_EQ(*beyond.as<EngineCommand::AddBounceArpBall>(), (EngineCommand::AddBounceArpBall{node, 1, 1}));

    // The hit circle reaches 2 points into the strip next to a resting ball.
    auto strip = click(*control, {6.375, 131.9});
    EXPECT_TRUE(strip.as<EngineCommand::RemoveBounceArpBall>());
    // 9.1 points from the ball's centre is out of reach, so the strip's own action applies.
    auto label = click(*control, {6.375, 132.1});
    ASSERT_TRUE(label.as<EngineCommand::PreviewBounceArpColumn>());
    EXPECT_EQ(label.as<EngineCommand::PreviewBounceArpColumn>()->column, 0);
}

TEST_F(BounceArpSurfaceTest, OfTwoBallsInReachTheLaterOneIsRemoved) {
    auto control = show({{first, 0, 0}, {second, 1, 0}});
    // Both centres, 6.375 and 19.125, are exactly 6.375 away, so distance cannot decide and the
    // order in the list does.
    auto hit = click(*control, {12.75, 123});
    ASSERT_TRUE(hit.as<EngineCommand::RemoveBounceArpBall>());
    EXPECT_EQ(hit.as<EngineCommand::RemoveBounceArpBall>()->ballID, second);
}

TEST_F(BounceArpSurfaceTest, TheAreaAddsByHeightAndTheStripPreviewsOrClearsByTheHeldModifiers) {
    auto control = show({});
    // 50 / 12.75 is column 3, and the top edge gives the highest lane, 25.
    EXPECT_EQ(*click(*control, {50, 0}).as<EngineCommand::AddBounceArpBall>(),
              (EngineCommand::AddBounceArpBall{node, 3, 25}));
    EXPECT_EQ(*click(*control, {50, 129.9}).as<EngineCommand::AddBounceArpBall>(),
              (EngineCommand::AddBounceArpBall{node, 3, 0}));
    EXPECT_TRUE(click(*control, {200, 150}).as<EngineCommand::PreviewBounceArpColumn>());
    for (const auto flag : {ui::modifier::option, ui::modifier::command}) {
        // The click carries no modifiers itself; the surface asks for the keys held at that
        // moment, which this overrides.
        ui::setCurrentModifierFlagsForTesting(flag);
        auto clear = click(*control, {200, 150});
        ASSERT_TRUE(clear.as<EngineCommand::ClearBounceArpColumn>());
        EXPECT_EQ(clear.as<EngineCommand::ClearBounceArpColumn>()->column, 15);
    }
    // Shift is not one of the clearing keys, so the strip previews as it does without any.
    ui::setCurrentModifierFlagsForTesting(ui::modifier::shift);
    EXPECT_TRUE(click(*control, {200, 150}).as<EngineCommand::PreviewBounceArpColumn>());

    // Outside the surface: not handled. Without an engine: handled, nothing posted.
    EXPECT_FALSE(view.press(*control, {4, 50}));
    // The surface ends at 4 + 164 = 168 in the control's coordinates, so 170 is below it.
    EXPECT_FALSE(view.press(*control, {100, 170}));
    auto orphan = BounceArpControl::make(arp, node, nullptr);
    NodeControlTestHost other{220};
    other.setControls({orphan});
    // A press is taken even when there is nowhere to send it, so it does not fall through to what
    // lies behind.
    EXPECT_TRUE(other.press(*orphan, at(50, 50)));
    EXPECT_TRUE(posted().empty());
}

TEST_F(BounceArpSurfaceTest, AccessibilityCountsTheBallsOfAFreshSnapshot) {
    auto control = show({{first, 4, 7}});
    const auto items = control->accessibilityTextItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].identifier, "bounce-arp-surface");
    EXPECT_EQ(items[0].value, "Bounce Arp surface, 1 balls");
    EXPECT_EQ(items[0].frame, (ui::Rect{{8, 4}, {204, 164}}));
    // Changes the processor without telling the control, so the new count shows that the text is
    // built from the processor at each request.
    arp->addBall(9, 2);
    EXPECT_EQ(control->accessibilityTextItems()[0].value, "Bounce Arp surface, 2 balls");
}

// The fill of a ball as the surface draws it, as a recorded call.
std::string ballPath(ui::Point centre, double radius) {
    // Records the expected ellipse on a painter of its own, so the comparison does not depend on
    // how numbers are written out by hand.
    ui::RecordingPainter expected;
    expected.fillPath(ui::Path::ellipse({{centre.x - radius, centre.y - radius}, {2 * radius, 2 * radius}}),
                      ui::Color::white());
    const std::string line = expected.calls().front();
    return line.substr(0, line.rfind(' '));  // the path; the colour is checked apart
}

TEST_F(BounceArpSurfaceTest, StoppedBallsRestAtTheirTicksDimAndUnswollen) {
    auto control = show({{first, 0, 0}, {second, 2, 3}});
    ui::RecordingPainter painter;
    control->surfaceLayer()->render(painter, false);
    const auto text = painter.text();
    // Ball one rests on the floor (tick 0), radius 5.
    const auto path = ballPath({6.375, 123}, 5);  // bounds coordinates
    // Finds the ball by its path first, then cuts out that one line, so the colour check below
    // cannot be met by another ball. If it is the last line, find returns npos and substr takes
    // the rest.
    const auto at = text.find(path);
    ASSERT_NE(at, std::string::npos) << text;
    const std::string line = text.substr(at, text.find('\n', at) - at);
    // Hue (37 * 0) / 360 at saturation 0.68, brightness 0.95, alpha 0.68.
    EXPECT_NE(line.find(ui::dumpColor(ui::Color::rgb(0.95, 0.95 * 0.32, 0.95 * 0.32, 0.68))), std::string::npos)
        << line;
    // Labels follow the processor's column rule.
    const auto label = bouncearp::noteName(BounceArpProcessor::pitchForColumn(0, 48, 0));
    // The label fills one column of the strip: 12.75 wide and 34 high from y 130.
    EXPECT_NE(text.find("text \"" + label + "\" 0 130 12.75 34 8 medium"), std::string::npos) << text;
}

TEST_F(BounceArpSurfaceTest, TheRefreshRunsEvery33msOnlyWhileRunning) {
    auto control = show({{first, 0, 0}});
    EXPECT_FALSE(control->isAnimating());
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    arp->setArmed(true);
    // Arming the processor alone starts no timer; the control notices the change when it is given
    // a runtime update.
    control->updateRuntime({});
    EXPECT_TRUE(control->isAnimating());
    const auto version = control->surfaceLayer()->contentVersion();
    // At 32 ms the timer is not yet due; 2 ms more pass the 33 ms and one redraw follows.
    scheduler.advance(0.032);
    EXPECT_EQ(control->surfaceLayer()->contentVersion(), version);
    scheduler.advance(0.002);
    EXPECT_GT(control->surfaceLayer()->contentVersion(), version);
    control->updateRuntime({});
    EXPECT_EQ(scheduler.pendingCount(), 1u) << "one timer, not a second";

    // Stopping has to remove the pending timer as well, or the scheduler would keep a callback for
    // a surface at rest.
    arp->setArmed(false);
    control->updateRuntime({});
    EXPECT_FALSE(control->isAnimating());
    EXPECT_EQ(scheduler.pendingCount(), 0u);

    // Made while running it animates at once; going away cancels the timer.
    arp->setArmed(true);
    auto running = BounceArpControl::make(arp, node, engine);
    EXPECT_TRUE(running->isAnimating());
    // The host holds a reference too, so it must let go before the two resets can destroy the
    // controls. The processor stays armed, so the timers end through destruction and not through
    // stopping.
    view.setControls({});
    control.reset();
    running.reset();
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

// --- CC sequencer surface ---------------------------------------------------

class CCSurfaceTest : public SurfaceTest {
protected:
    std::shared_ptr<CCSequencerControl> show(std::function<void(CCSequencerProcessorConfig&)> set = {},
                                             double width = 300) {
        // Applied before the control is made, as that is when the control reads the steps it
        // shows.
        if (set) cc->modifyConfiguration(set);
        auto control = CCSequencerControl::make(cc, node, engine);
        // The host's width is fixed when it is made, so each call replaces it, and presses go
        // through the newest one.
        view = std::make_unique<NodeControlTestHost>(width);
        view->setControls({control});
        return control;
    }
    // The steps the posted configurations hold, in order.
    std::vector<std::vector<std::uint8_t>> postedSteps(std::vector<EngineCommand>& commands) {
        std::vector<std::vector<std::uint8_t>> all;
        for (const auto& c : commands) {
            const auto* apply = c.as<EngineCommand::ApplyToolConfigData>();
            if (!apply) continue;
            // A changed step must not ask for a rebuild, which a drag would otherwise request for
            // each bar it passes.
            EXPECT_FALSE(apply->needsRebuild);
            auto j = json::parse(std::string(apply->configData.begin(), apply->configData.end()));
            EXPECT_TRUE(j.ok());
            // Other commands are skipped above, so the index into the result counts configurations
            // and not commands.
            all.push_back((*j)["steps"].get<std::vector<std::uint8_t>>());
        }
        return all;
    }

    std::shared_ptr<CCSequencerProcessor> cc = std::make_shared<CCSequencerProcessor>();
    std::unique_ptr<NodeControlTestHost> view;
};

TEST_F(CCSurfaceTest, BarsAreLaidOutByTheRowWidth) {
    // Bars of 14 with gaps of 3 give a spacing of 17. The last one ends at 23 + 15 * 17 + 14 =
    // 292, the right edge of the background.
    EXPECT_EQ(ccsequencer::barWidth(300), 14);
    EXPECT_EQ(ccsequencer::barX(300, 0), 23);
    EXPECT_EQ(ccsequencer::barX(300, 15), 23 + 15 * 17);
    EXPECT_EQ(ccsequencer::barWidth(208), 8);
    // Below 191 the last bar reaches past the row's right edge.
    EXPECT_GT(ccsequencer::barFrame(190, 15).maxX(), 190);
    EXPECT_LE(ccsequencer::barFrame(191, 15).maxX(), 191);

    auto control = show([](auto& c) {
        c.steps[0] = 0;
        c.steps[1] = 127;
    });
    EXPECT_EQ(control->trackLayers()[0]->frame(), (ui::Rect{{23, 24}, {14, 88}}));
    // Fill frames are relative to their track, with 3 points kept free on each side: 14 - 6 = 8
    // wide, and the bottom at 82 + 3 = 85 of 88.
    EXPECT_EQ(control->fillLayers()[0]->frame(), (ui::Rect{{3, 82}, {8, 3}})) << "0 still fills 3";
    // The full value uses the whole inner height, 88 - 6 = 82.
    EXPECT_EQ(control->fillLayers()[1]->frame(), (ui::Rect{{3, 3}, {8, 82}})) << "127 up to 3 below the top";
    EXPECT_EQ(control->valueLayers()[1]->string(), "127");
    // The label is wider than its bar, to fit three digits, and is centred on it: bar 2 spans 40
    // to 54 and the label 38 to 56, both around 47.
    EXPECT_EQ(control->valueLayers()[1]->frame(), (ui::Rect{{38, 12}, {18, 10}}));
    EXPECT_EQ(control->labelLayers()[15]->string(), "16");
    EXPECT_EQ(control->labelLayers()[15]->frame().minY(), 118);
    EXPECT_EQ(control->backgroundLayer()->frame(), (ui::Rect{{8, 3}, {284, 130}}));
    // The step being played (0 at rest) is drawn in the accent colour.
    EXPECT_EQ(control->fillLayers()[0]->backgroundColor(), ui::Theme::accent());
    EXPECT_EQ(control->trackLayers()[0]->borderWidth(), 1.5);
}

TEST_F(CCSurfaceTest, PressesHitABarWithItsMarginsAndSetTheValueFromTheHeight) {
    auto control = show();
    // The margin above the bar still counts, and heights outside the track are limited, so this
    // sets 127.
    EXPECT_TRUE(view->press(*control, {30, 18}));     // 6 above the top
    // The track ends at 24 + 88 = 112, so 117.5 is limited to value 0.
    EXPECT_TRUE(view->press(*control, {47, 117.5}));  // bar 2, nearly 6 below the bottom
    EXPECT_FALSE(view->press(*control, {19, 60})) << "4 left of the first bar";
    // The first bar ends at 37 and the next begins at 40, so 38.5 is in the gap. At this height
    // the value is 127 again, so nothing new is posted.
    EXPECT_TRUE(view->press(*control, {38.5, 24})) << "the gap edits the left bar";
    // The y is worked back from value 64, which a bar has by default, so the press is handled
    // without a change.
    EXPECT_TRUE(view->press(*control, {81, 24 + 88 * (1 - 64.0 / 127)})) << "bar 4 at its stored 64";
    auto commands = posted();
    const auto steps = postedSteps(commands);
    ASSERT_EQ(steps.size(), 2u) << "the gap repeats 127, the stored 64 posts nothing";
    EXPECT_EQ(steps[0][0], 127);
    EXPECT_EQ(steps[1][1], 0);
    // Nothing applies the posted commands here, so the control must build each edit on its own
    // copy; built on the processor's steps, the second would undo the first.
    EXPECT_EQ(steps[1][0], 127) << "an edit starts from the one before it";
    EXPECT_EQ(control->localSteps()[1], 0);
}

TEST_F(CCSurfaceTest, ADragSetsEveryBarPassedAndOutsideTheBarsFollowsTheLastOne) {
    auto control = show();
    view->press(*control, {30, 24});
    view->drag(*control, {47, 24});
    // x 298 is right of the last bar's end at 292. The bar last touched keeps following the
    // height, and y 112 is the bottom, value 0.
    view->drag(*control, {298, 112});  // past every bar: bar 2 follows the height
    view->release(*control, {298, 112});
    EXPECT_EQ(control->activeDragStep(), std::nullopt);
    auto commands = posted();
    const auto steps = postedSteps(commands);
    // The press and the two moves each changed a value; the release posts nothing more.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[2][0], 127);
    EXPECT_EQ(steps[2][1], 0);
}

TEST_F(CCSurfaceTest, StepsOutsideTheLengthAreDimButEditable) {
    auto control = show([](auto& c) { c.length = 4; });
    EXPECT_EQ(control->trackLayers()[3]->opacity(), 1.0);
    EXPECT_EQ(control->trackLayers()[4]->opacity(), 0.32);
    EXPECT_EQ(control->trackLayers()[15]->opacity(), 0.32);
    EXPECT_EQ(control->fillLayers()[4]->backgroundColor(), ui::Theme::systemTeal().withAlpha(0.35));
    EXPECT_EQ(control->fillLayers()[3]->backgroundColor(), ui::Theme::systemTeal().withAlpha(0.78));
    // Reads the position from the layer itself, so the press meets the bar whatever the layout is.
    // Being beyond the length does not block the edit.
    const ui::Rect bar = control->trackLayers()[10]->frame();
    EXPECT_TRUE(view->press(*control, {bar.midX(), bar.minY()}));
    EXPECT_EQ(posted().size(), 1u);

    // A length outside the range is limited for display: 0 lights one bar and 40 lights all 16.
    for (const auto& [length, litBars] : std::vector<std::pair<std::int64_t, int>>{{0, 1}, {40, 16}}) {
        auto other = show([length](auto& c) { c.length = length; });
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(other->trackLayers()[static_cast<std::size_t>(k)]->opacity(), k < litBars ? 1.0 : 0.32)
                << length << " bar " << k;
    }
}

TEST_F(CCSurfaceTest, FewerThanSixteenStepsShow64AndTheFirstEditStoresAllSixteen) {
    // Set around the processor's normalising import, as a hand-made document could.
    cc->modifyConfiguration([](auto& c) { c.steps = {10, 20, 30}; });
    auto control = CCSequencerControl::make(cc, node, engine);
    NodeControlTestHost host{300};
    host.setControls({control});
    EXPECT_EQ(control->valueLayers()[2]->string(), "30");
    EXPECT_EQ(control->valueLayers()[9]->string(), "64");
    const ui::Rect bar = control->trackLayers()[9]->frame();
    // A press at the top edge sets this bar to 127. The posted list then has 16 entries, with 64
    // written out for the steps that were missing.
    host.press(*control, {bar.midX(), bar.minY()});
    auto commands = posted();
    const auto steps = postedSteps(commands);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0], (std::vector<std::uint8_t>{10, 20, 30, 64, 64, 64, 64, 64, 64, 127, 64, 64, 64, 64, 64, 64}));
}

TEST_F(CCSurfaceTest, EditingThePlayedStepWithSendChangesPostsTheValueToo) {
    auto control = show([](auto& c) { c.sendChangesOnEdit = true; });
    view->press(*control, {30, 24});  // step 1 is being played
    auto commands = posted();
    ASSERT_EQ(commands.size(), 2u);
    // The order matters: the configuration comes first, so the engine has the new step before it
    // is asked to send the value.
    EXPECT_TRUE(commands[0].as<EngineCommand::ApplyToolConfigData>());
    ASSERT_TRUE(commands[1].as<EngineCommand::SendCCSequencerChange>());
    EXPECT_EQ(commands[1].as<EngineCommand::SendCCSequencerChange>()->value, 127);
    // x 81 is bar 4, which is not being played, so no value is sent for it.
    view->press(*control, {81, 24});
    EXPECT_EQ(posted().size(), 1u) << "another step: the configuration only";

    auto quiet = show([](auto& c) { c.sendChangesOnEdit = false; });
    // y 60 gives 52 / 88 * 127, about 75, which differs from the stored 64, so the one command
    // must be the configuration.
    view->press(*quiet, {30, 60});
    EXPECT_EQ(posted().size(), 1u) << "Send Changes off";
}

TEST_F(CCSurfaceTest, TheHighlightFollowsTheDisplayedStepAndIgnoresANonFiniteOne) {
    auto control = show();
    // Builds a runtime state with the step and, if given, the running flag; both travel as plain
    // numbers.
    const auto state = [](double step, std::optional<double> running = std::nullopt) {
        CanvasRuntimeStore::NodeState s;
        s.liveDisplayState["ccSequencer.currentStep"] = step;
        if (running) s.liveDisplayState["isRunning"] = *running;
        return s;
    };
    // The step arrives as a fraction and is rounded, so 3.5 highlights index 4 and index 0 goes
    // back to the normal fill.
    control->updateRuntime(state(3.5, 1));
    EXPECT_EQ(control->currentStep(), 4);
    EXPECT_TRUE(control->isRunning());
    EXPECT_EQ(control->fillLayers()[4]->backgroundColor(), ui::Theme::accent());
    EXPECT_EQ(control->fillLayers()[0]->backgroundColor(), ui::Theme::systemTeal().withAlpha(0.78));
    // Neither value can be converted to an index, so the control falls back on the processor's own
    // one.
    for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
        control->updateRuntime(state(bad));
        EXPECT_EQ(control->currentStep(), cc->currentStepIndex()) << "the processor's own index";
    }
    // A flag of 0.2 is closer to 0 than to 1 and counts as stopped.
    control->updateRuntime(state(2, 0.2));
    EXPECT_FALSE(control->isRunning());
}

TEST_F(CCSurfaceTest, WithoutAnEngineTheBarReturnsToItsStoredValue) {
    auto control = CCSequencerControl::make(cc, node, nullptr);
    NodeControlTestHost host{300};
    host.setControls({control});
    // The press is accepted, but an edit that cannot be posted must not stay visible, as it would
    // differ from what the processor holds.
    EXPECT_TRUE(host.press(*control, {30, 24}));
    EXPECT_EQ(control->valueLayers()[0]->string(), "64");
    EXPECT_TRUE(posted().empty());
}

// --- clock transport row ----------------------------------------------------

TEST_F(SurfaceTest, TheTransportRequestsTheOppositeOfTheReportedStateOnly) {
    auto row = TimingClockTransportControl::make(node, engine);
    NodeControlTestHost view{200};
    view.setControls({row});
    EXPECT_EQ(row->textLayer()->string(), "Play");
    EXPECT_EQ(row->textLayer()->foregroundColor(), ui::Theme::systemGreen());
    EXPECT_EQ(row->backgroundLayer()->frame(), (ui::Rect{{8, 2}, {184, 24}}));
    EXPECT_EQ(row->statusDot()->frame(), (ui::Rect{{180, 11}, {6, 6}}));

    // Two presses before the state comes back request the same.
    EXPECT_TRUE(view.press(*row, {100, 14}));
    view.release(*row, {100, 14});
    EXPECT_TRUE(view.press(*row, {183, 14}));  // on the status dot
    view.release(*row, {183, 14});
    auto commands = posted();
    // The row asks for the opposite of the last reported state, and that has not changed, so the
    // second press repeats the request and does not cancel the first.
    ASSERT_EQ(commands.size(), 2u);
    for (const auto& c : commands)
        EXPECT_EQ(*c.as<EngineCommand::SetTimingClockRunning>(), (EngineCommand::SetTimingClockRunning{node, true}));
    EXPECT_EQ(row->textLayer()->string(), "Play") << "a press changes nothing itself";
    // Both points are outside the background, which spans x 8 to 192, so they fall through.
    EXPECT_FALSE(view.press(*row, {4, 14}));
    EXPECT_FALSE(view.press(*row, {196, 14}));

    scheduler.advance(1);  // the host's press feedback ends
    EXPECT_FALSE(row->isPressed());
    row->setRunning(true);
    EXPECT_EQ(row->textLayer()->string(), "Stop");
    EXPECT_EQ(row->textLayer()->foregroundColor(), ui::Theme::systemRed());
    EXPECT_EQ(row->statusDot()->backgroundColor(), ui::Theme::systemRed());
    EXPECT_EQ(row->backgroundLayer()->backgroundColor(), ui::Theme::systemRed().withAlpha(0.18));
    // The version counts redraws, so this shows that repeating the same state costs no new
    // drawing.
    const auto version = row->textLayer()->contentVersion();
    row->setRunning(true);
    EXPECT_EQ(row->textLayer()->contentVersion(), version);
    // While pressed the text turns white and the border takes the state's colour; the state itself
    // stays as reported.
    row->setPressed(true);
    EXPECT_EQ(row->textLayer()->foregroundColor(), ui::Color::white());
    EXPECT_EQ(row->backgroundLayer()->borderColor(), ui::Theme::systemRed().withAlpha(0.78));
    // The reported state is now running, so the same press asks for a stop.
    view.press(*row, {100, 14});
    EXPECT_EQ(*posted().front().as<EngineCommand::SetTimingClockRunning>(),
              (EngineCommand::SetTimingClockRunning{node, false}));

    // Assistive technology sees one button named as the row reads, and its press asks the same.
    using Item = NodeControlAccessibilityActionItem;
    EXPECT_EQ(row->accessibilityActionItems(), (std::vector<Item>{{"clock-transport", {{8, 2}, {184, 24}}, "Stop"}}));
    EXPECT_TRUE(row->performAccessibilityAction("clock-transport"));
    EXPECT_FALSE(row->performAccessibilityAction("transport"));
    // One command for the two calls: the known identifier posted its request, the unknown one was
    // refused and posted nothing.
    ASSERT_EQ(posted().size(), 1u);
    row->setRunning(false);
    EXPECT_EQ(row->accessibilityActionItems().front().label, "Play");

    auto orphan = TimingClockTransportControl::make(node, nullptr);
    NodeControlTestHost other{200};
    other.setControls({orphan});
    // Without an engine the press is still handled, and the fixture's own queue shows that nothing
    // was sent.
    EXPECT_TRUE(other.press(*orphan, {100, 14}));
    EXPECT_TRUE(posted().empty());
}

}  // namespace
}  // namespace qv
