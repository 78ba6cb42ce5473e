// The filter and clock divider panels, and the channel filter grid: rows as
// built from the stored configuration, and the configurations the posted
// records decode to once the engine has applied them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The processors first: Qt's headers define a macro named like a member of theirs.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/FilterProcessor.h"
#include "Quorvane/processors/messages/RealTimeFilterProcessor.h"
#include "Quorvane/processors/messages/SysCommonFilterProcessor.h"
#include "Quorvane/processors/messages/VoiceFilterProcessor.h"
#include "Quorvane/processors/notes/ClockDividerProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"

#include <QLineEdit>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/NodeControlInlinePanels.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/controls/messages/ChannelFilterGridControl.h"
#include "Quorvane/controls/messages/NodeControlBuilders_Filter.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/TextLayer.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;

// Gives the tests an engine and a node identity. Controls post their edits into the engine's
// command queue, and nothing reaches the processor until a test calls applyPosted. That lets a
// test count the records of one click and look at the configuration before and after.
class FilterPanelsTest : public ::testing::Test {
protected:
    // Pending edits are kept by node outside the fixture, so they would otherwise outlast the test
    // that made them.
    ~FilterPanelsTest() override { forgetPendingConfigEdits(node); }

    // Applies every posted record to the processor, as the engine thread
    // does, and answers how many there were; each must be a configuration
    // record of this node that asks for no rebuild.
    int applyPosted(ToolProcessor& processor) {
        // Draining empties the queue, so the count covers what was posted since the last call. A
        // test that forgets to call this after a click sees that record in its next count.
        const auto commands = engine->drainCommandQueueForTesting();
        for (const auto& command : commands) {
            const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
            EXPECT_TRUE(apply);
            // EXPECT_TRUE does not end the function, so this keeps a command of another kind from
            // being dereferenced as null. Such a command still counts in the result.
            if (!apply) continue;
            EXPECT_EQ(apply->nodeID, node);
            EXPECT_FALSE(apply->needsRebuild);
            processor.importConfig(apply->configData);
        }
        return static_cast<int>(commands.size());
    }

    // Marks the control class in the text: switches plain, pickers in square brackets, steppers in
    // angle brackets, anything else a question mark. Comparing the list therefore checks the kinds
    // and the order of the rows as well as the labels.
    static std::vector<std::string> labels(const NodeControlList& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            if (const auto* t = dynamic_cast<const ToggleControl*>(row.get()))
                out.push_back(t->label());
            else if (const auto* p = dynamic_cast<const PickerControl*>(row.get()))
                out.push_back("[" + p->label() + "]");
            else if (const auto* s = dynamic_cast<const StepperControl*>(row.get()))
                out.push_back("<" + s->label() + ">");
            else
                out.push_back("?");
        }
        return out;
    }
    // The labels of the switches that show on.
    static std::vector<std::string> onSwitches(const NodeControlList& rows) {
        // Pickers and steppers are passed over, so the result holds switches only, in row order.
        std::vector<std::string> out;
        for (const auto& row : rows)
            if (const auto* t = dynamic_cast<const ToggleControl*>(row.get()); t && t->isOn())
                out.push_back(t->label());
        return out;
    }

    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    // A fresh identity for each test, since pending edits are kept by node.
    UUID node = UUID::random();
};

