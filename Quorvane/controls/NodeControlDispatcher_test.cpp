// The dispatcher: which rows a node gets, the inline panels and their edits,
// the MIDI-learn binding by label key, the configuration signature of the
// eight configuration-dependent kinds and the rebuild through a node layer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The processors first: their headers name a member "emit", which Qt's
// headers define as a macro.
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/sequencers/BounceArpProcessor.h"
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"
#include "Quorvane/processors/messages/ChannelFilterProcessor.h"
#include "Quorvane/processors/messages/ChannelRouterProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "Quorvane/processors/messages/KeystrokeProcessor.h"
#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"
#include "Quorvane/processors/notes/MonophonicProcessor.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"
#include "Quorvane/processors/messages/PNAssemblerProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/controls/ArcKnobControl.h"
#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/LabelControl.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/NodeControlInlinePanels.h"
#include "Quorvane/controls/PanelRowControls.h"
#include "Quorvane/controls/PickerControl.h"
#include "Quorvane/controls/ToggleControl.h"
#include "Quorvane/controls/testing/NodeControlTestHost.h"
#include "platform/ui/Layer.h"
#include "platform/ui/TextLayer.h"

namespace qv {
namespace {

// The kind and the processor are passed separately, so a test can pair a kind with a processor of
// another class or with null. The size matters only to the refresh tests, which pass their own.
std::shared_ptr<CanvasNode> nodeOf(ToolType type, std::shared_ptr<ToolProcessor> processor,
                                   CanvasSize size = {160, 100}) {
    return CanvasNode::make(UUID::random(), type, std::string(displayName(type)), {0, 0}, size, true, true, false, {},
                            std::move(processor));
}

// One factory serves the calls, and each call asks it for a processor. The result may be null for
// a kind the factory does not build, so a caller looping over kinds has to check it.
std::shared_ptr<ToolProcessor> defaultProcessor(ToolType type) {
    static const DefaultProcessorFactory factory;
    return factory.makeProcessor(type);
}

// An engine whose thread never starts: its queue records what was posted.
std::shared_ptr<EngineThread> recordingEngine() {
    return EngineThread::create(std::make_shared<DefaultProcessorFactory>());
}

// Uses EXPECT with explicit early returns because gtest's ASSERT macros work only in functions
// returning void. On a wrong count or another command kind the test is marked failed and goes on
// with an empty value instead of dereferencing null.
EngineCommand::ApplyToolConfigData onlyConfig(const std::vector<EngineCommand>& commands) {
    EXPECT_EQ(commands.size(), 1u);
    if (commands.size() != 1) return {};
    const auto* data = commands[0].as<EngineCommand::ApplyToolConfigData>();
    EXPECT_TRUE(data);
    return data ? *data : EngineCommand::ApplyToolConfigData{};
}

// A missing row throws from at() and a row of another class throws logic_error; gtest reports
// either as a failure of the test. The returned reference does not keep the row alive, so the list
// has to outlive it.
template <typename Row>
Row& rowAs(const NodeControlList& rows, std::size_t i) {
    auto* row = dynamic_cast<Row*>(rows.at(i).get());
    if (!row) throw std::logic_error("row " + std::to_string(i) + " is of another kind");
    return *row;
}

// MARK: - The table

TEST(NodeControlDispatcher, NodeWithoutAProcessorShowsOneLabel) {
    // ccMap does have rows when given its own processor, so the single label here comes from the
    // missing processor and not from the kind.
    const auto rows = makeNodeControls(nodeOf(ToolType::ccMap, nullptr), recordingEngine());
    ASSERT_EQ(rows.size(), 1u);
    auto& label = rowAs<LabelControl>(rows, 0);
    EXPECT_EQ(label.labelLayer()->string(), "No processor");
    EXPECT_EQ(label.valueLayer()->string(), "");
    // The label does not implement the learn interface, so the binding pass has nothing to
    // configure on it.
    EXPECT_FALSE(dynamic_cast<MIDILearnControllable*>(rows[0].get()));
}

// An empty list has two causes here: a kind that has no rows even with its own processor, and a
// processor whose class does not fit the kind. Both differ from a null processor, which yields the
// "No processor" label.
TEST(NodeControlDispatcher, KindsWithoutRowsAndProcessorsOfAnotherClass) {
    EXPECT_TRUE(makeNodeControls(nodeOf(ToolType::notes, defaultProcessor(ToolType::notes)), nullptr).empty());
    EXPECT_TRUE(makeNodeControls(nodeOf(ToolType::auv3Host, defaultProcessor(ToolType::auv3Host)), nullptr).empty());
    for (const auto type : {ToolType::monophonic, ToolType::nrpnAssembler, ToolType::rpnAssembler,
                            ToolType::channelFilter, ToolType::ccMap, ToolType::arp}) {
        EXPECT_TRUE(makeNodeControls(nodeOf(type, std::make_shared<VelocityProcessor>()), nullptr).empty())
            << rawValue(type);
    }
    // The NRPN toggle is not the RPN assembler's panel.
    EXPECT_TRUE(
        makeNodeControls(nodeOf(ToolType::rpnAssembler, std::make_shared<NRPNAssemblerProcessor>()), nullptr).empty());
}

TEST(NodeControlDispatcher, EveryKindBuildsWithItsOwnProcessor) {
    const auto engine = recordingEngine();
    for (const auto type : allToolTypes()) {
        auto processor = defaultProcessor(type);
        // Without a processor the kind would only show the "No processor" label, which says
        // nothing about its own builder.
        if (!processor) continue;
        const auto rows = makeNodeControls(nodeOf(type, processor), engine);
        // Kinds without rows pass this loop trivially, since it only rejects null entries. That is
        // why two kinds are checked below for a list that is not empty.
        for (const auto& row : rows) EXPECT_TRUE(row) << rawValue(type);
    }
    // The builders of the library are in the table.
    EXPECT_FALSE(makeNodeControls(nodeOf(ToolType::ccMap, defaultProcessor(ToolType::ccMap)), engine).empty());
    EXPECT_FALSE(makeNodeControls(nodeOf(ToolType::arp, defaultProcessor(ToolType::arp)), engine).empty());
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());  // building posts nothing
}

// MARK: - Inline panels

TEST(NodeControlDispatcher, MonophonicPriorityIsAPostOnlyEdit) {
    // Follows one edit from the press to the configuration: the picker posts a command, the
    // processor stays as it was, and only importing the posted data changes it.
    const auto engine = recordingEngine();
    auto mono = std::make_shared<MonophonicProcessor>();
    // Set before the rows are built, so that the selected index of 1 further down shows the picker
    // takes its selection from the configuration.
    mono->modifyConfiguration([](MonophonicProcessorConfig& c) { c.mode = 1; });
    const auto node = nodeOf(ToolType::monophonic, mono);
    const auto rows = makeNodeControls(node, engine);
    ASSERT_EQ(rows.size(), 1u);
    auto& picker = rowAs<PickerControl>(rows, 0);
    EXPECT_EQ(picker.label(), "Priority");
    ASSERT_EQ(picker.options().size(), 3u);
    EXPECT_EQ(picker.options()[0].title, "Last Note");
    EXPECT_EQ(picker.options()[1].title, "Lowest Note");
    EXPECT_EQ(picker.options()[2].title, "Highest Note");
    EXPECT_EQ(picker.selectedIndex(), 1);

    testing::NodeControlTestHost view;
    view.setControls(rows);
    // The choice has to be arranged before the press, because the press is what opens the pop-up
    // that consumes it.
    view.presenter().chooseInNextPopUp("Highest Note");
    view.press(picker, {150, 10});
    EXPECT_EQ(mono->configuration().mode, 1);  // not before the engine applies it
    const auto posted = onlyConfig(engine->drainCommandQueueForTesting());
    EXPECT_EQ(posted.nodeID, node->id());
    EXPECT_FALSE(posted.needsRebuild);
    // Stands in for the engine, whose thread never runs here. Index 2, "Highest Note", arrives as
    // mode 2.
    mono->importConfig(posted.configData);
    EXPECT_EQ(mono->configuration().mode, 2);
}

// The counterpart of the post-only picker edit: here the press changes the processor's
// configuration at once and also posts it, so the new value is visible before any command is
// applied.
TEST(NodeControlDispatcher, PassOriginalCCsIsAWriteBackEditForBothAssemblers) {
    for (const auto type : {ToolType::nrpnAssembler, ToolType::rpnAssembler}) {
        SCOPED_TRACE(std::string(rawValue(type)));
        const auto engine = recordingEngine();
        auto processor = defaultProcessor(type);
        // The cast to the common base lets one loop read passOriginal from either assembler. The
        // pointer does not own the processor; the shared pointer it came from and the node do.
        auto* assembler = dynamic_cast<PNAssemblerProcessor*>(processor.get());
        ASSERT_TRUE(assembler);
        const auto node = nodeOf(type, processor);
        const auto rows = makeNodeControls(node, engine);
        ASSERT_EQ(rows.size(), 1u);
        auto& toggle = rowAs<ToggleControl>(rows, 0);
        EXPECT_EQ(toggle.label(), "Pass Original CCs");
        EXPECT_FALSE(toggle.isOn());

        testing::NodeControlTestHost view;
        view.setControls(rows);
        view.press(toggle, {20, 10});
        EXPECT_TRUE(assembler->configuration().passOriginal);  // stored before the engine drains
        const auto posted = onlyConfig(engine->drainCommandQueueForTesting());
        EXPECT_EQ(posted.nodeID, node->id());
        EXPECT_FALSE(posted.needsRebuild);
    }
}

TEST(NodeControlDispatcher, DisassemblersShowTheirCaption) {
    const struct {
        ToolType type;
        const char* caption;
    } cases[] = {{ToolType::nrpnDisassembler, "NRPN → CC"}, {ToolType::rpnDisassembler, "RPN → CC"}};
    for (const auto& c : cases) {
        // No engine is needed, as the caption is plain text with no edit behind it.
        const auto rows = makeNodeControls(nodeOf(c.type, defaultProcessor(c.type)), nullptr);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rowAs<LabelControl>(rows, 0).labelLayer()->string(), c.caption);
        EXPECT_EQ(rowAs<LabelControl>(rows, 0).valueLayer()->string(), "");
    }
}

