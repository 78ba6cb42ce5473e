/*
 * Checks loading, saving and deactivation without a playing engine: commands stay in an idle
 * engine's queue until the test drains them. The fixture's `load` runs a snapshot through
 * `loadSnapshot` and returns the posted commands in order; the tests then inspect the canvas, the
 * two binding stores and what `saveSnapshot` gives back. Those stores are process-wide, so they
 * are emptied before and after each test. Tests that count binding notifications create their
 * observer only after the set-up loads, since loading posts notifications too.
 */
#include "Quorvane/canvas/DocumentBridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/testing/CanvasTestSupport.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/messages/HIDMonitor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/StudioEngine.h"
#include "platform/hid/FakeHIDBackend.h"
#include "platform/notify/NotificationCenter.h"

namespace qv {
namespace {

using C = EngineCommand;
using Doc = ModularDocument;

// Copies the text without a terminator and without parsing it, so malformed JSON can be used as a
// configuration too.
ConfigData bytes(std::string_view text) {
    return ConfigData(text.begin(), text.end());
}

// Configuration, bindings and enabled state are left at their defaults. A test must change them
// before putting the node into a snapshot, because the snapshot holds a copy.
Doc::NodeSnapshot savedNode(std::string kind, std::string name, double x = 0, double y = 0, double w = 200,
                            double h = 100) {
    Doc::NodeSnapshot n;
    n.id = UUID::random();
    n.toolType = std::move(kind);
    n.name = std::move(name);
    n.positionX = x;
    n.positionY = y;
    n.sizeWidth = w;
    n.sizeHeight = h;
    return n;
}

// Counts "Quorvane.midiLearnBindingsDidChange" by the node it names (none: a whole replacement).
struct BindingNotes {
    // The callback holds `this`, so the object has to stay where it was made until its destructor
    // removes the observer.
    BindingNotes() {
        id = NotificationCenter::defaultCenter().addObserver(
            std::string(kMIDILearnBindingsDidChange), nullptr, [this](const Notification& n) {
                // A post without the node key is recorded as nullopt, in order of arrival, which
                // lets a test tell one whole replacement from a run of per-node changes. The key's
                // value must be a UUID, as `any_cast` throws on any other type.
                const auto it = n.userInfo.find(std::string(kMIDILearnBindingsNodeIDKey));
                nodes.push_back(it == n.userInfo.end() ? std::nullopt
                                                       : std::optional<UUID>(std::any_cast<UUID>(it->second)));
            });
    }
    ~BindingNotes() { NotificationCenter::defaultCenter().removeObserver(id); }
    NotificationCenter::ObserverId id;
    std::vector<std::optional<UUID>> nodes;
};

class DocumentBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::useScratchConfigHome();
        // The learned bindings and the CC store are cleared separately, so a binding left by one
        // test cannot satisfy or upset a check in another.
        replaceAllMIDILearnBindings({});
        CCBinding::setStore({});
    }
    void TearDown() override {
        replaceAllMIDILearnBindings({});
        CCBinding::setStore({});
    }
    // Draining right after loading leaves the queue empty, so each result holds the commands of
    // one load only.
    std::vector<EngineCommand> load(const Doc::ModularSnapshot& s) {
        DocumentBridge::loadSnapshot(s, *canvas, *engine);
        return engine->drainCommandQueueForTesting();
    }

    std::shared_ptr<CanvasState> canvas = CanvasState::create();
    std::shared_ptr<EngineThread> engine = testing::idleEngine();
};