// Sets masks whose bits differ from table to table, then compares the full list of rows and the
// switches that start on.
TEST_F(FilterPanelsTest, TheFilterPanelsListTheirRowsInOrder) {
    auto filter = std::make_shared<FilterProcessor>();
    filter->modifyConfiguration([](auto& c) {
        // 0x05 is 0x01 plus 0x04, so Notes and CC should be on.
        c.voiceMessageMask = 0x05;
        // 0x08 is used in both this mask and the real-time mask, where it must light Tune Req here
        // and Stop there. Mixing up the two tables or the two masks would show in the labels.
        c.systemCommonMask = 0x08;
        c.realTimeMask = 0x08;
        c.allowSysEx = false;
        c.channelFilter = 10;
    });
    const auto rows = makeFilterControls(filter, node, engine);
    EXPECT_EQ(labels(rows),
              (std::vector<std::string>{"[Channel]", "Notes", "Poly Aftertouch", "CC", "Program", "Ch. Pressure",
                                        "Pitch Wheel", "SysEx", "MTC (0xF1)", "Song Pos (0xF2)", "Song Sel (0xF3)",
                                        "Tune Req (0xF6)", "Clock (0xF8)", "Start (0xFA)", "Continue (0xFB)",
                                        "Stop (0xFC)", "Active Sense", "Reset (0xFF)"}));
    EXPECT_EQ(onSwitches(rows), (std::vector<std::string>{"Notes", "CC", "Tune Req (0xF6)", "Stop (0xFC)"}));
    // A cast to a reference throws when the row is of another class, which fails the test without
    // a separate check.
    const auto& channel = dynamic_cast<const PickerControl&>(*rows[0]);
    // An ASSERT, because index 16 is read below: "All" plus sixteen channels.
    ASSERT_EQ(channel.options().size(), 17u);
    EXPECT_EQ(channel.options()[0].title, "All");
    EXPECT_EQ(channel.options()[16].title, "Ch 16");
    // "All" takes index 0, so channel 10 is selected at index 10.
    EXPECT_EQ(channel.selectedIndex(), 10);

    auto voice = std::make_shared<VoiceFilterProcessor>();
    voice->modifyConfiguration([](auto& c) { c.voiceMessageMask = 0x05; });
    const auto voiceRows = makeVoiceFilterControls(voice, node, engine);
    EXPECT_EQ(labels(voiceRows), (std::vector<std::string>{"Notes", "Poly Aftertouch", "CC", "Program", "Ch. Pressure",
                                                           "Pitch Wheel", "SysEx", "[Channel]"}));
    // SysEx was not set above; it is on because that is how the voice filter's configuration
    // starts.
    EXPECT_EQ(onSwitches(voiceRows), (std::vector<std::string>{"Notes", "CC", "SysEx"}));
    const auto& voiceChannel = dynamic_cast<const PickerControl&>(*voiceRows[7]);
    // The same index as in the filter panel, but without the "Ch " prefix.
    EXPECT_EQ(voiceChannel.options()[10].title, "10");

    auto sysCommon = std::make_shared<SysCommonFilterProcessor>();
    sysCommon->modifyConfiguration([](auto& c) { c.systemCommonMask = 0x01; });
    const auto sysRows = makeSysCommonFilterControls(sysCommon, node, engine);
    EXPECT_EQ(labels(sysRows).size(), 4u);
    EXPECT_EQ(onSwitches(sysRows), (std::vector<std::string>{"MTC (0xF1)"}));

    auto realTime = std::make_shared<RealTimeFilterProcessor>();
    const auto rtRows = makeRealTimeFilterControls(realTime, node, engine);
    // The processor is left at its defaults, whose mask has the six switched bits set.
    EXPECT_EQ(onSwitches(rtRows).size(), 6u);  // 0x3F

    EXPECT_EQ(labels(makeClockDividerControls(std::make_shared<ClockDividerProcessor>(), node, engine)),
              (std::vector<std::string>{"<Division>", "<Phase>"}));
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());  // building posts nothing
}

// Goes through makeNodeControls, which picks a builder by the node, and compares row counts. The
// filter's 18 is 1 channel, 6 voice, 1 SysEx, 4 system-common and 6 real-time rows.
TEST_F(FilterPanelsTest, TheDispatcherBuildsThesePanels) {
    const DefaultProcessorFactory factory;
    for (const auto& [type, rows] : std::vector<std::pair<ToolType, std::size_t>>{{ToolType::filter, 18},
                                                                                  {ToolType::voiceFilter, 8},
                                                                                  {ToolType::sysCommonFilter, 4},
                                                                                  {ToolType::realTimeFilter, 6},
                                                                                  {ToolType::clockDivider, 2},
                                                                                  {ToolType::channelFilter, 1},
                                                                                  {ToolType::channelRouter, 5}}) {
        // The factory makes the processor from the same type as the node, so the class check in
        // the builder is met.
        const auto canvasNode = CanvasNode::make(UUID::random(), type, std::string(displayName(type)), {0, 0},
                                                 {160, 100}, true, true, false, {}, factory.makeProcessor(type));
        // The type is printed on failure because the loop covers seven of them.
        EXPECT_EQ(makeNodeControls(canvasNode, engine).size(), rows) << rawValue(type);
    }
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
}