// The posted configuration is checked by importing it back into the same filter, so each case
// covers both the edit and its round trip through the command data.
TEST(NodeControlDispatcher, ChannelGridEditsTouchOnlyTheirBit) {
    const auto engine = recordingEngine();
    auto filter = std::make_shared<ChannelFilterProcessor>();
    const UUID node = UUID::random();
    // Index i stands for bit i of the mask. Switching 15 on in 0x1234 adds 0x8000 and gives
    // 0x9234; switching 15 off in 0xFFFF clears that bit and gives 0x7FFF. The mixed pattern shows
    // that the other bits survive.
    const struct {
        std::uint16_t before;
        int index;
        bool on;
        std::uint16_t after;
    } cases[] = {
        {0x0000, 0, true, 0x0001},   {0xFFFF, 0, false, 0xFFFE}, {0x0000, 15, true, 0x8000},
        {0xFFFF, 15, false, 0x7FFF}, {0x1234, 0, true, 0x1235},  {0x1234, 15, true, 0x9234},
    };
    for (const auto& c : cases) {
        filter->modifyConfiguration([&](ChannelFilterProcessorConfig& config) { config.channelMask = c.before; });
        // The node id is shared by the cases while the mask is reset directly on the processor.
        // Anything still pending for that id has to go first, or the case would not be sure to
        // start from its own mask.
        forgetPendingConfigEdits(node);
        ASSERT_TRUE(postChannelFilterChannelEdit(filter, engine, node, c.index, c.on));
        EXPECT_EQ(filter->configuration().channelMask, c.before);  // post-only
        filter->importConfig(onlyConfig(engine->drainCommandQueueForTesting()).configData);
        EXPECT_EQ(filter->configuration().channelMask, c.after) << c.index << " " << c.on;
    }
    // Valid indices are 0 to 15. One past either end is refused with false, and the empty queue
    // below shows that nothing was posted for it.
    EXPECT_FALSE(postChannelFilterChannelEdit(filter, engine, node, 16, true));
    EXPECT_FALSE(postChannelFilterChannelEdit(filter, engine, node, -1, true));
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
}

