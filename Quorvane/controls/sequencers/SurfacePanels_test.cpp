// The panels of the bounce arpeggiator, the CC sequencer and the clock: rows
// in order, what each change stores, and the buttons that post commands of
// their own and no configuration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/TimingClockProcessor.h"

#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/sequencers/BounceArpControl.h"
#include "Quorvane/controls/sequencers/CCSequencerControl.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_Surfaces.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/PanelRowControls.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/messages/TimingClockTransportControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;

// Builds each panel from a processor, a node id and an engine, presses its rows in a host of the
// canvas's kind, and reads what the presses leave in the engine's command queue. An edit is seen
// in three steps: the press posts a record, posted() empties the queue, and apply() imports the
// records into the processor whose configuration is then compared. The scheduler, engine, node id
// and host are members, so a test starts with fresh ones. Controls reach the scheduler through a
// global pointer, which is why it is set before and cleared after each test.
class SurfacePanelsTest : public ::testing::Test {
protected:
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override {
        // The host goes first because its destructor removes the controls, which should still find
        // a scheduler installed while they are taken down. The pointer is then cleared, as it
        // would otherwise outlive the member it points to.
        view.reset();
        setNodeControlScheduler(nullptr);
    }

    // Replaces any earlier host and hands the rows back, so the test shares ownership with the
    // host and can address rows by index. Width 260 is what the fixed press points below have to
    // fit into.
    NodeControlList show(NodeControlList rows) {
        view = std::make_unique<NodeControlTestHost>(260);
        view->setControls(rows);
        return rows;
    }
    void pick(NodeControl& row, const std::string& title) {
        // The choice is scripted before the press, since the press itself opens the pop-up and the
        // presenter needs its answer by then.
        view->presenter().chooseInNextPopUp(title);
        view->press(row, {200, 10});
    }
    // A press on the i-th button of a button row.
    void pressButton(NodeControl& row, std::size_t i) {
        // A row of another kind throws std::bad_cast here, and an index past the last button
        // throws from at(), so a changed panel fails the test instead of pressing the wrong place.
        auto& buttons = dynamic_cast<InlineControlsRowControl&>(row);
        const ui::Rect frame = buttons.controls().at(i)->layer()->frame();
        // The centre of the button's frame serves as a point in the row's coordinates; the host
        // adds the row's own origin. No release is sent, so the tests rely on buttons acting on
        // the press.
        view->press(row, {frame.midX(), frame.midY()});
    }
    // Draining empties the queue, so each call answers only the commands posted since the call
    // before.
    std::vector<EngineCommand> posted() { return engine->drainCommandQueueForTesting(); }
    // Applies the posted records as the engine thread does; answers their rebuild flags.
    std::vector<bool> apply(ToolProcessor& processor, const std::vector<EngineCommand>& commands) {
        std::vector<bool> rebuilds;
        for (const auto& c : commands) {
            const auto* a = c.as<EngineCommand::ApplyToolConfigData>();
            // Commands of other kinds are skipped and add no flag, so the size of the result
            // counts configuration records alone.
            if (!a) continue;
            EXPECT_EQ(a->nodeID, node);
            processor.importConfig(a->configData);
            rebuilds.push_back(a->needsRebuild);
        }
        return rebuilds;
    }
    static std::vector<std::string> buttonTitles(NodeControl& row) {
        std::vector<std::string> titles;
        for (const auto& c : dynamic_cast<InlineControlsRowControl&>(row).controls())
            titles.push_back(dynamic_cast<ActionButtonControl&>(*c).options().title);
        return titles;
    }

    ui::VirtualScheduler scheduler;
    // The tests read the queue themselves and so depend on nothing else draining it.
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    UUID node = UUID::random();
    std::unique_ptr<NodeControlTestHost> view;
};