TEST_F(FilterPanelsTest, AnotherProcessorClassGetsNoRows) {
    const std::shared_ptr<ToolProcessor> other = std::make_shared<VelocityProcessor>();
    // The builders have one signature, so their names form a list of plain function pointers and
    // can be called alike.
    for (auto build : {makeFilterControls, makeVoiceFilterControls, makeSysCommonFilterControls,
                       makeRealTimeFilterControls, makeClockDividerControls, makeChannelFilterControls}) {
        EXPECT_TRUE(build(other, node, engine).empty());
        // A null processor must also end in an empty list, before anything reads a configuration
        // from it.
        EXPECT_TRUE(build(nullptr, node, engine).empty());
    }
    // A voice filter is not a filter.
    EXPECT_TRUE(makeFilterControls(std::make_shared<VoiceFilterProcessor>(), node, engine).empty());
}

// One switch flipped by a click, then the stored mask.
struct SwitchCase {
    const char* name;
    // Makes a new processor when called, so building the table creates none and no case sees
    // another's state.
    std::function<std::shared_ptr<ToolProcessor>()> processor;
    // The signature shared by the panel builders.
    NodeControlList (*build)(const std::shared_ptr<ToolProcessor>&, const UUID&, const std::shared_ptr<EngineThread>&);
    std::vector<std::string> clicks;  // switch labels, in order
    // Answers an int, so that a failed comparison prints a number; an eight-bit value could print
    // as a character.
    std::function<int(const ToolProcessor&)> mask;
    // The whole mask after the last click, bits without a switch included.
    int expected;
};

// Gives a factory for processors with a prepared configuration. P cannot be deduced from the
// argument and has to be written out; fields that `set` leaves alone keep their defaults.
template <typename P>
std::function<std::shared_ptr<ToolProcessor>()> storing(std::function<void(typename P::ConfigType&)> set) {
    return [set] {
        auto p = std::make_shared<P>();
        p->modifyConfiguration(set);
        return p;
    };
}
// Turns a pointer to a configuration member into a reader that works on the base class. The field
// type is deduced, the processor type is written out.
template <typename P, typename Field>
std::function<int(const ToolProcessor&)> reading(Field P::ConfigType::*field) {
    // The reference cast throws if the processor is of another class, so a wrong pairing in the
    // table cannot pass unnoticed.
    return
        [field](const ToolProcessor& p) { return static_cast<int>(dynamic_cast<const P&>(p).configuration().*field); };
}