TEST(NodeControlDispatcher, GrabOfTheInlinePanels) {
    NodeControlList rows;
    // The rows are only laid out and drawn, never pressed, so the panels are built without an
    // engine.
    for (const auto type : {ToolType::monophonic, ToolType::nrpnAssembler, ToolType::rpnAssembler,
                            ToolType::nrpnDisassembler, ToolType::rpnDisassembler}) {
        auto panel = makeNodeControls(nodeOf(type, defaultProcessor(type)), nullptr);
        ASSERT_EQ(panel.size(), 1u) << rawValue(type);
        rows.push_back(panel[0]);
    }
    testing::NodeControlTestHost view(220, 2);
    view.setControls(rows);
    // Five rows of 22 plus 4 make 114. A panel that gained a row or changed its height would show
    // up here before the picture is looked at.
    EXPECT_EQ(view.bodyHeight(), 4 + 5 * 22);
    EXPECT_FALSE(view.grab("inline_panels", QUORVANE_TEST_ARTIFACTS).empty());
}

// MARK: - MIDI learn

TEST(NodeControlDispatcher, PortKeys) {
    // Letters are lowered and separators dropped, but digits stay: "Min-Max_1/2" loses "-", "_"
    // and "/" and becomes "minmax12". "CC#" and "CC #" meet in the same key, so such labels
    // compete for one port.
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {"Gate %", "gate"},          {"gate", "gate"}, {"Note (Low)", "notelow"}, {"CC#", "cc"}, {"CC #", "cc"},
        {"Min-Max_1/2", "minmax12"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(midiLearnPortKey(c.text), c.key) << c.text;
}

// A learnable row that records every configuration it is given.
class RecordingLearnControl final : public NodeControl, public MIDILearnControllable {
public:
    // The defaults describe an ordinary row with the range 0 to 1. Tests override the range to see
    // whose range ends up in the descriptor, and the priority to make a row lose its key.
    RecordingLearnControl(std::string name, MIDILearnRange range = {0, 1}, int priority = kDefaultPriority)
        : layer_(ui::Layer::make()), name_(std::move(name)), range_(range), priority_(priority) {}

    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return 22; }
    void layout(double y, double width) override { layer_->setFrame({{0, y}, {width, 22}}); }

    std::string midiLearnDisplayName() const override { return name_; }
    MIDILearnDotPlacement midiLearnDotPlacement() const override { return MIDILearnDotPlacement::stepper; }
    MIDILearnRange midiLearnRange() const override { return range_; }
    // Stays none even after a binding. Tests read the outcome from the recorded calls instead.
    std::optional<std::string> midiLearnPortID() const override { return {}; }
    int midiLearnPriority() const override { return priority_; }
    void configureMIDILearn(std::optional<MIDILearnDescriptor> descriptor) override { calls.push_back(descriptor); }
    void applyMIDILearnLiveValue(std::optional<double>) override {}
    void refreshMIDILearnState() override {}

    // Tells three outcomes apart: no entry means the row was never touched, an entry holding a
    // descriptor means it was bound, and an empty entry means it was explicitly unbound.
    std::vector<std::optional<MIDILearnDescriptor>> calls;

private:
    std::shared_ptr<ui::Layer> layer_;
    std::string name_;
    MIDILearnRange range_;
    int priority_;
};