TEST_F(DocumentBridgeTest, LoadingPostsTheGraphInItsFixedOrder) {
    Doc::ModularSnapshot s;
    s.id = UUID::random();
    s.name = "Live Set";
    auto constant = savedNode("Constant", "Constant", 10, 20);
    auto in = savedNode("MidiIn", "Keys", 30, 40);
    auto transpose = savedNode("Transpose", "Transpose", 50, 60);
    auto out = savedNode("MidiOut", "Synth", 70, 80);
    transpose.isEnabled = false;
    s.nodes = {constant, in, transpose, out};
    s.connections = {{UUID::random(), in.id, transpose.id}, {UUID::random(), transpose.id, out.id}};
    s.valueConnections = {{UUID::random(), constant.id, transpose.id, "semitones"}};

    const auto commands = load(s);
    // One LoadGraph, four AddNode, two AddConnection, one AddValueConnection, four
    // ToolConfigChanged and one RebuildChains make 13. They sit at 0, 1 to 4, 5 and 6, 7, 8 to 11,
    // and 12; the indexes below rely on this, so a wrong count ends the test here.
    ASSERT_EQ(commands.size(), 1u + 4 + 2 + 1 + 4 + 1);
    ASSERT_NE(commands[0].as<C::LoadGraph>(), nullptr);
    // The graph is posted empty to clear the old one; the content follows as single commands.
    EXPECT_EQ(commands[0].as<C::LoadGraph>()->snapshot, C::GraphSnapshot{});
    for (int i = 0; i < 4; ++i) {
        const auto* add = commands[1 + i].as<C::AddNode>();
        ASSERT_NE(add, nullptr) << i;
        EXPECT_EQ(add->nodeID, s.nodes[i].id);
        EXPECT_EQ(add->position, (CanvasPoint{s.nodes[i].positionX, s.nodes[i].positionY}));
        ASSERT_TRUE(add->processor);
        EXPECT_EQ(add->processor->processor, canvas->node(add->nodeID)->processor());  // the very object
    }
    EXPECT_EQ(commands[5].as<C::AddConnection>()->id, s.connections[0].id);
    EXPECT_EQ(commands[6].as<C::AddConnection>()->id, s.connections[1].id);
    EXPECT_EQ(*commands[7].as<C::AddValueConnection>(),
              (C::AddValueConnection{s.valueConnections[0].id, constant.id, transpose.id, "semitones"}));
    // The flag is false for all four nodes, so it does not follow the enabled state: only the
    // Transpose is disabled.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(*commands[8 + i].as<C::ToolConfigChanged>(), (C::ToolConfigChanged{s.nodes[i].id, false}));
    EXPECT_NE(commands[12].as<C::RebuildChains>(), nullptr);

    EXPECT_EQ(canvas->nodeOrder(), (std::vector<UUID>{constant.id, in.id, transpose.id, out.id}));
    EXPECT_EQ(canvas->modularID(), s.id);
    EXPECT_EQ(canvas->name(), "Live Set");
    // Ports follow from the node's kind, not from the snapshot: a Constant offers only a value
    // output, a MidiIn has no input, a MidiOut no output, and a Transpose has both.
    const auto c = canvas->node(constant.id);
    EXPECT_FALSE(c->hasInput());
    EXPECT_FALSE(c->hasOutput());
    EXPECT_TRUE(c->hasValueOutput());
    EXPECT_FALSE(canvas->node(in.id)->hasInput());
    EXPECT_FALSE(canvas->node(out.id)->hasOutput());
    const auto t = canvas->node(transpose.id);
    EXPECT_TRUE(t->hasInput() && t->hasOutput());
    EXPECT_FALSE(t->isEnabled());
    // The saved enabled state has to reach the processor as well as the canvas node, since the
    // processor is what the engine was given.
    EXPECT_FALSE(t->processor()->isEnabled());
    EXPECT_FALSE(t->isSelected());
    EXPECT_EQ(t->valueInputPorts().front().id, "semitones");
    EXPECT_EQ(canvas->runtime().nodeStates.size(), 4u);
}

TEST_F(DocumentBridgeTest, PlayheadsNodesKeepTheirGridAndZoomFallsBackToOne) {
    Doc::ModularSnapshot s;
    s.nodes = {savedNode("Playheads", "A", 0, 0, 400, 200), savedNode("Playheads", "B", 0, 0, 900, 500)};
    load(s);
    // The width behaves as a minimum and the height as fixed: 400 by 200 grows to 580 by 344,
    // while 900 by 500 keeps its width and shrinks to 344 in height.
    EXPECT_EQ(canvas->node(s.nodes[0].id)->size(), (CanvasSize{580, 344}));
    EXPECT_EQ(canvas->node(s.nodes[1].id)->size(), (CanvasSize{900, 344}));
    // This snapshot carries neither pan nor zoom, so both fall back to their defaults.
    EXPECT_EQ(canvas->zoom(), 1.0);
    EXPECT_EQ(canvas->pan(), (CanvasPoint{0, 0}));

    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (double zoom : {0.0, -2.0, nan, inf}) {
        // Starting from 3 shows that an unusable zoom (zero, negative, NaN or infinite) is
        // replaced by 1 and does not merely leave the previous value standing.
        canvas->setZoom(3.0);
        s.canvasZoom = zoom;
        load(s);
        EXPECT_EQ(canvas->zoom(), 1.0) << zoom;
    }
    s.canvasZoom = 0.75;
    // Only the horizontal pan is set; the missing vertical half loads as 0.
    s.canvasPanX = -12.5;
    load(s);
    EXPECT_EQ(canvas->zoom(), 0.75);
    EXPECT_EQ(canvas->pan(), (CanvasPoint{-12.5, 0}));
}