TEST_F(FilterPanelsTest, EachSwitchSetsOrClearsOnlyItsBit) {
    using F = FilterProcessorConfig;
    using V = VoiceFilterProcessorConfig;
    using S = SysCommonFilterProcessorConfig;
    using R = RealTimeFilterProcessorConfig;
    // The expected masks follow from the clicks, one bit at a time. Program off: 0x3F without 0x08
    // is 0x37. Starting at 0xC5, Notes off gives 0xC4, Pitch Wheel on gives 0xE4 and CC off gives
    // 0xE0, with 0xC0 untouched throughout. Starting at 0x31, Tune Req on gives 0x39 and MTC off
    // gives 0x38. Several cases start with bits above the switches set, so that an edit which
    // rebuilt the mask from the switches would lose them and fail.
    const std::vector<SwitchCase> cases{
        {"program off",
         storing<FilterProcessor>([](F& c) { c.voiceMessageMask = 0x3F; }),
         makeFilterControls,
         {"Program"},
         reading<FilterProcessor>(&F::voiceMessageMask),
         0x37},
        {"program off and on",
         storing<FilterProcessor>([](F& c) { c.voiceMessageMask = 0x3F; }),
         makeFilterControls,
         {"Program", "Program"},
         reading<FilterProcessor>(&F::voiceMessageMask),
         0x3F},
        {"bits without a switch stay",
         storing<FilterProcessor>([](F& c) { c.voiceMessageMask = 0xC5; }),
         makeFilterControls,
         {"Notes", "Pitch Wheel", "CC"},
         reading<FilterProcessor>(&F::voiceMessageMask),
         0xE0},
        {"filter's system common",
         storing<FilterProcessor>([](F& c) { c.systemCommonMask = 0xF0; }),
         makeFilterControls,
         {"Song Sel (0xF3)"},
         reading<FilterProcessor>(&F::systemCommonMask),
         0xF4},
        {"filter's real time",
         storing<FilterProcessor>([](F& c) { c.realTimeMask = 0xFF; }),
         makeFilterControls,
         {"Reset (0xFF)"},
         reading<FilterProcessor>(&F::realTimeMask),
         0xDF},
        {"voice filter",
         storing<VoiceFilterProcessor>([](V& c) { c.voiceMessageMask = 0x80; }),
         makeVoiceFilterControls,
         {"Poly Aftertouch"},
         reading<VoiceFilterProcessor>(&V::voiceMessageMask),
         0x82},
        {"tune request on",
         storing<SysCommonFilterProcessor>([](S& c) { c.systemCommonMask = 0x31; }),
         makeSysCommonFilterControls,
         {"Tune Req (0xF6)", "MTC (0xF1)"},
         reading<SysCommonFilterProcessor>(&S::systemCommonMask),
         0x38},
        {"active sense off",
         storing<RealTimeFilterProcessor>([](R& c) { c.realTimeMask = 0x3F; }),
         makeRealTimeFilterControls,
         {"Active Sense"},
         reading<RealTimeFilterProcessor>(&R::realTimeMask),
         0x2F},
        {"reset on",
         storing<RealTimeFilterProcessor>([](R& c) { c.realTimeMask = 0x00; }),
         makeRealTimeFilterControls,
         {"Reset (0xFF)"},
         reading<RealTimeFilterProcessor>(&R::realTimeMask),
         0x20},
        {"clock on above the switches",
         storing<RealTimeFilterProcessor>([](R& c) { c.realTimeMask = 0xC0; }),
         makeRealTimeFilterControls,
         {"Clock (0xF8)"},
         reading<RealTimeFilterProcessor>(&R::realTimeMask),
         0xC1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto processor = c.processor();
        const auto rows = c.build(processor, node, engine);
        // The rows are placed in a host view so that the clicks go through it instead of calling
        // the control directly.
        NodeControlTestHost view(220);
        view.setControls(rows);
        for (const auto& label : c.clicks) {
            // Looks the row up by label so that the table does not depend on row numbers. The cast
            // comes first because pickers are in the list too.
            const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) {
                const auto* t = dynamic_cast<const ToggleControl*>(row.get());
                return t && t->label() == label;
            });
            // Has to stop the test: the iterator is dereferenced on the next line.
            ASSERT_NE(it, rows.end()) << label;
            EXPECT_TRUE(view.press(**it, {30, 10}));
            // Applied after each click, so the next click edits a mask that already holds this
            // change, and a click that posted twice or not at all is caught at once.
            EXPECT_EQ(applyPosted(*processor), 1);
        }
        EXPECT_EQ(c.mask(*processor), c.expected);
        // The cases share one node but use different processors, so edits still pending from this
        // case must not carry over into the next.
        forgetPendingConfigEdits(node);
    }
}