// A processor with the ports of the binding cases.
class PortedProcessor final : public ToolProcessor {
public:
    PortedProcessor() : ToolProcessor(ToolType::velocityModifier) {}
    // The span only views the member vector, so the vector must not grow or shrink while a caller
    // still holds it.
    std::span<const ValuePort> valuePorts() const override { return values; }
    std::span<const TriggerPort> triggerPorts() const override { return triggers; }

    // Matching uses the second field, the label, while the first is the id a descriptor carries: a
    // row called "Gate" binds to "gateValue". The ranges differ, so a descriptor's range reveals
    // the port it came from. "Both" is also the label of a trigger port, to settle which list is
    // searched first.
    std::vector<ValuePort> values{
        {"gateValue", "Gate", {5, 95}},
        {"velocity", "Velocity", {0, 127}},
        {"velocityToo", "velocity", {0, 1}},  // same key: never bound
        {"both", "Both", {1, 2}},
    };
    std::vector<TriggerPort> triggers{
        {"fire", "FIRE", MIDILearnTriggerMode::toggle},
        {"bothTrigger", "Both", MIDILearnTriggerMode::momentary},
    };
};

// One pass over a mixed list covers a shared key with different priorities, a shared key with
// equal priorities, a row without a port, a trigger port, and a label found among both kinds of
// port.
TEST(NodeControlDispatcher, RowsBindToPortsByKey) {
    const auto engine = recordingEngine();
    const auto node = nodeOf(ToolType::velocityModifier, std::make_shared<PortedProcessor>());
    // "Gate %" and the toggle's "gate" reduce to the same key, so the two rows compete for one
    // port and the outcome depends on their priorities.
    auto knob = ArcKnobControl::make("Gate %", {0, 100}, 50, 1, 0, 60, ui::Color::white(), [](double) {});
    auto toggle = ToggleControl::make("gate", false, [](bool) {});
    // These two share the key "velocity" at equal priority. Neither displaces the other, so both
    // end up bound to the same port.
    auto velocityA = std::make_shared<RecordingLearnControl>("Velocity");
    auto velocityB = std::make_shared<RecordingLearnControl>("VELOCITY");
    auto unmatched = std::make_shared<RecordingLearnControl>("Nothing");
    auto fire = std::make_shared<RecordingLearnControl>("Fire", MIDILearnRange{3, 9});
    auto both = std::make_shared<RecordingLearnControl>("Both");
    // Priority 10 is below the default, so this row has to yield the key "fire" to the earlier row
    // of that name.
    auto lowToggle = std::make_shared<RecordingLearnControl>("Fire", MIDILearnRange{0, 1}, 10);
    // Children of an inline row take part too.
    const NodeControlList rows{
        knob, toggle,   InlineControlsRowControl::make({velocityA, velocityB}, std::nullopt, 4), unmatched, fire,
        both, lowToggle};
    // Called once, so the size checks on the recorded calls also prove that a row is configured a
    // single time, not bound first and then corrected.
    attachMIDILearnDescriptors(rows, node, engine);

    EXPECT_EQ(knob->midiLearnPortID(), "gateValue");
    EXPECT_EQ(toggle->midiLearnPortID(), std::nullopt);  // loses its key to the knob
    for (auto* velocity : {velocityA.get(), velocityB.get()}) {
        ASSERT_EQ(velocity->calls.size(), 1u);
        ASSERT_TRUE(velocity->calls[0]);
        EXPECT_EQ(velocity->calls[0]->portID, "velocity");  // the first port of the key
    }
    // A row without a matching port is not even given an empty descriptor, unlike the losing row
    // at the end.
    EXPECT_TRUE(unmatched->calls.empty());

    ASSERT_EQ(velocityA->calls[0]->nodeID, node->id());
    const auto& value = *velocityA->calls[0];
    EXPECT_EQ(value.displayName, "Velocity");
    // For a value port the port's range of 0 to 127 replaces the row's own 0 to 1, and the trigger
    // mode is continuous. A trigger port works the other way round: the row keeps its range and
    // the port supplies the mode.
    EXPECT_EQ(value.range, (MIDILearnRange{0, 127}));
    EXPECT_EQ(value.defaultTriggerMode, MIDILearnTriggerMode::continuous);
    EXPECT_EQ(value.placement, MIDILearnDotPlacement::stepper);
    EXPECT_EQ(velocityB->calls[0]->displayName, "VELOCITY");  // as shown, not the key

    ASSERT_EQ(fire->calls.size(), 1u);
    const auto& trigger = *fire->calls[0];
    EXPECT_EQ(trigger.portID, "fire");
    EXPECT_EQ(trigger.range, (MIDILearnRange{3, 9}));  // the control's own
    EXPECT_EQ(trigger.defaultTriggerMode, MIDILearnTriggerMode::toggle);

    ASSERT_EQ(both->calls.size(), 1u);
    EXPECT_EQ(both->calls[0]->portID, "both");  // the value port wins
    ASSERT_EQ(lowToggle->calls.size(), 1u);
    EXPECT_FALSE(lowToggle->calls[0]);  // lower priority: explicitly unbound
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
}

