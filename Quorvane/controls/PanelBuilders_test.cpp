// The panels of the CC, value and timing tools, one table: per builder the
// rows' order, labels and shown values, one or two user changes through the
// rows, and the configuration the posted records decode to.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/CCMapProcessor.h"
#include "Quorvane/processors/messages/ControlSplitProcessor.h"
#include "Quorvane/processors/messages/CurveTransformerProcessor.h"
#include "Quorvane/processors/messages/EventConverterProcessor.h"
#include "Quorvane/processors/messages/PanicProcessor.h"
#include "Quorvane/processors/messages/SmoothProcessor.h"
#include "Quorvane/processors/messages/ThresholdProcessor.h"
#include "Quorvane/processors/notes/DelayProcessor.h"
#include "Quorvane/processors/notes/HumanizeProcessor.h"
#include "Quorvane/processors/notes/QuantizeProcessor.h"
#include "Quorvane/processors/notes/StrumProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"
#include "Quorvane/processors/sequencers/ArpProcessor.h"
#include "Quorvane/processors/sequencers/LFOProcessor.h"

#include <QLineEdit>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/SliderControl.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/controls/messages/NodeControlBuilders_CC.h"
#include "Quorvane/controls/messages/NodeControlBuilders_Values.h"
#include "Quorvane/controls/notes/NodeControlBuilders_Note.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/core/VirtualScheduler.h"

namespace qv {
namespace {

using testing::NodeControlTestHost;
using Builder = NodeControlList (*)(const std::shared_ptr<ToolProcessor>&, const UUID&,
                                    const std::shared_ptr<EngineThread>&);

// Drives the rows of a built panel the way a user does, in a test host.
class PanelDriver {
public:
    // The list is copied into the driver and then moved into the view. Both lists share the same
    // row objects, so an index here reaches the row that the view shows.
    explicit PanelDriver(NodeControlList rows) : rows_(rows) { view_.setControls(std::move(rows)); }