TEST_F(SurfacePanelsTest, BounceArpPanelHasSevenRowsAndStoresEachPick) {
    auto arp = std::make_shared<BounceArpProcessor>();
    arp->modifyConfiguration([](auto& c) {
        c.baseNote = 60;
        c.forwardInput = false;
        // The third value stays within 0 to 25 and spreads the balls for the picture: columns 0,
        // 3, 5, 8, 12 and 15 give 0, 21, 9, 4, 6 and 1.
        for (int column : {0, 3, 5, 8, 12, 15}) c.balls.push_back({UUID::random(), column, (column * 7) % 26});
    });
    const auto rows = show(makeBounceArpControls(arp, node, engine));
    EXPECT_FALSE(view->grab("bounce_arp_panel", QUORVANE_TEST_ARTIFACTS).empty());
    // An assertion that stops the test, because the lines after it index up to rows[6].
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_TRUE(dynamic_cast<BounceArpControl*>(rows[0].get()));
    EXPECT_EQ(buttonTitles(*rows[1]), (std::vector<std::string>{"Play", "Reset", "Clear"}));
    auto& buttons = dynamic_cast<InlineControlsRowControl&>(*rows[1]);
    EXPECT_EQ(buttons.weights(), (std::vector<double>{1, 1, 0.55}));
    EXPECT_EQ(buttons.spacing(), 4);
    auto& clear = dynamic_cast<ActionButtonControl&>(*buttons.controls()[2]);
    EXPECT_EQ(clear.buttonIdentifier(), "bounce-arp-clear");
    EXPECT_EQ(clear.options().symbolName, "trash");
    auto& root = dynamic_cast<PickerControl&>(*rows[3]);
    EXPECT_EQ(root.label(), "Root");
    EXPECT_EQ(root.options().size(), 128u);
    // Note 60 is C4 and note 0 is C-1: the octave is the note divided by 12, less one. By the same
    // count the last option, 127, is G9.
    EXPECT_EQ(root.options()[root.selectedIndex()].title, "C4");
    EXPECT_EQ(root.options()[0].title, "C-1");
    EXPECT_EQ(dynamic_cast<PickerControl&>(*rows[2]).label(), "Channel");
    EXPECT_EQ(dynamic_cast<PickerControl&>(*rows[4]).options().back().title, "Ryukyu");
    EXPECT_EQ(dynamic_cast<SliderControl&>(*rows[5]).label(), "Velocity");
    EXPECT_EQ(dynamic_cast<SliderControl&>(*rows[6]).label(), "Gate %");

    pick(*rows[3], "G9");
    pick(*rows[2], "Ch 16");
    pick(*rows[4], "Ryukyu");
    dynamic_cast<SliderControl&>(*rows[5]).onChange()(63.5);
    // Three picks and one slider move make four records, imported only now and in order. The
    // checks at the end therefore also show that a later record does not undo an earlier edit.
    EXPECT_EQ(apply(*arp, posted()).size(), 4u);
    EXPECT_EQ(arp->configuration().velocity, 64);
    // Halves round up: 62.5 must give 63, where rounding to the even neighbour would give 62. The
    // 63.5 above gives 64 either way, so this value is the one that tells them apart.
    dynamic_cast<SliderControl&>(*rows[5]).onChange()(62.5);
    dynamic_cast<SliderControl&>(*rows[6]).onChange()(99.5);
    EXPECT_EQ(apply(*arp, posted()), (std::vector<bool>{false, false}));
    const auto c = arp->configuration();
    EXPECT_EQ(c.baseNote, 127);
    // Channels are stored from 0, so "Ch 16" becomes 15.
    EXPECT_EQ(c.channel, 15);
    EXPECT_EQ(c.scaleIndex, 4);
    EXPECT_EQ(c.velocity, 63);
    EXPECT_EQ(c.gatePercent, 100);
    EXPECT_FALSE(c.forwardInput) << "carried along";
}

TEST_F(SurfacePanelsTest, BounceArpButtonsPostTheRunToggleOrTheirCommandOnly) {
    auto arp = std::make_shared<BounceArpProcessor>();
    auto rows = show(makeBounceArpControls(arp, node, engine));
    pressButton(*rows[1], 0);
    EXPECT_EQ(apply(*arp, posted()), std::vector<bool>{true}) << "Play asks for a rebuild";
    EXPECT_TRUE(arp->configuration().isArmed);
    // The rows are made again from the armed configuration, which is where the title "Stop" and
    // the red accent come from.
    rows = show(makeBounceArpControls(arp, node, engine));
    EXPECT_EQ(buttonTitles(*rows[1])[0], "Stop");
    EXPECT_EQ(dynamic_cast<ActionButtonControl&>(*dynamic_cast<InlineControlsRowControl&>(*rows[1]).controls()[0])
                  .options()
                  .accent,
              ui::Theme::systemRed());

    pressButton(*rows[1], 2);
    auto commands = posted();
    // Exactly one command means that Clear posts no configuration record beside its own.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(*commands[0].as<EngineCommand::ClearBounceArpBalls>(), (EngineCommand::ClearBounceArpBalls{node}));
    scheduler.advance(1);  // the press flash
    pressButton(*rows[1], 1);
    commands = posted();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(*commands[0].as<EngineCommand::ResetBounceArp>(), (EngineCommand::ResetBounceArp{node}));
}