// The descriptor carries a callback that clears the live value. Rows bound without an engine get
// one too, so a control can call it without knowing whether an engine exists.
TEST(NodeControlDispatcher, ClearLiveValuePostsForTheNodeAndPort) {
    const auto engine = recordingEngine();
    const auto node = nodeOf(ToolType::velocityModifier, std::make_shared<PortedProcessor>());
    auto row = std::make_shared<RecordingLearnControl>("Gate");
    auto offline = std::make_shared<RecordingLearnControl>("Gate");
    attachMIDILearnDescriptors({row}, node, engine);
    attachMIDILearnDescriptors({offline}, node, nullptr);
    // The descriptor and its callback are both checked first, since the lines below dereference
    // the one and invoke the other.
    ASSERT_TRUE(row->calls.at(0) && row->calls[0]->clearLiveValue);
    ASSERT_TRUE(offline->calls.at(0) && offline->calls[0]->clearLiveValue);

    // Runs before the connected row's callback, while the queue is still empty, so any command
    // found here could only come from this call.
    offline->calls[0]->clearLiveValue();
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
    row->calls[0]->clearLiveValue();
    const auto commands = engine->drainCommandQueueForTesting();
    ASSERT_EQ(commands.size(), 1u);
    const auto* clear = commands[0].as<EngineCommand::ClearMIDILearnLiveValue>();
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->nodeID, node->id());
    // The command names the port's id, not the label "Gate" the row was matched by.
    EXPECT_EQ(clear->portID, "gateValue");
}