    template <typename Row>
    Row& row(std::size_t i) {
        // An index past the end throws from at(), and a row of another class throws below. A case
        // with a wrong index therefore stops with an error instead of using a null pointer.
        auto* r = dynamic_cast<Row*>(rows_.at(i).get());
        if (!r) throw std::logic_error("row " + std::to_string(i) + " is of another kind");
        return *r;
    }
    void pick(std::size_t i, const std::string& title) {
        // The choice is set before the press, because the press is what opens the pop-up that
        // takes it.
        view_.presenter().chooseInNextPopUp(title);
        view_.press(*rows_.at(i), {150, 10});
    }
    // A press on the track, then a drag to where `value` lies (beyond the
    // ends: the drag goes past them).
    void slide(std::size_t i, double value) {
        auto& s = row<SliderControl>(i);
        const ui::Rect track = s.trackLayer()->frame();
        // The value's share of the range, not limited to 0...1. In a range of 0 to 100 a value of
        // 45 gives 0.45 and a value of 150 gives 1.5, which puts the pointer half a track width
        // past the right end.
        const double t = (value - s.range().lower) / (s.range().upper - s.range().lower);
        const ui::Point to{track.minX() + t * track.size.width, track.midY()};
        // The press in the middle of the track posts one record and the drag another, while the
        // release posts none. This is why a slide counts as two in a case's number of posts.
        view_.press(s, {track.midX(), track.midY()});
        view_.drag(s, to);
        view_.release(s, to);
    }
    // A value the row reports that the pointer cannot reach exactly.
    void report(std::size_t i, double value) { row<SliderControl>(i).onChange()(value); }
    // The x comes from the row's own plus frame, so the press follows the row's layout. The height
    // of 10 is fixed.
    void stepUp(std::size_t i) { view_.press(*rows_.at(i), {row<StepperControl>(i).plusFrame().midX(), 10}); }
    void stepDown(std::size_t i) { view_.press(*rows_.at(i), {row<StepperControl>(i).minusFrame().midX(), 10}); }
    void type(std::size_t i, const std::string& text) {
        auto& s = row<StepperControl>(i);
        // The press on the value comes first to start the text entry. The text then counts only
        // once the newline command commits it.
        view_.press(s, {s.valueFrame().midX(), 10});
        s.textField()->setText(QString::fromStdString(text));
        s.doCommandBySelector("insertNewline:");
    }
    void toggle(std::size_t i) { view_.press(*rows_.at(i), {30, 10}); }

private:
    NodeControlList rows_;
    NodeControlTestHost view_{220};
};

// One entry of the table. The panel test builds the rows, compares labels and shown values, runs
// the changes, counts the posted records, applies them in order and then checks the configuration.
// Row indices used in the changes follow the order of the labels.
struct PanelCase {
    const char* name;
    Builder build;
    std::function<std::shared_ptr<ToolProcessor>()> processor;  // with the stored configuration
    std::vector<std::string> labels;
    std::vector<std::string> shown;  // each row's display text at build
    // Also gets the processor, so that a case can read or alter the stored configuration while the
    // posted records are still waiting.
    std::function<void(PanelDriver&, ToolProcessor&)> act;
    int posts;                                         // records the changes post (a slide: its press and its drag)
    std::function<void(const ToolProcessor&)> expect;  // after the engine applied them
};

template <typename P>
std::function<std::shared_ptr<ToolProcessor>()> stored(std::function<void(typename P::ConfigType&)> set = {}) {
    // Makes a new processor at each call, so cases share no configuration. With an empty function
    // the processor keeps its defaults.
    return [set] {
        auto p = std::make_shared<P>();
        if (set) p->modifyConfiguration(set);
        return p;
    };
}

template <typename P>
std::function<void(const ToolProcessor&)> expecting(std::function<void(const typename P::ConfigType&)> check) {
    // The cast is to a reference, so a processor of another class throws instead of passing
    // unchecked.
    return [check](const ToolProcessor& p) { check(dynamic_cast<const P&>(p).configuration()); };
}

std::vector<PanelCase> panelCases() {
    std::vector<PanelCase> cases;
    // Three slides of two records each and one reported value make the seven posts.
    cases.push_back({"cc map",
                     makeCCMapControls,
                     stored<CCMapProcessor>([](auto& c) {
                         c.sourceCC = 7;
                         c.passOriginal = true;
                     }),
                     {"Source CC", "Dest CC", "Scale %", "Out Min", "Out Max"},
                     {"7", "1", "100", "0", "127"},
                     [](PanelDriver& d, ToolProcessor&) {
                         d.slide(0, 200);  // past the end: 128, every controller
                         // The fraction is cut off, not rounded: 64.9 is stored as 64, where
                         // rounding would give 65.
                         d.report(1, 64.9);
                         d.slide(3, 100);
                         d.slide(4, 20);
                     },
                     7,
                     expecting<CCMapProcessor>([](const CCMapProcessorConfig& c) {
                         EXPECT_EQ(c.sourceCC, 128);
                         EXPECT_EQ(c.destCC, 64);
                         EXPECT_EQ(c.outputMin, 100);  // not kept below Out Max
                         EXPECT_EQ(c.outputMax, 20);
                         EXPECT_TRUE(c.passOriginal);  // carried unchanged
                     })});
    cases.push_back({"threshold",
                     makeThresholdControls,
                     stored<ThresholdProcessor>(),
                     {"Mode", "Low", "High", "Remap Output", "Remap Min", "Remap Max"},
                     {"Between", "32", "95", "Off", "0", "127"},
                     [](PanelDriver& d, ToolProcessor& p) {
                         // This record is posted before the configuration is altered below, and it
                         // is applied before the slide's two records. The last of those decides
                         // what stays: the mode, High and Remap Output set below, with the slid
                         // Low of 100.
                         d.pick(0, "Outside");
                         // Changed elsewhere after the build: the edit starts from it.
                         dynamic_cast<ThresholdProcessor&>(p).modifyConfiguration([](auto& c) {
                             c.mode = 3;
                             c.highThreshold = 120;
                             c.remapOutput = true;
                         });
                         d.slide(1, 100);
                     },
                     3,
                     expecting<ThresholdProcessor>([](const ThresholdProcessorConfig& c) {
                         EXPECT_EQ(c.mode, 3);
                         EXPECT_EQ(c.lowThreshold, 100);
                         EXPECT_EQ(c.highThreshold, 120);
                         EXPECT_TRUE(c.remapOutput);
                     })});
    cases.push_back({"smooth",
                     makeSmoothControls,
                     stored<SmoothProcessor>(),
                     {"Slew (ms)", "Threshold"},
                     {"200ms", "0"},
                     [](PanelDriver& d, ToolProcessor&) {
                         // One step is 10 ms here, from 200 to 210. The row shows the new value at
                         // once, although its record has not been applied yet.
                         d.stepUp(0);
                         EXPECT_EQ(d.row<StepperControl>(0).currentValue(), 210);
                         d.type(0, "15");  // not snapped to the step
                         // The second stepper moves by 1, from 0 to 1, so the two rows have steps
                         // of their own.
                         d.stepUp(1);
                     },
                     3,
                     expecting<SmoothProcessor>([](const SmoothProcessorConfig& c) {
                         EXPECT_EQ(c.slewMs, 15);
                         EXPECT_EQ(c.threshold, 1);
                     })});
    cases.push_back({"curve transformer",
                     makeCurveTransformerControls,
                     stored<CurveTransformerProcessor>(),
                     {"Curve", "Intensity", "Apply To"},
                     {"Linear", "0.50", "Both"},
                     [](PanelDriver& d, ToolProcessor&) {
                         // This field is a floating-point number, so nothing is cut off as in the
                         // whole-number fields. The row shows only two decimals, but the full 1.37
                         // must reach the configuration.
                         d.report(1, 1.37);
                         d.pick(2, "Aftertouch Only");
                     },
                     2,
                     expecting<CurveTransformerProcessor>([](const CurveTransformerProcessorConfig& c) {
                         EXPECT_EQ(c.intensity, 1.37);  // stored as it came
                         EXPECT_EQ(c.applyTo, 3);
                     })});
    cases.push_back(
        {"event converter",
         makeEventConverterControls,
         stored<EventConverterProcessor>(),
         {"Input Type", "Input CC", "Output Type", "Output CC", "Also Send Unmodified", "Exchange Data 1/2"},
         {"Note On/Off", "0", "CC", "0", "Off", "Off"},
         [](PanelDriver& d, ToolProcessor&) {
             // A picked title is stored as a number: "Pitch Wheel" in the input row becomes 4 and
             // "Program" in the output row becomes 5.
             d.pick(0, "Pitch Wheel");
             d.pick(2, "Program");
             d.slide(3, 74);
             d.toggle(5);
         },
         5,
         expecting<EventConverterProcessor>([](const EventConverterProcessorConfig& c) {
             EXPECT_EQ(c.inputType, 4);
             EXPECT_EQ(c.outputType, 5);
             EXPECT_EQ(c.outputCC, 74);
             EXPECT_TRUE(c.exchange);
             // The neighbouring toggle was not pressed. If the press on row 5 reached the wrong
             // field, this would turn true.
             EXPECT_FALSE(c.duplicate);
         })});
    cases.push_back(
        {"control split",
         makeControlSplitControls,
         stored<ControlSplitProcessor>([](auto& c) {
             // Channels are stored from 0 and shown from 1, so 9 reads "Ch 10" and the 15 below
             // reads "16".
             c.fromChannel = 9;
             c.channelValue = 15;
             c.duplicateOriginal = true;
         }),
         {"Source CC", "From Channel Only", "From Channel", "Inverse", "Limit Range", "Limit Min", "Limit Max", "Scale",
          "Scale Min", "Scale Max", "Set Controller #", "Dest CC", "Set Channel", "Channel"},
         {"0", "Off", "Ch 10", "Off", "Off", "0", "127", "Off", "0", "127", "Off", "0", "Off", "16"},
         [](PanelDriver& d, ToolProcessor&) {
             // The two channel rows word their options differently, "Ch 1" here and "1" in the
             // last row, and each pick has to use its row's wording. Both store 0.
             d.pick(2, "Ch 1");
             d.slide(6, 100);
             d.slide(8, 5);  // with "Scale" off
             d.pick(13, "1");
         },
         6,
         expecting<ControlSplitProcessor>([](const ControlSplitProcessorConfig& c) {
             EXPECT_EQ(c.fromChannel, 0);
             EXPECT_EQ(c.limitMax, 100);
             EXPECT_EQ(c.scaleMin, 5);
             EXPECT_EQ(c.channelValue, 0);
             EXPECT_TRUE(c.duplicateOriginal);  // carried unchanged
         })});
    // Ten ticks match no rate in the list, so the row falls back to showing "1/8". Building the
    // panel must not replace the stored 10 with the 12 that "1/8" stands for.
    cases.push_back({"arp, unknown rate",
                     makeArpControls,
                     stored<ArpProcessor>([](auto& c) { c.ticksPerStep = 10; }),
                     {"Pattern", "Rate", "Gate", "Octaves", "Latch"},
                     {"Up", "1/8", "80%", "1", "Off"},
                     [](PanelDriver& d, ToolProcessor& p) {
                         EXPECT_EQ(dynamic_cast<ArpProcessor&>(p).configuration().ticksPerStep, 10);  // kept
                         // Picking the title already shown still posts an edit, which is how the
                         // unknown 10 becomes a listed 12.
                         d.pick(1, "1/8");
                         d.report(2, 72.9);
                     },
                     2,
                     expecting<ArpProcessor>([](const ArpProcessorConfig& c) {
                         EXPECT_EQ(c.ticksPerStep, 12);
                         EXPECT_EQ(c.gatePercent, 72);
                     })});
    // With 24 MIDI clock ticks to a quarter note, 24 shows as "1/4" and picking "1/16" stores a
    // quarter of that, 6. The untouched gate keeps its 80.
    cases.push_back({"arp, quarter rate",
                     makeArpControls,
                     stored<ArpProcessor>([](auto& c) {
                         c.ticksPerStep = 24;
                         c.latch = true;
                     }),
                     {"Pattern", "Rate", "Gate", "Octaves", "Latch"},
                     {"Up", "1/4", "80%", "1", "On"},
                     [](PanelDriver& d, ToolProcessor&) {
                         d.pick(1, "1/16");
                         d.toggle(4);
                     },
                     2,
                     expecting<ArpProcessor>([](const ArpProcessorConfig& c) {
                         EXPECT_EQ(c.ticksPerStep, 6);
                         EXPECT_FALSE(c.latch);
                         EXPECT_EQ(c.gatePercent, 80);
                     })});
    cases.push_back(
        {"lfo",
         makeLFOControls,
         stored<LFOProcessor>([](auto& c) {
             c.rateHz = 4;
             // The phase is stored as a fraction of a cycle and shown in degrees: 0.75 times 360
             // reads 270, and sliding to 360 stores 1.0.
             c.phaseOffset = 0.75;
             c.forwardClock = true;
         }),
         {"Waveform", "Sync To MIDI Clock", "QN / cycle", "Rate (Hz)", "Depth Min", "Depth Max", "Target CC", "Phase"},
         {"Sine", "Off", "1", "4", "0", "127", "1", "270\u00B0"},
         [](PanelDriver& d, ToolProcessor&) {
             // One step adds a whole hertz, from 4 to 5. With the three slides of two records each
             // that makes seven posts.
             d.stepUp(3);
             d.slide(7, 360);
             d.slide(4, 100);  // above Depth Max: not reordered
             d.slide(5, 20);
         },
         7,
         expecting<LFOProcessor>([](const LFOProcessorConfig& c) {
             EXPECT_EQ(c.rateHz, 5.0);
             EXPECT_EQ(c.phaseOffset, 1.0);
             EXPECT_EQ(c.depthMin, 100);
             EXPECT_EQ(c.depthMax, 20);
             EXPECT_TRUE(c.forwardClock);  // carried unchanged
         })});
    cases.push_back({"delay",
                     makeDelayControls,
                     stored<DelayProcessor>([](auto& c) {
                         // At 24 ticks to a quarter note, 192 ticks are eight quarters or two
                         // whole notes, shown as "2". The dotted eighth picked below is 12 ticks
                         // and half as many again, so 18.
                         c.clockInterval = 192;
                         c.forwardClock = false;
                     }),
                     {"Sync To MIDI Clock", "Delay (ms)", "Interval"},
                     {"Off", "100ms", "2"},
                     [](PanelDriver& d, ToolProcessor&) {
                         d.pick(2, "1/8 .");
                         // The step is 10 ms, so the default 100 goes down to 90.
                         d.stepDown(1);
                     },
                     2,
                     expecting<DelayProcessor>([](const DelayProcessorConfig& c) {
                         EXPECT_EQ(c.clockInterval, 18);
                         EXPECT_EQ(c.delayMs, 90);
                         EXPECT_FALSE(c.forwardClock);  // carried unchanged
                     })});
    // Ten ticks match no interval in the list, so the row shows "1/4" as its fallback. Pressing
    // another row must carry the stored 10 along and not the interval that is shown.
    cases.push_back({"delay, unknown interval",
                     makeDelayControls,
                     stored<DelayProcessor>([](auto& c) { c.clockInterval = 10; }),
                     {"Sync To MIDI Clock", "Delay (ms)", "Interval"},
                     {"Off", "100ms", "1/4"},
                     [](PanelDriver& d, ToolProcessor&) { d.toggle(0); },
                     1,
                     expecting<DelayProcessor>([](const DelayProcessorConfig& c) {
                         EXPECT_TRUE(c.syncToMidiClock);
                         EXPECT_EQ(c.clockInterval, 10);  // kept as stored
                     })});
    // The pick has to match the option's full title, arrow included. The spread row is not touched
    // and keeps its 50.
    cases.push_back({"strum",
                     makeStrumControls,
                     stored<StrumProcessor>(),
                     {"Direction", "Spread (ms)"},
                     {"Up (low\u2192high)", "50ms"},
                     [](PanelDriver& d, ToolProcessor&) { d.pick(0, "Down (high\u2192low)"); },
                     1,
                     expecting<StrumProcessor>([](const StrumProcessorConfig& c) {
                         EXPECT_EQ(c.direction, 1);
                         EXPECT_EQ(c.spreadMs, 50);
                     })});
    // Both rows feed whole-number fields, so only the values can reveal a mix-up: the 30 typed in
    // the second row must land in the timing, and the velocity must stay at 10.
    cases.push_back({"humanize",
                     makeHumanizeControls,
                     stored<HumanizeProcessor>(),
                     {"Velocity \u00B1", "Timing \u00B1ms"},
                     {"10", "20ms"},
                     [](PanelDriver& d, ToolProcessor&) { d.type(1, "30"); },
                     1,
                     expecting<HumanizeProcessor>([](const HumanizeProcessorConfig& c) {
                         EXPECT_EQ(c.timingSpread, 30);
                         EXPECT_EQ(c.velocitySpread, 10);
                     })});
    cases.push_back({"quantize",
                     makeQuantizeControls,
                     stored<QuantizeProcessor>(),
                     {"Grid", "Strength", "Lookahead"},
                     {"1/8", "100%", "50%"},
                     [](PanelDriver& d, ToolProcessor&) {
                         // Again cut off and not rounded, so 37.6 is stored as 37.
                         d.report(1, 37.6);
                         d.slide(2, 45);
                     },
                     3,
                     expecting<QuantizeProcessor>([](const QuantizeProcessorConfig& c) {
                         EXPECT_EQ(c.strength, 37);
                         EXPECT_EQ(c.lookahead, 45);
                         EXPECT_EQ(c.gridIndex, 1);
                     })});
    return cases;
}

class PanelBuildersTest : public ::testing::Test {
protected:
    // The controls' scheduler is set outside the fixture and points at a member of it. It has to
    // be cleared in TearDown, before that member is destroyed.
    void SetUp() override { setNodeControlScheduler(&scheduler); }
    void TearDown() override { setNodeControlScheduler(nullptr); }