// Builds the panel first and changes the configuration afterwards, so that the switches and the
// processor disagree.
TEST_F(FilterPanelsTest, ASwitchEditsTheMaskAsTheEngineHasItNotAsBuilt) {
    auto filter = std::make_shared<FilterProcessor>();
    const auto rows = makeFilterControls(filter, node, engine);  // 0x3F
    // 0x0E has Poly Aftertouch, CC and Program set and Notes clear, while the Notes switch built
    // from 0x3F still shows on.
    filter->modifyConfiguration([](auto& c) { c.voiceMessageMask = 0x0E; });
    // Row 0 is the channel picker, so Notes is row 1 and CC, two further on, is row 3.
    auto& notes = dynamic_cast<ToggleControl&>(*rows[1]);
    ASSERT_TRUE(notes.isOn());
    notes.mouseDown({30, 10}, {});  // off
    EXPECT_EQ(applyPosted(*filter), 1);
    // Had the edit started from the mask the panel was built with, the result would be 0x3E.
    EXPECT_EQ(filter->configuration().voiceMessageMask, 0x0E);  // already clear: unchanged
    // A switch turned on whose bit is already set stores the mask unchanged.
    auto& cc = dynamic_cast<ToggleControl&>(*rows[3]);
    cc.mouseDown({30, 10}, {});  // off
    // Clicked again before the first record is applied. Clearing 0x04 takes 0x0E to 0x0A and
    // setting it again restores 0x0E; starting from the built mask would end at 0x3F.
    cc.mouseDown({30, 10}, {});  // on again
    EXPECT_EQ(applyPosted(*filter), 2);
    EXPECT_EQ(filter->configuration().voiceMessageMask, 0x0E);
}

// Checks both channel pickers, which use different titles and different fields but store the same
// numbers.
TEST_F(FilterPanelsTest, ChannelPickersStoreTheChannelNumberWithAllAsZero) {
    auto filter = std::make_shared<FilterProcessor>();
    {
        const auto rows = makeFilterControls(filter, node, engine);
        NodeControlTestHost view(220);
        view.setControls(rows);
        // The choice must be arranged before the press, because the press is what opens the
        // pop-up.
        view.presenter().chooseInNextPopUp("Ch 10");
        // Aimed further right than the x of 30 used for switches, at the picker's side of the row.
        view.press(*rows[0], {150, 10});
        EXPECT_EQ(applyPosted(*filter), 1);
        EXPECT_EQ(filter->configuration().channelFilter, 10);
        view.presenter().chooseInNextPopUp("All");
        view.press(*rows[0], {150, 10});
        EXPECT_EQ(applyPosted(*filter), 1);
        // Going back to "All" must store 0, the value at the front of the titles.
        EXPECT_EQ(filter->configuration().channelFilter, 0);
        // The SysEx switch edits its own field.
        view.press(*rows[7], {30, 10});
        EXPECT_EQ(applyPosted(*filter), 1);
        EXPECT_FALSE(filter->configuration().allowSysEx);
        // Still the default mask: the SysEx edit must not reach the voice kinds next to it.
        EXPECT_EQ(filter->configuration().voiceMessageMask, 0x3F);
    }
    auto voice = std::make_shared<VoiceFilterProcessor>();
    const auto rows = makeVoiceFilterControls(voice, node, engine);
    NodeControlTestHost view(220);
    view.setControls(rows);
    // The voice filter's titles have no prefix, so "Ch 10" would not be found here.
    view.presenter().chooseInNextPopUp("10");
    // Row 7 is the channel in this panel, after six kinds and SysEx; in the filter panel above,
    // row 7 was SysEx.
    view.press(*rows[7], {150, 10});
    EXPECT_EQ(applyPosted(*voice), 1);
    EXPECT_EQ(voice->configuration().channel, 10);
}