// Nests one composite row in another to show that the walk goes deeper than one level and that
// composite rows appear in the result themselves, ahead of their children.
TEST(NodeControlDispatcher, FlattenIsPreOrder) {
    auto a = std::make_shared<RecordingLearnControl>("a");
    auto b = std::make_shared<RecordingLearnControl>("b");
    auto c = std::make_shared<RecordingLearnControl>("c");
    auto d = std::make_shared<RecordingLearnControl>("d");
    auto inner = InlineControlsRowControl::make({b, c});
    auto outer = InlineControlsRowControl::make({inner});
    const auto flat = flattenNodeControls({a, outer, d});
    // The lists compare shared pointers, so the same row objects must come back in this order, not
    // merely rows with equal names.
    const NodeControlList expected{a, outer, inner, b, c, d};
    EXPECT_EQ(flat, expected);
}

// MARK: - Signature

struct SignatureCase {
    // Selects both the node's kind and its default processor, so the two changes in a case must be
    // written for that kind's processor class.
    ToolType type;
    std::function<void(ToolProcessor&)> fed;    // changes a fed field
    std::function<void(ToolProcessor&)> unfed;  // changes a field that is not fed
};

// Wraps a change to one configuration type as a change to any processor. The processor class
// cannot be deduced from the argument and has to be named at the call.
template <typename Processor>
std::function<void(ToolProcessor&)> change(std::function<void(typename Processor::ConfigType&)> f) {
    // The cast is to a reference, so a case that names the wrong class throws bad_cast instead of
    // quietly changing nothing.
    return [f](ToolProcessor& p) { dynamic_cast<Processor&>(p).modifyConfiguration(f); };
}

std::vector<SignatureCase> signatureCases() {
    using T = TransposeProcessor;
    using K = KeyMapperProcessor;
    using G = MidiGeneratorProcessor;
    using S = KeystrokeProcessor;
    // Each case changes a single fed field, so a kind with several of them appears several times;
    // a null second change means there is none to try in that case. The cases using steps.at(0)
    // rely on the generator's default configuration holding at least one step, as at() throws
    // otherwise.
    return {
        {ToolType::transpose, change<T>([](auto& c) { c.fromChannel = 3; }),
         change<T>([](auto& c) { c.semitones = 5; })},
        {ToolType::transpose, change<T>([](auto& c) { c.fromChannelOnly = true; }), nullptr},
        {ToolType::keyMapper, change<K>([](auto& c) {
             c.routes.push_back({60, 61});
         }),
         change<K>([](auto& c) { c.octaveShift = 2; })},
        {ToolType::noteSequencer, change<NoteSequencerProcessor>([](auto& c) { c.isArmed = true; }),
         change<NoteSequencerProcessor>([](auto& c) { c.length = 8; })},
        {ToolType::bounceArp, change<BounceArpProcessor>([](auto& c) { c.balls.emplace_back(); }),
         change<BounceArpProcessor>([](auto& c) { c.velocity = 10; })},
        {ToolType::bounceArp, change<BounceArpProcessor>([](auto& c) { c.isArmed = true; }), nullptr},
        {ToolType::channelRouter, change<ChannelRouterProcessor>([](auto& c) {
             c = ChannelRouterProcessorConfig({{0, ChannelRouteDestination::channel(2)}});
         }),
         nullptr},
        {ToolType::ccSequencer, change<CCSequencerProcessor>([](auto& c) { c.isArmed = true; }),
         change<CCSequencerProcessor>([](auto& c) { c.ccNumber = 7; })},
        {ToolType::midiGenerator, change<G>([](auto& c) { c.repeatCount = 9; }),
         change<G>([](auto& c) { c.filePath = "/tmp/x.mid"; })},
        {ToolType::midiGenerator, change<G>([](auto& c) { c.steps.at(0).delayAfterMs = 0; }),
         change<G>([](auto& c) { c.wasRunning = true; })},
        {ToolType::midiGenerator, change<G>([](auto& c) { c.selectedStepID = c.steps.at(0).id; }), nullptr},
        {ToolType::midiGenerator, change<G>([](auto& c) { c.steps.at(0).bytes.push_back(0); }), nullptr},
        {ToolType::keystroke, change<S>([](auto& c) { c.slownessMs = 40; }),
         change<S>([](auto& c) { c.keyCode = 12; })},
        {ToolType::keystroke, change<S>([](auto& c) { c.triggerAny = false; }),
         change<S>([](auto& c) { c.keyDisplayName = "A"; })},
    };
}

