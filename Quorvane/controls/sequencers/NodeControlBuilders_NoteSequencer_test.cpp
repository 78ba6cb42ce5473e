// The note sequencer's panel: its five rows, the button row's shapes and
// commands, and the records the pickers and the stepper post.
#include <gtest/gtest.h>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/sequencers/LooperProcessor.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"

#include <string>
#include <vector>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ActionButtonControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/sequencers/NodeControlBuilders_NoteSequencer.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/sequencers/NoteSequencerControl.h"
#include "Quorvane/controls/PanelRowControls.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using Config = NoteSequencerProcessorConfig;

// Runs the panel without a live engine loop: build() makes the rows from the processor's present
// configuration and hosts them in a view 300 wide, the helpers press and pick on those rows, and
// commands() takes what the callbacks queued on the engine. Posted records are drained and not
// applied, so a test that needs the processor to follow an edit stores it through
// modifyConfiguration. The configuration has to be set before build(), and build() has to run
// before a row is pressed.
class NoteSequencerPanelTest : public ::testing::Test {
protected:
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    // The view goes first, while the scheduler is still installed. The scheduler pointer is then
    // cleared because the object it points to is a member and dies with the fixture. Pending edits
    // are kept by node id outside the fixture, so this node's are dropped as well.
    void TearDown() override {
        view.reset();
        setNodeControlScheduler(nullptr);
        forgetPendingConfigEdits(node);
    }

    void build() {
        rows = makeNoteSequencerControls(processor, node, engine);
        view = std::make_unique<testing::NodeControlTestHost>(300);
        view->setControls(rows);
    }
    // Presses the button of the row whose accessibility identifier is `id`.
    bool pressButton(const std::string& id) {
        // Row 1 holds the buttons. The press lands at the centre of the item's frame, and an
        // unknown identifier returns false so that the caller's assertion fails.
        for (const auto& item : rows.at(1)->accessibilityActionItems()) {
            if (item.identifier != id) continue;
            const ui::Point p{item.frame.midX(), item.frame.midY()};
            view->press(*rows[1], p);
            view->release(*rows[1], p);
            return true;
        }
        return false;
    }
    // The title is queued before the press, because the pop-up takes its answer while the press
    // and release are being handled.
    void pick(std::size_t row, const std::string& title) {
        view->presenter().chooseInNextPopUp(title);
        view->press(*rows.at(row), {200, 10});
        view->release(*rows.at(row), {200, 10});
    }
    // Draining empties the queue, so each call returns just what was posted since the last one.
    std::vector<EngineCommand> commands() { return engine->drainCommandQueueForTesting(); }
    // The one posted record, decoded as the engine would, with its rebuild flag.
    std::pair<Config, bool> onlyRecord() {
        // The checks are EXPECT with early returns, since ASSERT can't be used in a function that
        // returns a value. A failed check yields a default configuration and false.
        const auto posted = commands();
        EXPECT_EQ(posted.size(), 1u);
        if (posted.empty()) return {};
        const auto* apply = posted[0].as<EngineCommand::ApplyToolConfigData>();
        EXPECT_TRUE(apply);
        if (!apply) return {};
        EXPECT_EQ(apply->nodeID, node);
        // Decoding into a fresh processor keeps the fixture's own configuration out of the result.
        auto decoded = std::make_shared<NoteSequencerProcessor>();
        decoded->importConfig(apply->configData);
        return {decoded->configuration(), apply->needsRebuild};
    }

    // Declared first, so it is destroyed last, after the engine, processor and rows.
    ui::VirtualScheduler scheduler;
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    std::shared_ptr<NoteSequencerProcessor> processor = std::make_shared<NoteSequencerProcessor>();
    UUID node = UUID::random();
    NodeControlList rows;
    std::unique_ptr<testing::NodeControlTestHost> view;
};