TEST_F(FilterPanelsTest, ClockDividerSteppersKeepTheirRangesAndTheOtherFields) {
    auto divider = std::make_shared<ClockDividerProcessor>();
    divider->modifyConfiguration([](auto& c) {
        // Starts at the top of the range so that the plus button has nowhere to go.
        c.division = 32;
        c.phaseOffset = 0;
        // The panel has no rows for these two flags. They are read again at the end to show that
        // the panel's records leave them alone.
        c.forwardTransport = false;
        c.resetOnStart = false;
    });
    const auto rows = makeClockDividerControls(divider, node, engine);
    NodeControlTestHost view(220);
    view.setControls(rows);
    auto& division = dynamic_cast<StepperControl&>(*rows[0]);
    auto& phase = dynamic_cast<StepperControl&>(*rows[1]);
    EXPECT_EQ(division.range(), (StepperRange{1, 32}));
    EXPECT_EQ(phase.range(), (StepperRange{0, 31}));
    EXPECT_EQ(division.currentValue(), 32);
    view.press(division, {division.plusFrame().midX(), 10});  // at the top: nothing
    // A step that would leave the range must not post a record, not even one with an unchanged
    // value.
    EXPECT_EQ(applyPosted(*divider), 0);
    view.press(division, {division.minusFrame().midX(), 10});
    EXPECT_EQ(applyPosted(*divider), 1);
    EXPECT_EQ(divider->configuration().division, 31);
    // Enters a value as a user would: a click on the number opens the text field, the text is set,
    // and the newline command commits it.
    const auto type = [&](StepperControl& s, const char* text) {
        view.press(s, {s.valueFrame().midX(), 10});
        s.textField()->setText(text);
        s.doCommandBySelector("insertNewline:");
    };
    type(phase, "40");  // outside 0...31
    // 40 is refused, not cut down to 31, since cutting it down would have posted a record.
    EXPECT_EQ(applyPosted(*divider), 0);
    type(phase, "7");
    EXPECT_EQ(applyPosted(*divider), 1);
    const auto c = divider->configuration();
    EXPECT_EQ(c.phaseOffset, 7);
    // The phase edit came after the division went from 32 to 31 and must keep that change.
    EXPECT_EQ(c.division, 31);
    EXPECT_FALSE(c.forwardTransport);
    EXPECT_FALSE(c.resetOnStart);
}

// With no engine the panel must still be built and react to clicks, with nothing changed outside
// the control.
TEST_F(FilterPanelsTest, PanelsWithoutAnEngineWorkAndPostNothing) {
    auto filter = std::make_shared<FilterProcessor>();
    const auto rows = makeFilterControls(filter, node, nullptr);
    auto& notes = dynamic_cast<ToggleControl&>(*rows[1]);
    notes.mouseDown({30, 10}, {});
    // The switch flips by its own state, without waiting for an answer from an engine.
    EXPECT_FALSE(notes.isOn());
    // Compares the whole configuration with a default one, so a direct write to any compared field
    // would show.
    EXPECT_EQ(filter->configuration(), FilterProcessorConfig{});
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
}

// Draws the panel into an image for people to look at; the test itself asks only that the result
// is not empty.
TEST_F(FilterPanelsTest, FilterPanelGrab) {
    auto filter = std::make_shared<FilterProcessor>();
    filter->modifyConfiguration([](auto& c) {
        // 0x2D is 0x01, 0x04, 0x08 and 0x20: Notes, CC, Program and Pitch Wheel on, the other two
        // off. The real-time mask below turns on its first four kinds, so the picture shows both
        // states.
        c.voiceMessageMask = 0x2D;
        c.realTimeMask = 0x0F;
    });
    NodeControlTestHost view(220);
    view.setControls(makeFilterControls(filter, node, engine));
    EXPECT_FALSE(view.grab("filter-panel", QUORVANE_TEST_ARTIFACTS).empty());
}

// MARK: - Channel filter grid

std::vector<bool> cellsOn(const ChannelFilterGridControl& grid) {
    // Reads whether the check marks are visible instead of asking for the mask, so the tests
    // compare what is drawn.
    std::vector<bool> on;
    for (const auto& cell : grid.cells()) on.push_back(!cell.checkmarkLayer->isHidden());
    return on;
}