// The unfed change comes first and must leave the signature alone; the fed change then has to move
// it away from the same starting value. In the reverse order the first comparison would fail.
TEST(NodeControlDispatcher, SignatureFollowsExactlyTheFedFields) {
    for (const auto& c : signatureCases()) {
        SCOPED_TRACE(std::string(rawValue(c.type)));
        // A new processor for each case keeps the changes of one from leaking into the next.
        auto processor = defaultProcessor(c.type);
        const auto node = nodeOf(c.type, processor);
        const auto before = dynamicInlineControlSignature(*node);
        // Without a value here the equality checks below would compare none with none and pass
        // without proving anything.
        ASSERT_TRUE(before);
        EXPECT_EQ(dynamicInlineControlSignature(*node), before);  // stable
        if (c.unfed) {
            c.unfed(*processor);
            EXPECT_EQ(dynamicInlineControlSignature(*node), before);
        }
        c.fed(*processor);
        EXPECT_NE(dynamicInlineControlSignature(*node), before);
    }
}

// None has three sources here: a kind whose panel does not depend on its configuration, a
// processor of the wrong class, and no processor at all.
TEST(NodeControlDispatcher, NoSignatureOutsideTheEightKindsOrForAnotherClass) {
    EXPECT_FALSE(dynamicInlineControlSignature(*nodeOf(ToolType::ccMap, defaultProcessor(ToolType::ccMap))));
    EXPECT_FALSE(dynamicInlineControlSignature(*nodeOf(ToolType::transpose, std::make_shared<VelocityProcessor>())));
    EXPECT_FALSE(dynamicInlineControlSignature(*nodeOf(ToolType::keystroke, nullptr)));
    // The raw id is fed: two kinds with equal fields differ.
    EXPECT_NE(
        dynamicInlineControlSignature(*nodeOf(ToolType::noteSequencer, defaultProcessor(ToolType::noteSequencer))),
        dynamicInlineControlSignature(*nodeOf(ToolType::ccSequencer, defaultProcessor(ToolType::ccSequencer))));
}

// MARK: - Refresh

// The node layer as the canvas implements it, counting what it is asked.
class FakeNodeLayer final : public NodeControlLayer {
public:
    explicit FakeNodeLayer(bool resizable = false) : resizable_(resizable) {}

    // Null until the first install, which is how a refresh can tell that it has to create the host
    // and not just replace its rows.
    NodeControlHost* controlHost() const override { return host_.get(); }
    std::optional<std::int64_t> dynamicInlineControlSignature() const override { return signature_; }
    void setDynamicInlineControlSignature(std::optional<std::int64_t> s) override { signature_ = s; }
    bool isResizable() const override { return resizable_; }
    // Host, rows and signature are set together. If the signature were left out, the next refresh
    // would see a difference again and rebuild rows that are already current.
    void installControlHost(NodeControlList controls, std::optional<std::int64_t> signature) override {
        ++installs;
        host_ = std::make_unique<NodeControlHost>();
        host_->setControls(std::move(controls));
        signature_ = signature;
    }

    // Counts hosts made, not rebuilds: rows replaced inside an existing host leave it unchanged.
    int installs = 0;

private:
    std::unique_ptr<NodeControlHost> host_;
    std::optional<std::int64_t> signature_;
    bool resizable_;
};

// A row of a given height.
class SizedRow final : public NodeControl {
public:
    // A height of zero is allowed and is used to reach the lower limit of the node height.
    explicit SizedRow(double h) : layer_(ui::Layer::make()), h_(h) {}
    const std::shared_ptr<ui::Layer>& layer() const override { return layer_; }
    double height() const override { return h_; }
    void layout(double y, double width) override { layer_->setFrame({{0, y}, {width, h_}}); }

private:
    std::shared_ptr<ui::Layer> layer_;
    double h_;
};