TEST_F(NoteSequencerPanelTest, FiveRowsTheRollFirstAndNoneForAnotherTool) {
    processor->modifyConfiguration([](Config& c) {
        c.channel = 3;
        c.division = 1;
        c.length = 12;
    });
    build();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_TRUE(dynamic_cast<NoteSequencerControl*>(rows[0].get()));
    auto* buttons = dynamic_cast<InlineControlsRowControl*>(rows[1].get());
    ASSERT_TRUE(buttons);
    EXPECT_EQ(buttons->height(), 28);
    const auto children = buttons->childControls();
    ASSERT_EQ(children.size(), 3u);
    // Weights 1, 1, 0.55 and 4 points between them at width 300 (on whole points).
    const double unit = (300 - 8) / 2.55;
    // With these numbers unit is 292 / 2.55, about 114.5, and the Clear button about 63. The
    // tolerance of 1.1 allows for edges rounded to whole points.
    EXPECT_NEAR(children[0]->layer()->frame().size.width, unit, 1.1);
    EXPECT_NEAR(children[1]->layer()->frame().minX() - children[0]->layer()->frame().maxX(), 4, 1.1);
    EXPECT_NEAR(children[2]->layer()->frame().size.width, unit * 0.55, 1.1);
    const auto items = buttons->accessibilityActionItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, "Play");
    EXPECT_EQ(items[1].label, "Reset");
    EXPECT_EQ(items[2].identifier, "note-sequencer-clear");
    EXPECT_EQ(items[2].label, "Clear");
    // Channels are stored from zero, so 3 reads "Ch 4". The division is an index, and 1 reads
    // "1/8".
    EXPECT_EQ(rows[2]->accessibilityTextItems().at(0).value, "Ch 4");
    EXPECT_EQ(rows[3]->accessibilityTextItems().at(0).value, "1/8");
    auto* length = dynamic_cast<StepperControl*>(rows[4].get());
    ASSERT_TRUE(length);
    EXPECT_EQ(length->currentValue(), 12);

    // A processor of another type and a null one take the same way out: no rows.
    auto looper = std::make_shared<LooperProcessor>(nullptr, nullptr);
    EXPECT_TRUE(makeNoteSequencerControls(looper, node, engine).empty());
    EXPECT_TRUE(makeNoteSequencerControls(nullptr, node, engine).empty());
}

TEST_F(NoteSequencerPanelTest, PickersAndTheStepperPostOneFieldAndLeaveTheSequence) {
    const PlayheadsNoteData n{UUID::random(), 60, 100, 3, 2};
    // A posted record carries the whole configuration, so a note is stored first to show that
    // editing one field doesn't drop the sequence.
    processor->setSequence({{n}, 1});
    build();
    pick(3, "1/16");
    auto [divided, rebuild] = onlyRecord();
    EXPECT_EQ(divided.division, 2);
    EXPECT_FALSE(rebuild);
    EXPECT_EQ(divided.sequence, processor->configuration().sequence);
    // Stores the drained record by hand, so the next pick starts from the division just chosen.
    processor->modifyConfiguration([&](Config& c) { c = divided; });
    pick(3, "1/32");
    EXPECT_EQ(onlyRecord().first.division, 3);
    pick(2, "Ch 16");
    // The last channel is 15 in storage, the upper end of the builder's clamp.
    EXPECT_EQ(onlyRecord().first.channel, 15);
    auto* length = dynamic_cast<StepperControl*>(rows[4].get());
    // The press alone posts the step, with no release needed. Length stands at 16 here, so one
    // step down gives 15.
    view->press(*rows[4], {length->minusFrame().midX(), 10});
    const auto [shorter, lengthRebuild] = onlyRecord();
    EXPECT_EQ(shorter.length, 15);
    EXPECT_FALSE(lengthRebuild);
}

TEST_F(NoteSequencerPanelTest, RunResetAndClearPostTheirCommands) {
    // Armed before build(), because the button's title is fixed from the configuration when the
    // rows are made.
    processor->modifyConfiguration([](Config& c) { c.isArmed = true; });
    build();
    EXPECT_EQ(rows[1]->accessibilityActionItems()[0].label, "Stop");
    ASSERT_TRUE(pressButton(rows[1]->accessibilityActionItems()[0].identifier));
    const auto [stopped, rebuild] = onlyRecord();
    EXPECT_FALSE(stopped.isArmed);
    EXPECT_TRUE(rebuild);

    // Clear and Reset travel as commands of their own that carry just the node id, not as
    // configuration records.
    ASSERT_TRUE(pressButton("note-sequencer-clear"));
    auto posted = commands();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_TRUE(posted[0].as<EngineCommand::ClearNoteSequencerSequence>());
    EXPECT_EQ(posted[0].as<EngineCommand::ClearNoteSequencerSequence>()->nodeID, node);

    ASSERT_TRUE(pressButton(rows[1]->accessibilityActionItems()[1].identifier));
    posted = commands();
    ASSERT_EQ(posted.size(), 1u);
    ASSERT_TRUE(posted[0].as<EngineCommand::ResetNoteSequencer>());
    EXPECT_EQ(posted[0].as<EngineCommand::ResetNoteSequencer>()->nodeID, node);
}