TEST(ChannelFilterGridTest, CellsShowTheMaskBits) {
    // No channel, all sixteen, and 0x0005, whose bits 0 and 2 stand for channels 1 and 3.
    for (const std::uint16_t mask : {0x0000, 0xFFFF, 0x0005}) {
        SCOPED_TRACE(mask);
        const ChannelFilterGridControl grid(mask, {});
        const auto on = cellsOn(grid);
        // Bit i belongs to cell i, which is labelled i + 1.
        for (int i = 0; i < 16; ++i) EXPECT_EQ(on[i], ((mask >> i) & 1) != 0) << i;
        EXPECT_EQ(grid.cells()[0].textLayer->string(), "1");
        EXPECT_EQ(grid.cells()[15].textLayer->string(), "16");
    }
    const ChannelFilterGridControl grid(0x0005, {});
    // In 0x0005 bit 0 is set and bit 1 is clear, so the first two cells show the two colours.
    EXPECT_EQ(grid.cells()[0].checkboxLayer->backgroundColor(), NodeControlPalette::shared().checkboxOn);
    EXPECT_EQ(grid.cells()[1].checkboxLayer->backgroundColor(), NodeControlPalette::shared().checkboxOff);
}

TEST(ChannelFilterGridTest, LayoutPlacesFourRowsOfFour) {
    ChannelFilterGridControl grid(0, {});
    grid.layout(10, 100);
    EXPECT_EQ(grid.layer()->frame(), (ui::Rect{{0, 10}, {100, 96}}));
    // Margins of 8 on both sides and three gaps of 5 leave 100 - 16 - 15 = 69 for four cells,
    // which is 17.25 each.
    EXPECT_DOUBLE_EQ(ChannelFilterGridControl::cellWidth(100), 17.25);
    // Cell 5 is the second in the second row. One cell and one gap, 17.25 + 5 = 22.25, lie between
    // the left margin and it; rows are 18 high with the same gap of 5, so the second starts 23
    // below the first, at 29.
    EXPECT_EQ(grid.cells()[5].frame, (ui::Rect{{8 + 22.25, 29}, {17.25, 18}}));
    EXPECT_EQ(grid.cells()[15].frame.maxY(), 93);  // a point below the control, as drawn before
    // A cell this narrow has no room left for its number, and the text width stops at 0.
    EXPECT_EQ(grid.cells()[0].textLayer->frame().size.width, 0);
    // At a width of 16 the margins take everything, and the formula would give (16 - 31) / 4, a
    // negative number; the result is held at 0. A negative width behaves the same.
    EXPECT_EQ(ChannelFilterGridControl::cellWidth(16), 0);
    EXPECT_EQ(ChannelFilterGridControl::cellWidth(-5), 0);

    int reports = 0;
    ChannelFilterGridControl narrow(0, [&](int, bool) { ++reports; });
    narrow.layout(0, 16);
    // Cells without width cannot be hit: no point across the control is accepted, and the callback
    // stays silent.
    for (double x = 0; x <= 16; x += 1) EXPECT_FALSE(narrow.mouseDown({x, 10}, {}));
    EXPECT_EQ(reports, 0);
}