TEST_F(SurfacePanelsTest, CCSequencerPanelRowsAndEdits) {
    auto cc = std::make_shared<CCSequencerProcessor>();
    cc->modifyConfiguration([](auto& c) {
        c.ccNumber = 127;
        for (int k = 0; k < 16; ++k) c.steps[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>((k * 37) % 128);
        // The formula gives 57 for step 5 and 9 for none of the sixteen, so finding 9 after the
        // edits shows that this step was carried along.
        c.steps[5] = 9;
        c.length = 12;
    });
    const auto rows = show(makeCCSequencerControls(cc, node, engine));
    EXPECT_FALSE(view->grab("cc_sequencer_panel", QUORVANE_TEST_ARTIFACTS).empty());
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_TRUE(dynamic_cast<CCSequencerControl*>(rows[0].get()));
    EXPECT_EQ(buttonTitles(*rows[1]), (std::vector<std::string>{"Play", "Step", "Random", "Reset"}));
    EXPECT_EQ(dynamic_cast<InlineControlsRowControl&>(*rows[1]).weights(), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_EQ(dynamic_cast<ToggleControl&>(*rows[2]).label(), "Send Changes");
    auto& ccStepper = dynamic_cast<StepperControl&>(*rows[3]);
    EXPECT_EQ(ccStepper.label(), "CC");
    EXPECT_EQ(dynamic_cast<PickerControl&>(*rows[4]).label(), "Channel");
    EXPECT_EQ(dynamic_cast<PickerControl&>(*rows[5]).label(), "Division");
    EXPECT_EQ(dynamic_cast<StepperControl&>(*rows[6]).label(), "Length");
    EXPECT_EQ(dynamic_cast<StepperControl&>(*rows[6]).range(), (StepperRange{1, 16}));
    EXPECT_EQ(ccStepper.range(), (StepperRange{0, 127}));

    // The value already stands at the top of its range, so the plus button must neither pass 127
    // nor wrap to 0.
    view->press(ccStepper, {ccStepper.plusFrame().midX(), 10});
    EXPECT_EQ(ccStepper.currentValue(), 127) << "CC stays at 127";
    pick(*rows[5], "1/32");
    pick(*rows[4], "Ch 1");
    view->press(*rows[2], {30, 10});
    apply(*cc, posted());
    auto c = cc->configuration();
    EXPECT_EQ(c.division, 3);
    EXPECT_EQ(c.channel, 0);
    EXPECT_TRUE(c.sendChangesOnEdit);
    EXPECT_EQ(c.ccNumber, 127);
    EXPECT_EQ(c.steps[5], 9) << "carried along";

    for (std::size_t i : {1, 2, 3}) {
        // Time moves only when the test advances it; this lets the flash of the press before run
        // out first.
        scheduler.advance(1);
        pressButton(*rows[1], i);
    }
    const auto commands = posted();
    // Step, Random and Reset give one command each, in the order pressed, and no configuration
    // record.
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_TRUE(commands[0].as<EngineCommand::AdvanceCCSequencerStep>());
    EXPECT_TRUE(commands[1].as<EngineCommand::RandomizeCCSequencerSteps>());
    EXPECT_TRUE(commands[2].as<EngineCommand::ResetCCSequencer>());
    scheduler.advance(1);
    pressButton(*rows[1], 0);
    EXPECT_EQ(apply(*cc, posted()), std::vector<bool>{true});
    EXPECT_TRUE(cc->configuration().isArmed);
}

TEST_F(SurfacePanelsTest, ClockPanelIsTheTempoThenTheTransport) {
    auto clockTool = std::make_shared<TimingClockProcessor>();
    clockTool->modifyConfiguration([](auto& c) {
        // This panel has no row for either flag, so both must come through the tempo edit
        // unchanged.
        c.sendStart = false;
        c.roundLiveBpm = true;
    });
    const auto rows = show(makeTimingClockControls(clockTool, node, engine));
    ASSERT_EQ(rows.size(), 2u);
    auto& bpm = dynamic_cast<StepperControl&>(*rows[0]);
    EXPECT_EQ(bpm.label(), "BPM");
    EXPECT_EQ(bpm.currentValue(), 120);
    EXPECT_EQ(bpm.range(), (StepperRange{20, 300}));
    ASSERT_TRUE(dynamic_cast<TimingClockTransportControl*>(rows[1].get()));
    view->press(bpm, {bpm.plusFrame().midX(), 10});
    // A tempo step posts one record and asks for no rebuild.
    EXPECT_EQ(apply(*clockTool, posted()), std::vector<bool>{false});
    const auto c = clockTool->configuration();
    EXPECT_EQ(c.bpm, 121);
    EXPECT_FALSE(c.sendStart);
    EXPECT_TRUE(c.roundLiveBpm);
    EXPECT_TRUE(c.sendStop);

    // Without an engine the rows are still built and must take presses without failing. The queue
    // was drained above, so finding it empty at the end shows that neither press reached the
    // fixture's engine.
    auto noEngine = makeTimingClockControls(clockTool, node, nullptr);
    NodeControlTestHost other{260};
    other.setControls(noEngine);
    auto& quiet = dynamic_cast<StepperControl&>(*noEngine[0]);
    other.press(quiet, {quiet.plusFrame().midX(), 10});
    other.press(*noEngine[1], {100, 14});
    EXPECT_TRUE(posted().empty());
}

// Each builder checks the class of the processor it is given and answers an empty list on a
// mismatch; the clock's does the same for null.
TEST_F(SurfacePanelsTest, AnotherProcessorClassGetsNoRows) {
    const auto arp = std::make_shared<BounceArpProcessor>();
    const auto cc = std::make_shared<CCSequencerProcessor>();
    EXPECT_TRUE(makeBounceArpControls(cc, node, engine).empty());
    EXPECT_TRUE(makeCCSequencerControls(arp, node, engine).empty());
    EXPECT_TRUE(makeTimingClockControls(arp, node, engine).empty());
    EXPECT_TRUE(makeTimingClockControls(nullptr, node, engine).empty());
}

}  // namespace
}  // namespace qv