TEST_F(NoteSequencerPanelTest, PlayRebuildsThePanelAndKeepsTheSelectedNoteAndThePitchScroll) {
    const PlayheadsNoteData picked{UUID::random(), 62, 100, 1, 2};
    const PlayheadsNoteData other{UUID::random(), 60, 100, 6, 1};
    processor->modifyConfiguration([&](Config& c) { c.sequence = {{picked, other}, 1}; });
    build();
    const auto roll = [&] { return dynamic_cast<NoteSequencerControl*>(rows.at(0).get()); };
    ASSERT_TRUE(roll());
    const auto g = roll()->geometry();
    // The point is the left edge of step 2 and the middle of the row for pitch 62, worked out with
    // the roll's current scroll so that it hits the picked note.
    const ui::Point onPicked{g.xForStep(2), g.yForPitch(62, roll()->pitchOffset()) + g.rowHeight() / 2};
    roll()->handleMouseDown(0, 1, onPicked);
    roll()->handleMouseUp();
    ASSERT_EQ(roll()->selectedNoteID(), picked.id);
    for (int i = 0; i < 3; ++i) roll()->scrollWheel(0, 1, false);
    const int scrolled = roll()->pitchOffset();
    // Makes sure the wheel really moved the roll. Otherwise the later scroll checks would also
    // pass for a new roll at its default offset.
    ASSERT_NE(scrolled, pianoroll::kDefaultPitchOffset);
    (void)commands();

    // Play stores the armed flag with a rebuild; the node builds its panel anew.
    ASSERT_TRUE(pressButton(rows[1]->accessibilityActionItems()[0].identifier));
    const auto [armed, rebuild] = onlyRecord();
    ASSERT_TRUE(armed.isArmed && rebuild);
    processor->modifyConfiguration([](Config& c) { c.isArmed = true; });
    // Kept for comparing addresses and not dereferenced after the rebuild. The new rows are made
    // before the old list is replaced, so both rolls exist at once and can't share an address.
    const auto* before = roll();
    rows = makeNoteSequencerControls(processor, node, engine);
    view->setControls(rows);
    ASSERT_NE(roll(), before);
    // The roll is a new object, so the selection and scroll must have been kept somewhere that
    // outlives the control.
    EXPECT_EQ(roll()->selectedNoteID(), picked.id);
    EXPECT_EQ(roll()->pitchOffset(), scrolled);
    EXPECT_EQ(roll()->rollLayer()->state().selectedID, picked.id) << "and the roll draws it so";

    // A note the pattern no longer has is not selected; the scroll stays.
    processor->modifyConfiguration([&](Config& c) { c.sequence = {{other}, 1}; });
    // Rebuilt again with the same node id, so the remembered selection is looked up in a sequence
    // that now holds just the other note.
    rows = makeNoteSequencerControls(processor, node, engine);
    view->setControls(rows);
    EXPECT_FALSE(roll()->selectedNoteID());
    EXPECT_EQ(roll()->pitchOffset(), scrolled);
}

// Goes through the general entry point with a canvas node instead of calling the builder. Five
// rows with the roll first identify the panel.
TEST_F(NoteSequencerPanelTest, TheDispatcherBuildsThisPanelForANoteSequencer) {
    const auto canvasNode = CanvasNode::make(node, ToolType::noteSequencer, "Note Sequencer", {0, 0}, {160, 100}, true,
                                             true, false, {}, processor);
    const auto built = makeNodeControls(canvasNode, engine);
    ASSERT_EQ(built.size(), 5u);
    EXPECT_TRUE(dynamic_cast<NoteSequencerControl*>(built[0].get()));
}

}  // namespace
}  // namespace qv