// Starts with bit 6 alone set, which is channel 7, and toggles channels by mouse and by
// accessibility identifier.
TEST(ChannelFilterGridTest, ClicksAndAccessibilityToggleOneChannel) {
    std::vector<std::pair<int, bool>> reports;
    ChannelFilterGridControl grid(0x0040, [&](int index, bool on) { reports.emplace_back(index, on); });
    grid.layout(0, 220);
    // The first row runs from 6 to 24 and the second starts at 29, so 26 falls in the gap although
    // the x lies within a column.
    EXPECT_FALSE(grid.mouseDown({20, 26}, {}));  // between the first and second row
    EXPECT_FALSE(grid.mouseDown({4, 10}, {}));   // in the margin
    const ui::Rect seven = grid.cells()[6].frame;
    EXPECT_TRUE(grid.mouseDown({seven.midX(), seven.midY()}, {}));
    // The report carries the cell's index and its new state: channel 7 was on, so it is reported
    // as index 6, off.
    EXPECT_EQ(reports, (std::vector<std::pair<int, bool>>{{6, false}}));
    EXPECT_EQ(grid.channelMask(), 0);
    EXPECT_TRUE(grid.cells()[6].checkmarkLayer->isHidden());
    EXPECT_EQ(grid.cells()[6].backgroundLayer->borderColor(), ui::Color::white(0.08));

    const auto items = grid.accessibilityActionItems();
    ASSERT_EQ(items.size(), 16u);
    EXPECT_EQ(items[0].identifier, "channel-filter-1");
    EXPECT_EQ(items[15].identifier, "channel-filter-16");
    EXPECT_EQ(items[15].label, "16");
    // The action item covers the same rectangle that a click does.
    EXPECT_EQ(items[6].frame, seven);
    EXPECT_TRUE(grid.accessibilityTextItems().empty());

    reports.clear();
    EXPECT_TRUE(grid.performAccessibilityAction("channel-filter-16"));
    // The identifier decides, not the point: {0, 0} lies in the margin, on no cell.
    EXPECT_TRUE(grid.performAccessibilityActionAt("channel-filter-12", {0, 0}));
    // Numbers just outside 1 to 16, a missing number, letters, trailing text and a number too
    // large for an int must all be refused.
    for (const char* bad : {"channel-filter-0", "channel-filter-17", "channel-filter-", "channel-filter-x", "",
                            "channel-filter-1x", "channel-filter-99999999999"})
        EXPECT_FALSE(grid.performAccessibilityAction(bad)) << bad;
    // Identifiers count from 1 and reports from 0, so 16 and 12 arrive as 15 and 11. The refused
    // ones left no report.
    EXPECT_EQ(reports, (std::vector<std::pair<int, bool>>{{15, true}, {11, true}}));
    // Bit 15 is 0x8000 and bit 11 is 0x0800; bit 6 stays off from the click earlier.
    EXPECT_EQ(grid.channelMask(), 0x8800);
}

// Lets the grid's own mask and the processor's drift apart, to show which of them a click changes.
TEST_F(FilterPanelsTest, TheGridPostsItsBitAgainstTheProcessorsMask) {
    auto filter = std::make_shared<ChannelFilterProcessor>();
    filter->modifyConfiguration([](auto& c) { c.channelMask = 0x0040; });
    const auto rows = makeChannelFilterControls(filter, node, engine);
    ASSERT_EQ(rows.size(), 1u);
    auto* grid = dynamic_cast<ChannelFilterGridControl*>(rows[0].get());
    // Checked before the grid is used, as the pointer cast gives null for another class.
    ASSERT_TRUE(grid);
    NodeControlTestHost view(220);
    view.setControls(rows);
    EXPECT_EQ(grid->height(), 96);
    // Changed elsewhere after the grid was built: only bit 6 may change.
    filter->modifyConfiguration([](auto& c) { c.channelMask = 0x0341; });
    const ui::Rect seven = grid->cells()[6].frame;
    EXPECT_TRUE(view.press(*grid, {seven.midX(), seven.midY()}));
    EXPECT_EQ(applyPosted(*filter), 1);
    // 0x0341 without bit 6 (0x0040) is 0x0301. Writing the grid's own mask instead would have lost
    // bits 0, 8 and 9.
    EXPECT_EQ(filter->configuration().channelMask, 0x0301);
    // A double click toggles twice and posts twice: on, then off, by the
    // grid's own copy (where channel 1 was off).
    const ui::Rect one = grid->cells()[0].frame;
    // The last argument is the click count of the press. By the grid's copy channel 1 is off, so
    // the first press asks for on, which the processor's 0x0301 already has, and the second asks
    // for off, which leaves 0x0300.
    EXPECT_TRUE(view.press(*grid, {one.midX(), one.midY()}, 1));
    EXPECT_TRUE(view.press(*grid, {one.midX(), one.midY()}, 2));
    EXPECT_EQ(applyPosted(*filter), 2);
    EXPECT_EQ(filter->configuration().channelMask, 0x0300);
    EXPECT_EQ(grid->channelMask(), 0x0000);  // its own copy: 0x0040 without bit 6
}

}  // namespace
}  // namespace qv