TEST_F(DocumentBridgeTest, SavingWritesEmptyBindingsAndNoValueWiresKey) {
    Doc::ModularSnapshot s;
    s.nodes = {savedNode("Transpose", "T")};
    load(s);
    const auto saved = DocumentBridge::saveSnapshot(*canvas);
    ASSERT_EQ(saved.nodes.size(), 1u);
    // The bindings must be present but empty, which differs from an absent value: present ones are
    // written as an empty object, while an empty list of value wires leaves its key out of the
    // text altogether.
    ASSERT_TRUE(saved.nodes[0].ccBindings);
    EXPECT_TRUE(saved.nodes[0].ccBindings->empty());
    EXPECT_TRUE(saved.valueConnections.empty());
    const auto text = Doc::encode(Doc::patch(saved));
    ASSERT_TRUE(text);
    // The search includes the encoder's space after the colon, so a change of formatting would
    // fail here as well.
    EXPECT_NE(text->find("\"ccBindings\": {}"), std::string::npos);
    EXPECT_EQ(text->find("valueConnections"), std::string::npos);
    // The loaded snapshot had no zoom, yet saving writes the canvas's actual one.
    EXPECT_EQ(saved.canvasZoom, std::optional<double>(1.0));
}

TEST_F(DocumentBridgeTest, OlderLooperAssignmentsBecomeBindings) {
    using M = MIDILearnTriggerMode;
    struct Case {
        const char* config;
        MIDILearnBindingMap expected;
    };
    // Numbers from 1 to 127 become bindings; 0, -3 and 200 are dropped one by one without harming
    // their neighbours. Buttons range from 0 to 1 and are momentary unless their toggle key is
    // true, while transpose (-24 to 24) and feedback (0 to 100) are continuous. A wrong type
    // anywhere empties the whole result: `playCCToggle` given as 1 also loses the valid `recordCC`
    // of 20. A null counts as a missing key, so `playCC` 9 beside it survives.
    const Case cases[] = {
        {R"({"recordCC":20,"recordCCToggle":true,"swingCC":0,"transposeCC":200,"bars":4})",
         {{"record", {20, "record", 0, 1, M::toggle}}}},
        {R"({"playCC":5,"stopCC":-3,"redoCC":127,"transposeCC":64,"feedbackCC":1})",
         {{"play", {5, "play", 0, 1, M::momentary}},
          {"redo", {127, "redo", 0, 1, M::momentary}},
          {"transpose", {64, "transpose", -24, 24, M::continuous}},
          {"feedback", {1, "feedback", 0, 100, M::continuous}}}},
        {R"({"recordCC":"20"})", {}},
        {R"({"recordCC":20,"playCCToggle":1})", {}},
        {R"({"recordCC":20.5})", {}},
        {R"({"recordCC":null,"playCC":9})", {{"play", {9, "play", 0, 1, M::momentary}}}},
        {R"([1,2])", {}},
        {"not json", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DocumentBridge::importLooperBindings(bytes(c.config)), c.expected) << c.config;
}

// The merge works per parameter. Both sources name "record", so the explicit CC 33 replaces the
// imported 20 together with its toggle mode; only the old configuration names "play", so its 21
// stays.
TEST_F(DocumentBridgeTest, AnExplicitBindingWinsOverAnImportedOne) {
    Doc::ModularSnapshot s;
    auto looper = savedNode("Looper", "Looper");
    looper.configData = bytes(R"({"recordCC":20,"recordCCToggle":true,"playCC":21})");
    looper.ccBindings = CCBindingMap{{"record", {33, "record", 0, 1, MIDILearnTriggerMode::momentary}}};
    s.nodes = {looper};
    load(s);
    const auto bindings = *midiLearnBindingsForNode(looper.id);
    EXPECT_EQ(bindings.at("record"), (MIDILearnBinding{33, "record", 0, 1, MIDILearnTriggerMode::momentary}));
    EXPECT_EQ(bindings.at("play").ccNumber, 21);
    // Loading fills the CC store too, and with the same winner.
    EXPECT_EQ(CCBinding::store().at(looper.id).at("record").ccNumber, 33);
}

TEST_F(DocumentBridgeTest, LoadingDropsTheReplacedNodesBindingsAndKeepsOtherStudios) {
    const UUID elsewhere = UUID::random();
    // This id belongs to no node on the canvas, so it stands for a node of another studio whose
    // binding the loads must not touch.
    setMIDILearnBinding({7, "rate", 0, 1, MIDILearnTriggerMode::continuous}, elsewhere);
    Doc::ModularSnapshot first;
    auto bound = savedNode("Transpose", "T");
    bound.ccBindings = CCBindingMap{{"semitones", {74, "semitones", -12, 12, MIDILearnTriggerMode::continuous}}};
    first.nodes = {bound};
    load(first);
    ASSERT_EQ(midiLearnBindingsForNode(bound.id)->size(), 1u);

    // Created after the first load, so only posts from the second one are recorded.
    BindingNotes notes;
    Doc::ModularSnapshot second;
    second.nodes = {savedNode("Arp", "Arp")};
    load(second);
    EXPECT_TRUE(midiLearnBindingsForNode(bound.id)->empty());
    EXPECT_EQ(midiLearnBindingsForNode(elsewhere)->size(), 1u);
    const auto cc = CCBinding::store();
    EXPECT_TRUE(cc.contains(elsewhere));
    EXPECT_FALSE(cc.contains(bound.id));
    // Dropping the old bindings and storing the new ones must reach observers as a single post
    // without a node id, not as one post per node.
    EXPECT_EQ(notes.nodes, (std::vector<std::optional<UUID>>{std::nullopt}));  // one whole replacement
}

TEST_F(DocumentBridgeTest, DeactivatingReleasesEveryNodeAndLeavesTheCCStoreAlone) {
    Doc::ModularSnapshot s;
    auto bound = savedNode("Transpose", "T");
    bound.ccBindings = CCBindingMap{{"semitones", {74, "semitones", -12, 12, MIDILearnTriggerMode::continuous}}};
    auto hid = savedNode("HID", "Pad");
    s.nodes = {bound, savedNode("Arp", "Arp"), hid};
    load(s);
    // The fake backend keeps real devices out of the test. Placing the monitor in the bridge's
    // slot makes the deactivation release the node from this one and not from the shared monitor.
    auto monitor = HIDMonitor::create(runtime::RunLoop::main(), std::make_shared<hid::FakeHIDBackend>());
    DocumentBridge::hidMonitor() = monitor;
    auto box = std::make_shared<HIDProcessorConfigBox>(HIDProcessorConfig{});
    // The node is registered by hand so that there is a binding to release; the assertion below
    // makes sure the later check is not true from the start.
    monitor->registerNode(hid.id, box, std::weak_ptr<EngineCommandSink>(engine));
    ASSERT_TRUE(monitor->hasBinding(hid.id));

    // Attaching the fixture's canvas and engine directly, without `activateModular`, keeps the
    // engine idle and the loaded nodes as they are.
    auto modular = Modular::make(UUID::random(), "S");
    modular->attach(canvas, std::make_shared<StudioEngine>(engine));
    // This is a copy taken while the bindings are still in place, so the comparison after
    // deactivation shows that the CC store kept them although the learned bindings were cleared.
    const auto ccBefore = CCBinding::store();
    BindingNotes notes;
    DocumentBridge::deactivateModular(*modular);
    // The slot is process-wide, so it is reset for the tests that follow.
    DocumentBridge::hidMonitor() = nullptr;

    // Unlike loading, deactivation posts once per node, in node order, even for the Arp and HID
    // nodes that have no bindings.
    EXPECT_EQ(notes.nodes, (std::vector<std::optional<UUID>>{s.nodes[0].id, s.nodes[1].id, s.nodes[2].id}));
    EXPECT_TRUE(midiLearnBindingsForNode(bound.id)->empty());
    EXPECT_EQ(CCBinding::store(), ccBefore);
    EXPECT_FALSE(monitor->hasBinding(hid.id));
    EXPECT_FALSE(modular->canvasState());
    EXPECT_FALSE(modular->engineThread());
    EXPECT_FALSE(canvas->engine());
}

TEST_F(DocumentBridgeTest, ARoundTripKeepsWhatTheCanvasHolds) {
    Doc::ModularSnapshot s;
    s.id = UUID::random();
    s.name = "Round";
    auto transpose = savedNode("Transpose", "Up a tone", 12.5, -40, 210, 97.5);
    {
        // The processor is needed only to export a valid configuration with 2 semitones.
        TransposeProcessor p;
        p.modifyConfiguration([](TransposeProcessorConfig& c) { c.semitones = 2; });
        transpose.configData = p.exportConfig();
    }
    transpose.isEnabled = false;
    transpose.ccBindings = CCBindingMap{{"semitones", {74, "semitones", -12, 12, MIDILearnTriggerMode::toggle}}};
    auto constant = savedNode("Constant", "Level", 300, 10, 190, 89);
    // No processor exists for this kind, so loading skips the node; the wire from it to the output
    // is there to show that wires are kept regardless.
    auto future = savedNode("TimeMachine", "From the future");
    auto out = savedNode("MidiOut", "Synth", 500, 10, 204, 72);
    s.nodes = {transpose, future, constant, out};
    s.connections = {{UUID::random(), transpose.id, out.id}, {UUID::random(), future.id, out.id}};
    s.valueConnections = {{UUID::random(), constant.id, transpose.id, "semitones"}};
    s.canvasPanX = 40;
    s.canvasPanY = -8;
    s.canvasZoom = 1.5;

    const auto commands = load(s);
    // Four nodes were saved but only three are posted. `as` gives a null pointer for other
    // commands, which counts as false here.
    EXPECT_EQ(
        std::count_if(commands.begin(), commands.end(), [](const auto& c) { return c.template as<C::AddNode>(); }), 3);
    EXPECT_EQ(canvas->nodeOrder(), (std::vector<UUID>{transpose.id, constant.id, out.id}));
    EXPECT_TRUE(canvas->connections().contains(s.connections[1].id));  // a wire naming the skipped node stays

    auto saved = DocumentBridge::saveSnapshot(*canvas);
    EXPECT_EQ(saved.id, s.id);
    EXPECT_EQ(saved.name, "Round");
    EXPECT_EQ(saved.canvasPanX, s.canvasPanX);
    EXPECT_EQ(saved.canvasZoom, s.canvasZoom);
    ASSERT_EQ(saved.nodes.size(), 3u);
    // This node went in with a configuration and a binding, so it can be compared whole.
    EXPECT_EQ(saved.nodes[0], transpose);
    // The other two were stored without configuration or bindings, which saving may fill in, so
    // only the fields that must come back unchanged are compared.
    auto expectSame = [](const Doc::NodeSnapshot& a, const Doc::NodeSnapshot& b) {
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.toolType, b.toolType);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.isEnabled, b.isEnabled);
        EXPECT_EQ(a.positionX, b.positionX);
        EXPECT_EQ(a.positionY, b.positionY);
        EXPECT_EQ(a.sizeWidth, b.sizeWidth);
        EXPECT_EQ(a.sizeHeight, b.sizeHeight);
    };
    expectSame(saved.nodes[1], constant);
    expectSame(saved.nodes[2], out);
    // Wires are compared by sorted id because their order on the canvas is not part of what a
    // round trip promises here.
    auto sortedIDs = [](const auto& wires) {
        std::vector<UUID> ids;
        for (const auto& w : wires) ids.push_back(w.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    EXPECT_EQ(sortedIDs(saved.connections), sortedIDs(s.connections));
    EXPECT_EQ(saved.valueConnections, s.valueConnections);

    // Loading the saved form again changes nothing.
    load(saved);
    // The first save may have filled in defaults, so the stable result to compare with is `saved`,
    // not the original snapshot.
    auto again = DocumentBridge::saveSnapshot(*canvas);
    EXPECT_EQ(again.nodes, saved.nodes);

    // The studio keeps the unknown node aside and writes it back.
    auto modular = restoredModular(s);
    // The canvas attached here never held the unknown node, so it can only come from what the
    // studio kept when it was restored from `s`.
    modular->attach(canvas, std::make_shared<StudioEngine>(engine));
    const auto written = modularSnapshot(*modular);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->nodes.size(), 4u);
    // The kept node is written after the three canvas nodes, at index 3, although it stood at
    // index 1 in the original.
    EXPECT_EQ(written->nodes[3], future);
    modular->detach();
}

// Besides the view, only the studio's id and name may be carried over; nodes, both kinds of wire
// and the chain order stay empty.
TEST_F(DocumentBridgeTest, TheEmptySnapshotCarriesTheStudiosViewOnly) {
    auto modular = Modular::make(UUID::random(), "Empty");
    modular->setCanvasPan({3, 4});
    modular->setCanvasZoom(0.5);
    const auto s = DocumentBridge::emptySnapshot(*modular);
    EXPECT_EQ(s.id, modular->id());
    EXPECT_EQ(s.name, "Empty");
    EXPECT_TRUE(s.nodes.empty() && s.connections.empty() && s.valueConnections.empty());
    EXPECT_EQ(s.canvasPanX, 3);
    EXPECT_EQ(s.canvasPanY, 4);
    EXPECT_EQ(s.canvasZoom, 0.5);
    EXPECT_TRUE(s.chainOrder.empty());
}

}  // namespace
}  // namespace qv