// Takes one layer through the transitions of its signature: none to a value, unchanged, value to
// another value, value to none, and none to none. Each step starts from the state the previous one
// left, so their order matters.
TEST(NodeControlDispatcher, RefreshRebuildsOnlyWhenTheSignatureChanges) {
    auto processor = defaultProcessor(ToolType::noteSequencer);
    // The height of 300 deliberately does not fit the panel. The first refresh must bring it to 28
    // + 172 + 28 + 3 × 22 + 4 = 298 while the width of 180 stays.
    const auto node = nodeOf(ToolType::noteSequencer, processor, {180, 300});
    FakeNodeLayer layer;
    refreshDynamicInlineControls(node, layer, nullptr);  // none before, a value now
    EXPECT_EQ(layer.installs, 1);
    EXPECT_EQ(layer.dynamicInlineControlSignature(), dynamicInlineControlSignature(*node));
    // Header, the roll, the button row, two pickers and the stepper.
    EXPECT_EQ(node->size(), (CanvasSize{180, 28 + 172 + 28 + 22 + 22 + 22 + 4}));

    // A marker row shows whether the host was handed new rows.
    const auto marker = std::make_shared<SizedRow>(10);
    // Swaps the rows behind the dispatcher's back and leaves the stored signature as it was. The
    // refresh compares signatures only, so the marker survives until one changes.
    layer.controlHost()->setControls({marker});
    refreshDynamicInlineControls(node, layer, nullptr);
    ASSERT_EQ(layer.controlHost()->controls().size(), 1u);  // unchanged: nothing built

    // isArmed is part of this kind's signature, so the change is enough to make the stored one out
    // of date.
    change<NoteSequencerProcessor>([](auto& c) { c.isArmed = true; })(*processor);
    refreshDynamicInlineControls(node, layer, nullptr);
    EXPECT_EQ(layer.controlHost()->controls().size(), 5u);  // the panel built anew
    EXPECT_EQ(layer.installs, 1);                           // the host stays
    EXPECT_EQ(layer.dynamicInlineControlSignature(), dynamicInlineControlSignature(*node));

    // A value becoming none rebuilds; none staying none does not.
    node->setProcessor(std::make_shared<VelocityProcessor>());
    // The marker goes back in first, so that an emptied host can only mean a rebuild. The kind
    // still expects a note sequencer, and for the velocity processor the rebuild yields no rows.
    layer.controlHost()->setControls({marker});
    refreshDynamicInlineControls(node, layer, nullptr);
    EXPECT_TRUE(layer.controlHost()->controls().empty());
    EXPECT_EQ(layer.dynamicInlineControlSignature(), std::nullopt);
    // The stored signature is now none and so is the node's. If none always counted as a change,
    // the marker would be lost here.
    layer.controlHost()->setControls({marker});
    refreshDynamicInlineControls(node, layer, nullptr);
    EXPECT_EQ(layer.controlHost()->controls().size(), 1u);
}

// Two separate reasons leave a height alone: the first node has no signature and is not refreshed
// at all, while the second gets its rows but is sized by the user.
TEST(NodeControlDispatcher, RefreshLeavesOtherKindsAndResizableNodes) {
    const auto ccMap = nodeOf(ToolType::ccMap, defaultProcessor(ToolType::ccMap), {160, 77});
    FakeNodeLayer layer;
    // A new layer's signature is none, the same as the node's, so no host is made here even though
    // this kind does have rows.
    refreshDynamicInlineControls(ccMap, layer, nullptr);
    EXPECT_EQ(layer.installs, 0);
    EXPECT_EQ(ccMap->size().height, 77);

    const auto generator = nodeOf(ToolType::midiGenerator, defaultProcessor(ToolType::midiGenerator), {200, 410});
    FakeNodeLayer resizable(true);
    refreshDynamicInlineControls(generator, resizable, nullptr);
    // Resizable affects only the height fitting; the rows are still built and installed.
    EXPECT_EQ(resizable.installs, 1);
    EXPECT_EQ(generator->size(), (CanvasSize{200, 410}));
}

TEST(NodeControlDispatcher, NonResizableHeightFitsTheRows) {
    const NodeControlList rows{std::make_shared<SizedRow>(22), std::make_shared<SizedRow>(22),
                               std::make_shared<SizedRow>(8)};
    // 28 + 22 + 22 + 8 + 4 = 84. With no rows, or a row of height zero, header and margin alone
    // give 28 + 4 = 32, which is exactly the lower limit.
    EXPECT_EQ(nodeHeightFittingControls(rows), 84);
    EXPECT_EQ(nodeHeightFittingControls({}), 32);
    EXPECT_EQ(nodeHeightFittingControls({std::make_shared<SizedRow>(0)}), 32);
}

}  // namespace
}  // namespace qv