    ui::VirtualScheduler scheduler;
    // Posted records wait in this engine's queue until a test drains them. The tests then look at
    // the records and apply them themselves.
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
};

std::string labelOf(NodeControl& row) {
    // A row that cannot be asked for a learn name gives "?", which matches no label in the table
    // and so fails the comparison.
    auto* learnable = dynamic_cast<MIDILearnControllable*>(&row);
    return learnable ? learnable->midiLearnDisplayName() : "?";
}

// Runs the whole table in one test, with a fresh node ID, processor and set of rows for each case.
// The trace names the case in a failure message.
TEST_F(PanelBuildersTest, EachPanelShowsItsRowsAndPostsOneFieldPerChange) {
    for (const auto& c : panelCases()) {
        SCOPED_TRACE(c.name);
        const UUID node = UUID::random();
        auto processor = c.processor();
        const auto rows = c.build(processor, node, engine);
        std::vector<std::string> labels, shown;
        for (const auto& row : rows) {
            labels.push_back(labelOf(*row));
            const auto texts = row->accessibilityTextItems();
            // Only the first text item is compared. A row without items counts as empty text, so
            // the index is never used on an empty list.
            shown.push_back(texts.empty() ? "" : texts[0].value);
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(shown, c.shown);
        {
            // The driver and its view are gone before the queue is drained, so a record posted
            // while they close would be counted too.
            PanelDriver driver(rows);
            c.act(driver, *processor);
        }
        const auto commands = engine->drainCommandQueueForTesting();
        EXPECT_EQ(static_cast<int>(commands.size()), c.posts);
        for (const auto& command : commands) {
            const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
            // Stops the whole test on a record of another kind, because the next lines read
            // through this pointer.
            ASSERT_TRUE(apply);
            EXPECT_EQ(apply->nodeID, node);
            EXPECT_FALSE(apply->needsRebuild);
            // Records are applied in the order they were posted, so where two of them differ the
            // later one wins.
            processor->importConfig(apply->configData);  // as the engine thread does
        }
        c.expect(*processor);
        // Edits still pending for this node are dropped, so none are left over when the next case
        // runs.
        forgetPendingConfigEdits(node);
    }
}

TEST_F(PanelBuildersTest, AnotherProcessorClassGetsNoRows) {
    const Builder builders[] = {
        makeCCMapControls,          makeThresholdControls,    makeSmoothControls,   makeCurveTransformerControls,
        makeEventConverterControls, makeControlSplitControls, makeArpControls,      makeLFOControls,
        makeDelayControls,          makeStrumControls,        makeHumanizeControls, makeQuantizeControls};
    // A real processor, but of a class that none of the twelve builders handles.
    const std::shared_ptr<ToolProcessor> other = std::make_shared<VelocityProcessor>();
    for (Builder build : builders) {
        EXPECT_TRUE(build(other, UUID::random(), engine).empty());
        // A null processor must give an empty list as well, not a crash.
        EXPECT_TRUE(build(nullptr, UUID::random(), engine).empty());
    }
    // Strum's processor is not humanize's, though both have two whole-number fields.
    EXPECT_TRUE(makeHumanizeControls(std::make_shared<StrumProcessor>(), UUID::random(), engine).empty());
}

// The stored rate and phase can lie outside what the rows can show, or not be finite. The rows
// must then show a value within their range, while the stored configuration stays as it was.
TEST_F(PanelBuildersTest, LFORatesAndPhasesOutsideTheRowsShowAtTheNearestEnd) {
    struct Stored {
        double rateHz;
        double phaseOffset;
        std::string rateShown;
        std::string phaseShown;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A rate between two steps is cut down, so 1.9 shows 1 and 2.5 shows 2. Below the range it
    // shows 1, above it 100, and NaN shows 1. A phase that is infinite or NaN shows 0 degrees,
    // while 0.25 gives 90.
    for (const auto& s : std::vector<Stored>{{0.5, 0, "1", "0\u00B0"},
                                             {1.9, 0.25, "1", "90\u00B0"},
                                             {2.5, 0, "2", "0\u00B0"},
                                             {250, 0, "100", "0\u00B0"},
                                             {1e300, inf, "100", "0\u00B0"},
                                             {nan, nan, "1", "0\u00B0"},
                                             {-inf, -inf, "1", "0\u00B0"}}) {
        SCOPED_TRACE(s.rateHz);
        auto lfo = std::make_shared<LFOProcessor>();
        lfo->modifyConfiguration([&](auto& c) {
            c.rateHz = s.rateHz;
            c.phaseOffset = s.phaseOffset;
        });
        const auto rows = makeLFOControls(lfo, UUID::random(), engine);
        // Stops here on a wrong count, because rows 3 and 7 are read by index below.
        ASSERT_EQ(rows.size(), 8u);
        EXPECT_EQ(rows[3]->accessibilityTextItems()[0].value, s.rateShown);
        // The layout runs before the text is read, so the shown phase is also checked after a
        // layout with NaN and infinite values.
        rows[7]->layout(0, 220);
        EXPECT_EQ(rows[7]->accessibilityTextItems()[0].value, s.phaseShown);
        // Nothing is written back by showing it.
        EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
        const auto after = lfo->configuration();
        // NaN is not equal to itself, so an unchanged NaN needs the second test.
        EXPECT_TRUE(after.rateHz == s.rateHz || (std::isnan(after.rateHz) && std::isnan(s.rateHz)));
    }
}

// The slider moves to 40 and shows it, yet the configuration keeps its defaults. This also shows
// that a row does not write to the processor directly.
TEST_F(PanelBuildersTest, WithoutAnEngineTheRowsWorkAndPostNothing) {
    auto quantize = std::make_shared<QuantizeProcessor>();
    const UUID node = UUID::random();
    PanelDriver driver(makeQuantizeControls(quantize, node, nullptr));
    driver.slide(1, 40);
    EXPECT_EQ(driver.row<SliderControl>(1).currentValue(), 40);
    EXPECT_EQ(quantize->configuration(), QuantizeProcessorConfig{});
    // The fixture's engine was not handed to the builder, so its queue must stay empty.
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
}

// A value that stands for something other than its number says what it means.
TEST_F(PanelBuildersTest, AnyControllerAndOffReadAsWords) {
    auto map = std::make_shared<CCMapProcessor>();
    // Controller numbers end at 127, and 128 stands for every controller. After the slide to 12
    // the row has to go back to showing a number.
    map->modifyConfiguration([](auto& c) { c.sourceCC = 128; });
    PanelDriver mapped(makeCCMapControls(map, UUID::random(), nullptr));
    EXPECT_EQ(mapped.row<SliderControl>(0).valueLayer()->string(), "Any");
    mapped.slide(0, 12);
    EXPECT_EQ(mapped.row<SliderControl>(0).valueLayer()->string(), "12");

    auto panic = std::make_shared<PanicProcessor>();
    // Here -1 means that no controller triggers. Zero is a controller number of its own, so it
    // must read "0" and not "Off".
    panic->modifyConfiguration([](auto& c) { c.triggerCC = -1; });
    PanelDriver off(makePanicControls(panic, UUID::random(), nullptr));
    EXPECT_EQ(off.row<SliderControl>(1).valueLayer()->string(), "Off");
    off.slide(1, 0);
    EXPECT_EQ(off.row<SliderControl>(1).valueLayer()->string(), "0");
}

}  // namespace
}  // namespace qv
