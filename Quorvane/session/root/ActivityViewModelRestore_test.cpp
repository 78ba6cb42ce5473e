// Restoring sessions from documents and re-binding restored MIDI nodes to the
// endpoints of this machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/engine/testing/RunOnEngine.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/midi/VirtualPortManager.h"
#include "Quorvane/monitor/ActivityTabState.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/StudioEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "platform/midi/PacketList.h"

namespace qv {
namespace {

using Doc = ModularDocument;
using Kind = Doc::TabSpec::Kind;
using midi::EndpointKind;

// Each call draws a new ID, so a test keeps the snapshot and names the studio through its id.
Doc::ModularSnapshot studioNamed(const std::string& name) {
    Doc::ModularSnapshot s;
    s.id = UUID::random();
    s.name = name;
    return s;
}

// Every node gets the same place and size; a test that depends on them overrides them. An empty
// configJSON leaves configData unset, which is not the same as storing zero bytes.
Doc::NodeSnapshot nodeOf(const std::string& toolType, const std::string& configJSON = {}) {
    Doc::NodeSnapshot n;
    n.id = UUID::random();
    n.toolType = toolType;
    n.name = toolType;
    n.positionX = 400;
    n.positionY = 100;
    n.sizeWidth = 160;
    n.sizeHeight = 80;
    if (!configJSON.empty()) n.configData = std::vector<std::uint8_t>(configJSON.begin(), configJSON.end());
    return n;
}

// Carries no activity state or sidebar values, so the restore has to fall back on the document's
// state or its defaults unless a test adds them.
Doc::TabSpec activityEntry(const std::string& title) {
    Doc::TabSpec t;
    t.kind = Kind::activity;
    t.title = title;
    return t;
}

// The default title shows that a studio tab is not named by its entry: the tests expect the name
// of the studio.
Doc::TabSpec studioEntry(const UUID& id, const std::string& title = "ignored") {
    Doc::TabSpec t;
    t.kind = Kind::modular;
    t.modularID = id;
    t.title = title;
    return t;
}

// Holds what the restore tests share: writing a document, loading it, carrying out the queued
// commands and recording what reaches a destination. Endpoints that a test wants bound on loading
// are plugged before the document is loaded.
class RootRestore : public testing::RootSessionFixture {
protected:
    // A document of one studio: MIDI In "Keys" (7001) -> MIDI Out "Synth A" (7002).
    std::string liveStudioDocument(const std::string& file) {
        auto studio = studioNamed("Live");
        auto in = nodeOf("MidiIn", R"({"endpointUniqueID": 7001, "endpointName": "Keys"})");
        auto out = nodeOf("MidiOut", R"({"endpointUniqueID": 7002, "endpointName": "Synth A",
            "noteOffVelocity": false, "passThrough": false})");
        // The connection uses the IDs of the two snapshots, so both must exist before it is built.
        studio.nodes = {in, out};
        studio.connections = {{UUID::random(), in.id, out.id}};
        Doc d;
        d.modulars = {studio};
        d.tabs = std::vector<Doc::TabSpec>{studioEntry(studio.id)};
        const auto path = dir + "/" + file;
        // An ASSERT macro cannot be used in a function that returns a value, so a failure is
        // recorded here and the test goes on.
        EXPECT_TRUE(Doc::write(d, path));
        return path;
    }
    // Loads the document; its one studio's running engine.
    std::shared_ptr<EngineThread> loadStudio(const std::string& path) {
        // The model is made here, so a test that calls this does not call makeSetUp itself.
        makeSetUp();
        EXPECT_TRUE(model->loadDocument(path));
        auto engine = DocumentBridge::engineOf(*model->modularEngine().modulars().at(0));
        // The result can still be null after a failed expectation, which is why the callers assert
        // on it before they use it.
        EXPECT_TRUE(engine && engine->isRunning());
        return engine;
    }
    // What the session posted to the engine, carried out.
    static void runPosted(EngineThread& engine) {
        // Drains and executes within one job on the engine, so bindings still waiting in the queue
        // are in force before the test plays a note.
        testing::runOnEngine(engine, [&] {
            for (const auto& command : engine.drainCommandQueueForTesting()) engine.execute(command);
        });
    }
    // The messages the studio sends to one destination, as they come.
    struct SentTo {
        // Guards the list, which the send observer fills while the test waits or reads.
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::vector<std::uint8_t>> sent;
        template <typename Predicate>
        bool waitFor(Predicate p) {
            // The condition is checked before the wait begins, so a message that came earlier is
            // not missed. It runs with the lock held and must not lock the mutex itself.
            std::unique_lock lock(mutex);
            // Returns the last value of the condition: false means that ten seconds passed without
            // the expected messages.
            return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return p(sent); });
        }
    };
    // The observer keeps a reference to the record, so the test must remove the observer before
    // the record goes out of scope.
    midi::MidiServer::ObserverId observeSends(midi::EndpointRef destination, SentTo& into) {
        return server->addSendObserver([&into, destination](midi::EndpointRef to, const midi::PacketListView& list) {
            if (to != destination) return;
            std::lock_guard lock(into.mutex);
            // Each packet becomes one entry in order of arrival, so an exact comparison also finds
            // extra or repeated messages.
            for (const auto packet : list) into.sent.emplace_back(packet.data.begin(), packet.data.end());
            into.arrived.notify_all();
        });
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& t : model->tabs()) out.push_back(t->title());
        return out;
    }
};

TEST_F(RootRestore, DocumentsGiveTheirTabsAndSelection) {
    const auto own = ports->createOutput("Quorvane Out");
    const auto keys = plug(EndpointKind::source, "Keys", 5001);
    (void)keys;
    makeSetUp();
    const auto a = studioNamed("A");
    const auto b = studioNamed("B");
    Doc::ActivityState activityMode;
    // The mode decides whether a document without tab entries gets an activity tab; the mask makes
    // it possible to see later where this state went.
    activityMode.appMode = "activity";
    activityMode.filterChannelMask = 0x0003;
    Doc::ActivityState modularMode;
    modularMode.appMode = "modular";

    struct Case {
        const char* name;
        Doc doc;
        std::vector<std::string> titles;
        std::string selected;  // empty: nothing selected
    };
    std::vector<Case> cases;
    {
        Doc d;
        d.modulars = {a, b};
        // A list that is present but empty must behave like no list at all: the activity tab comes
        // first, then the studios in document order.
        d.tabs = std::vector<Doc::TabSpec>{};
        d.activityState = activityMode;
        cases.push_back({"empty tab list, activity mode", d, {"Activity", "A", "B"}, "Activity"});
    }
    {
        Doc d;
        // With no studios and no activity mode there is nothing to build a tab from, so the
        // session ends up with no tab and no selection.
        d.activityState = modularMode;
        cases.push_back({"older document, modular mode, no studios", d, {}, ""});
    }
    {
        Doc d;
        d.modulars = {a};
        // In modular mode the document's activity state makes no tab, and the studio's tab is
        // selected.
        d.activityState = modularMode;
        cases.push_back({"older document, modular mode", d, {"A"}, "A"});
    }
    {
        Doc d;
        d.modulars = {a, b};
        Doc::TabSpec daw;
        // This kind is neither activity nor modular, so its entry is passed over.
        daw.kind = Kind::daw;
        // Entries 0, 3 and 4 give no tab: the exact title "Welcome", the daw kind and an ID no
        // studio has. Entries 1, 2 and 5 become the tabs "welcome", "B" and "A".
        d.tabs =
            std::vector<Doc::TabSpec>{activityEntry("Welcome"),    activityEntry("welcome"), studioEntry(b.id), daw,
                                      studioEntry(UUID::random()), studioEntry(a.id, "A")};
        // Entry 1 is the first tab built. Read as an index into the built tabs, it would select
        // "B" instead.
        d.selectedTabIndex = 1;
        cases.push_back({"Welcome dropped, unknown studio and kind skipped", d, {"welcome", "B", "A"}, "welcome"});
        // Entry 0 was dropped, so no tab matches and the first one built is taken.
        d.selectedTabIndex = 0;
        cases.push_back({"a skipped entry selected gives the first tab", d, {"welcome", "B", "A"}, "welcome"});
        // Entry 5 is the third and last tab built, which only works if the index counts the
        // skipped entries.
        d.selectedTabIndex = 5;
        cases.push_back({"a studio entry selected", d, {"welcome", "B", "A"}, "A"});
    }
    // The cases run one after another on one model, so each restore also has to clear away the
    // session of the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        model->restoreDocument(c.doc);
        EXPECT_EQ(titles(), c.titles);
        const auto selected = model->selectedTab();
        EXPECT_EQ(selected ? selected->title() : std::string(), c.selected);
        // An activity tab has no studio, so the current studio must be null while one is selected.
        EXPECT_EQ(model->currentModular(), selected ? selected->modular() : nullptr);
        EXPECT_EQ(model->modularEngine().modulars().size(), c.doc.modulars.size());
        for (const auto& tab : model->tabs()) {
            // No entry here carries a width, so the tabs show the default.
            EXPECT_EQ(tab->sidebarWidth(), 200.0);
            EXPECT_FALSE(tab->isDirty());
        }
        for (const auto& m : model->modularEngine().modulars()) EXPECT_TRUE(m->engineThread());
    }
    // The document's activity state went to the one tab made for it.
    model->restoreDocument(cases[0].doc);
    // The mask 0x0003 comes from the first case, whose activity tab stands in front of the
    // studios.
    EXPECT_EQ(model->tabs()[0]->activityState()->filter().channelMask(), 0x0003);
    (void)own;
}

TEST_F(RootRestore, ActivityEntriesTakeTheirOwnStateThenTheDocumentsOnceThenEverything) {
    const auto own = ports->createOutput("Quorvane Out");
    plug(EndpointKind::source, "Keys", 5001);
    makeSetUp();
    Doc d;
    Doc::ActivityState shared;
    shared.filterChannelMask = 0x0005;
    // The test's own virtual output is chosen explicitly here, in contrast to the last tab, where
    // the selection is made automatically.
    shared.selectedSourceIDs = {5001, own->uniqueID()};
    d.activityState = shared;
    auto first = activityEntry("First");
    auto second = activityEntry("Second");
    auto third = activityEntry("Third");
    Doc::ActivityState ownState;
    ownState.filterChannelMask = 0x0009;
    // With its own state this entry must not use up the document's state.
    third.activityState = ownState;
    third.sidebarCollapsed = true;
    third.sidebarWidth = 321;
    // The entry with its own state comes first on purpose. The document's mask 0x0005 must then go
    // to "First", the first entry without state, and "Second" is left with the full selection.
    d.tabs = std::vector<Doc::TabSpec>{third, first, second};
    model->restoreDocument(d);
    ASSERT_EQ(model->tabs().size(), 3u);
    const auto& s0 = *model->tabs()[0]->activityState();
    const auto& s1 = *model->tabs()[1]->activityState();
    const auto& s2 = *model->tabs()[2]->activityState();
    EXPECT_EQ(s0.filter().channelMask(), 0x0009);
    EXPECT_TRUE(model->tabs()[0]->sidebarCollapsed());
    EXPECT_EQ(model->tabs()[0]->sidebarWidth(), 321.0);
    EXPECT_EQ(s1.filter().channelMask(), 0x0005);
    // A watched own virtual output stays watched; it is only never picked by itself.
    EXPECT_EQ(s1.selectedSources(), (std::set<std::int32_t>{5001, own->uniqueID()}));
    // No saved filter is applied to this tab, so all sixteen channel bits remain set.
    EXPECT_EQ(s2.filter().channelMask(), 0xFFFF);
    EXPECT_TRUE(s2.autoSelectNewEndpoints());
    EXPECT_TRUE(s2.selectedSources().contains(5001));
    // The output is missing although it exists, because the restore hands its ID to
    // selectAllEndpoints along with the lists.
    EXPECT_FALSE(s2.selectedSources().contains(own->uniqueID()));
}

TEST_F(RootRestore, TheOldStudiosGoTheRestoredOnesRunWithoutUndoAndNodesClearTheSidebar) {
    makeSetUp();
    const auto oldStudio = model->tabs()[0]->modular();
    // Gives the old session something to undo. Without this step, finding no undo after the
    // restore would prove nothing.
    model->addNode(ToolType::transpose, oldStudio, false, 0, 0);
    ASSERT_TRUE(model->canUndo());
    // Held separately because the studio lets go of its engine in the restore, and the test still
    // has to see that it stopped.
    const auto oldEngine = DocumentBridge::engineOf(*oldStudio);

    auto a = studioNamed("A");
    // The second tool type is unknown to this build, so its node cannot be placed on the canvas.
    a.nodes = {nodeOf("Transpose"), nodeOf("FutureTool")};
    // The position is the middle of the node: 60 less half the width of 160 gives -20.
    a.nodes[0].positionX = 60;  // left edge -20
    a.chainOrder = {a.nodes[0].id, a.nodes[1].id};
    auto b = studioNamed("B");
    b.nodes = {nodeOf("Transpose")};
    Doc d;
    d.modulars = {a, b};
    // The first and last entries name the same studio, which must be restored once and shown by
    // both tabs.
    d.tabs = std::vector<Doc::TabSpec>{studioEntry(a.id), studioEntry(b.id), studioEntry(a.id)};
    model->restoreDocument(d);

    EXPECT_FALSE(oldStudio->engineThread());
    EXPECT_FALSE(oldEngine->isRunning());
    ASSERT_EQ(model->tabs().size(), 3u);  // two entries naming one studio give two tabs
    EXPECT_EQ(model->tabs()[0]->modular(), model->tabs()[2]->modular());
    const auto restoredA = model->tabs()[0]->modular();
    EXPECT_EQ(restoredA->id(), a.id);
    // Only the Transpose node is on the canvas; the unknown one is looked for in the saved
    // document below.
    EXPECT_EQ(DocumentBridge::canvasOf(*restoredA)->nodeOrder().size(), 1u);
    // Without zoom, a pan of 246 puts the left edge at -20 + 246 = 226, to the right of the
    // sidebar, which is 200 wide. The studio must hold the same pan as its canvas.
    EXPECT_EQ(DocumentBridge::canvasOf(*restoredA)->pan().x, 246.0);
    EXPECT_EQ(restoredA->canvasPan().x, 246.0);
    // What canUndo reports depends on the selected tab, so every tab is selected in turn.
    for (const auto& tab : model->tabs()) {
        model->selectTab(tab);
        EXPECT_FALSE(model->canUndo());
    }
    // The node of an unknown kind is kept aside and saved again.
    model->markDirty();
    const auto saved = Doc::read(stateFile()).value();
    ASSERT_EQ(saved.modulars.size(), 2u);
    // Both nodes are written although one was never placed, so saving in this build does not lose
    // it.
    EXPECT_EQ(saved.modulars[0].nodes.size(), 2u);
    // The chain order still names the unknown node, in its old place.
    EXPECT_EQ(saved.modulars[0].chainOrder, a.chainOrder);
}

// --- re-binding ----------------------------------------------------------------------

class RootRebind : public RootRestore {
protected:
    // A studio on an engine that never starts, so the posted commands stay queued.
    std::shared_ptr<Modular> idleStudio(const std::vector<Doc::NodeSnapshot>& nodes, bool withEngine = true) {
        // Built by hand instead of through restoreDocument, so no rebinding has happened before
        // the test asks for it.
        auto saved = studioNamed("Idle");
        saved.nodes = nodes;
        auto studio = Modular::make(saved.id, saved.name);
        engine = testing::idleEngine();
        auto canvas = CanvasState::create();
        canvas->setModularID(studio->id());
        canvas->attach(engine);
        // Loading may queue commands of its own. The queue is emptied right after, so that
        // commands() shows what the rebinding posted.
        DocumentBridge::loadSnapshot(saved, *canvas, *engine);
        (void)engine->drainCommandQueueForTesting();
        // The snapshot is loaded through the engine in either case, so the canvas can be detached
        // only after loading.
        if (!withEngine) canvas->detach();
        studio->attach(canvas, std::make_shared<StudioEngine>(withEngine ? engine : nullptr));
        return studio;
    }
    // Reading empties the queue: a second call gives only what was posted in between.
    std::vector<EngineCommand::Payload> commands() {
        std::vector<EngineCommand::Payload> out;
        for (auto& c : engine->drainCommandQueueForTesting()) out.push_back(c.payload);
        return out;
    }
    // The node must exist and have a processor of the given type; otherwise the cast gives null
    // and the test crashes.
    template <typename Processor>
    auto configOf(const Modular& studio, const UUID& id) {
        return std::dynamic_pointer_cast<Processor>(DocumentBridge::canvasOf(studio)->node(id)->processor())
            ->configuration();
    }
    // Replaced by each idleStudio call, so commands() reads the queue of the studio made last.
    std::shared_ptr<EngineThread> engine;
};

TEST_F(RootRebind, AStaleIDIsRepairedByNameAndPostedAfterTheNewConfiguration) {
    // Neither source has the stored ID 111, so the name has to decide, and it fits both. The one
    // plugged first is expected.
    plug(EndpointKind::source, "Keys", 222);
    plug(EndpointKind::source, "Keys", 333);
    makeSetUp();
    const auto in = nodeOf("MidiIn", R"({"endpointUniqueID": 111, "endpointName": "Keys"})");
    const auto studio = idleStudio({in});
    model->rebindMidiEndpoints(*studio);
    const auto sent = commands();
    // Stops the test here if the count is wrong, since the lines below read both entries.
    ASSERT_EQ(sent.size(), 2u);
    const auto* apply = std::get_if<EngineCommand::ApplyToolConfigData>(&sent[0]);
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->nodeID, in.id);
    // The repair changes just the ID, and the command must not ask for a rebuild.
    EXPECT_FALSE(apply->needsRebuild);
    const std::string json(apply->configData.begin(), apply->configData.end());
    // Looks for the digits in the encoded text, so the check does not depend on the order or
    // spacing of the fields.
    EXPECT_NE(json.find("222"), std::string::npos) << json;
    EXPECT_EQ(sent[1], EngineCommand::Payload(EngineCommand::ConfigureMidiEndpoint{in.id, 222}));
    // The first source of the name wins, and the studio keeps the repair.
    EXPECT_EQ(configOf<MidiInProcessor>(*studio, in.id).endpointUniqueID, 222);
    DocumentBridge::canvasOf(*studio)->detach();
}

TEST_F(RootRebind, VirtualPortsKnownIDsZeroAndUnknownNamesEachGetTheirCommand) {
    plug(EndpointKind::destination, "Synth A", 700);
    makeSetUp();
    // The virtual ports are made after the set-up and are still found, because rebinding reads the
    // port lists when it is called.
    const auto output = ports->createOutput("Quorvane Out");
    const auto input = ports->createInput("Quorvane In");
    // Both choices are valid here: destination 700 is plugged and the virtual output exists. The
    // virtual output must win, and no endpoint command may follow.
    const auto viaOutput = nodeOf("MidiOut", R"({"endpointUniqueID": 700, "endpointName": "Synth A",
        "noteOffVelocity": false, "passThrough": false, "selectedVirtualOutputID": )" +
                                                 std::to_string(output->uniqueID()) + "}");
    // The chosen virtual input does not exist and the endpoint ID is zero, so the node falls
    // through both steps and nothing is posted.
    const auto goneInput = nodeOf("MidiIn", R"({"endpointUniqueID": 0, "endpointName": "",
        "selectedVirtualInputID": 999})");
    const auto viaInput = nodeOf("MidiIn", R"({"endpointUniqueID": 0, "endpointName": "", "selectedVirtualInputID": )" +
                                               std::to_string(input->uniqueID()) + "}");
    // The ID is present under another name. The name must not be looked at, so 700 is posted
    // without a new configuration.
    const auto known = nodeOf("MidiOut", R"({"endpointUniqueID": 700, "endpointName": "Other name",
        "noteOffVelocity": false, "passThrough": false})");
    // Neither the ID nor the name is plugged, so 800 is posted as it was stored.
    const auto unknown = nodeOf("MidiOut", R"({"endpointUniqueID": 800, "endpointName": "Nowhere",
        "noteOffVelocity": true, "passThrough": false})");
    const auto transpose = nodeOf("Transpose");
    // Each node is alone in its studio, so every command in the queue belongs to it. The Transpose
    // row shows that a node without an endpoint gets none.
    for (const auto& [node, expected] : std::vector<std::pair<Doc::NodeSnapshot, std::vector<EngineCommand::Payload>>>{
             {viaOutput, {EngineCommand::ConfigureVirtualPort{viaOutput.id, std::to_string(output->uniqueID())}}},
             {viaInput, {EngineCommand::ConfigureVirtualPort{viaInput.id, std::to_string(input->uniqueID())}}},
             {goneInput, {}},
             {known, {EngineCommand::ConfigureMidiEndpoint{known.id, 700}}},
             {unknown, {EngineCommand::ConfigureMidiEndpoint{unknown.id, 800}}},
             {transpose, {}},
         }) {
        SCOPED_TRACE(node.configData ? std::string(node.configData->begin(), node.configData->end()) : node.toolType);
        const auto studio = idleStudio({node});
        model->rebindMidiEndpoints(*studio);
        // Compares the whole list, so an extra command fails the test as well as a missing one.
        EXPECT_EQ(commands(), expected);
        DocumentBridge::canvasOf(*studio)->detach();
    }
}

TEST_F(RootRebind, WithoutAnEngineTheConfigurationIsStillRepaired) {
    plug(EndpointKind::destination, "Synth A", 222);
    makeSetUp();
    const auto out = nodeOf("MidiOut", R"({"endpointUniqueID": 111, "endpointName": "Synth A",
        "noteOffVelocity": true, "passThrough": true})");
    // The studio has no engine, but the nodes are loaded and can still be repaired.
    const auto studio = idleStudio({out}, false);
    model->rebindMidiEndpoints(*studio);
    EXPECT_TRUE(commands().empty());
    const auto config = configOf<MidiOutProcessor>(*studio, out.id);
    EXPECT_EQ(config.endpointUniqueID, 222);
    // The two flags were stored as true and must come through the encoding and import unchanged.
    EXPECT_TRUE(config.noteOffVelocity);
    EXPECT_TRUE(config.passThrough);
}

// --- end to end ------------------------------------------------------------------------

TEST_F(RootRestore, ADocumentFromAnotherMachinePlaysFromKeysToTheSynthThroughItsTranspose) {
    // Saved elsewhere: the right names under IDs this machine never gave.
    auto studio = studioNamed("Elsewhere");
    // The saved IDs 111 and 112 are plugged nowhere in this test, so both nodes can be bound only
    // by name.
    auto in = nodeOf("MidiIn", R"({"endpointUniqueID": 111, "endpointName": "Keys"})");
    // Two semitones up turn the note 0x3C into 0x3E, which shows at the synth that the message
    // went through this node and not past it.
    auto transpose = nodeOf("Transpose", R"({"semitones": 2, "fromChannelOnly": false, "fromChannel": 1})");
    auto out = nodeOf("MidiOut", R"({"endpointUniqueID": 112, "endpointName": "Synth A",
        "noteOffVelocity": false, "passThrough": false})");
    studio.nodes = {in, transpose, out};
    studio.connections = {{UUID::random(), in.id, transpose.id}, {UUID::random(), transpose.id, out.id}};
    Doc d;
    d.modulars = {studio};
    d.tabs = std::vector<Doc::TabSpec>{studioEntry(studio.id)};
    const auto path = dir + "/elsewhere.quorvane";
    ASSERT_TRUE(Doc::write(d, path));

    const auto keys = plug(EndpointKind::source, "Keys", 7001);
    const auto synth = plug(EndpointKind::destination, "Synth A", 7002);
    SentTo atSynth;
    // Registered before loading, so anything sent during the restore would be recorded too and
    // would break the exact comparison below.
    const auto observer = observeSends(synth, atSynth);
    makeSetUp();
    ASSERT_TRUE(model->loadDocument(path));
    const auto restored = model->modularEngine().modulars().at(0);
    const auto engine = DocumentBridge::engineOf(*restored);
    ASSERT_TRUE(engine && engine->isRunning());
    // Once the engine has carried out what the restore posted, the keys play.
    testing::runOnEngine(*engine, [&] {
        for (const auto& command : engine->drainCommandQueueForTesting()) engine->execute(command);
    });
    midi::PacketListBuilder list(64);
    // A note-on on the first channel, with note 60 and velocity 100.
    list.add(clock::hostTimeNow(), std::vector<std::uint8_t>{0x90, 0x3C, 0x64});
    ASSERT_TRUE(server->injectFromSource(keys, list.view()).ok());
    (void)atSynth.waitFor([](const auto& sent) { return !sent.empty(); });
    {
        std::lock_guard lock(atSynth.mutex);
        // One message is expected: 60 + 2 = 62, or 0x3E, with status and velocity unchanged. If
        // the wait ran out, the empty list fails here.
        EXPECT_EQ(atSynth.sent, (std::vector<std::vector<std::uint8_t>>{{0x90, 0x3E, 0x64}}));
    }
    // The observer refers to atSynth, so it is removed while that still exists.
    server->removeSendObserver(observer);
    // The next save writes the IDs of this machine.
    model->markDirty();
    const auto saved = Doc::read(stateFile()).value();
    // The first node is the MIDI In, whose saved ID must have changed from 111 to 7001.
    const std::string config(saved.modulars[0].nodes[0].configData->begin(),
                             saved.modulars[0].nodes[0].configData->end());
    EXPECT_NE(config.find("7001"), std::string::npos) << config;
}

TEST_F(RootRestore, AProgramStartedAgainUnderItsNamesIsBoundAgainAndPlaysWhileTheSessionRuns) {
    const auto path = liveStudioDocument("live.quorvane");
    auto keys = plug(EndpointKind::source, "Keys", 7001);
    auto synth = plug(EndpointKind::destination, "Synth A", 7002);
    std::mutex mutex;
    std::condition_variable arrived;
    // Records the destination and not the bytes, because the synth comes back as a new port and
    // the test asks which port was reached.
    std::vector<midi::EndpointRef> reached;
    // Takes sends to every destination, so a note that still goes to another port shows up in the
    // comparison.
    const auto observer = server->addSendObserver([&](midi::EndpointRef to, const midi::PacketListView&) {
        std::lock_guard lock(mutex);
        reached.push_back(to);
        arrived.notify_all();
    });
    const auto engine = loadStudio(path);
    ASSERT_TRUE(engine);
    // Refers to keys and synth by reference, so after they are replaced below it plays from the
    // new source and expects the new destination.
    const auto playsThrough = [&] {
        runPosted(*engine);
        midi::PacketListBuilder list(64);
        list.add(clock::hostTimeNow(), std::vector<std::uint8_t>{0x90, 0x3C, 0x64});
        std::unique_lock lock(mutex);
        // Sends from an earlier round are dropped so they cannot satisfy this wait. The lock is
        // released before injecting, because the observer takes the same mutex.
        reached.clear();
        lock.unlock();
        if (!server->injectFromSource(keys, list.view()).ok()) return false;
        lock.lock();
        // Succeeds if one send arrived and it went to the current synth. An old port, or a second
        // destination, makes the lists differ.
        return arrived.wait_for(lock, std::chrono::seconds(10), [&] { return !reached.empty(); }) &&
               reached == std::vector<midi::EndpointRef>{synth};
    };
    // Proves that the path works before anything is unplugged, so a later failure points to the
    // rebinding.
    ASSERT_TRUE(playsThrough());
    // Both ends quit and start again: the same names and unique IDs on new
    // ports, seen either one change at a time or both in one scan.
    for (const bool oneScan : {false, true}) {
        SCOPED_TRACE(oneScan ? "in one scan" : "gone, then back");
        (void)server->removeDeviceEndpoint(keys);
        (void)server->removeDeviceEndpoint(synth);
        // With this scan the endpoints are seen to go and then to come back. Without it the next
        // scan finds the same names and IDs as before, and only the ports behind them differ.
        if (!oneScan) manager->rescan();
        midi::MidiServer::DeviceEndpoint info;
        info.name = "Keys";
        info.uniqueID = 7001;
        keys = server->addDeviceEndpoint(EndpointKind::source, info).value();
        info.name = "Synth A";
        info.uniqueID = 7002;
        synth = server->addDeviceEndpoint(EndpointKind::destination, info).value();
        manager->rescan();
        // The commands posted in answer to the scan are carried out inside playsThrough before the
        // note is played.
        EXPECT_TRUE(playsThrough());
    }
    server->removeSendObserver(observer);
}

// A keyboard that crashes with a key down: its studio's MIDI In loses its
// source, and the note it left sounding ends at once, as when the MIDI In is
// bound to another source.
TEST_F(RootRestore, ASourceThatGoesWithAKeyHeldHasItsNoteEndedAtOnce) {
    const auto path = liveStudioDocument("held.quorvane");
    const auto keys = plug(EndpointKind::source, "Keys", 7001);
    const auto synth = plug(EndpointKind::destination, "Synth A", 7002);
    SentTo atSynth;
    const auto observer = observeSends(synth, atSynth);
    const auto engine = loadStudio(path);
    ASSERT_TRUE(engine);
    // A note can be ended in two ways: a note-off, or a note-on with velocity 0. So 80 3C 40 and
    // 90 3C 00 both count on whatever channel, while the 90 3C 64 played below does not.
    const auto ended = [](const auto& sent) {
        return std::any_of(sent.begin(), sent.end(), [](const auto& m) {
            return m.size() == 3 && m[1] == 0x3C && ((m[0] & 0xF0) == 0x80 || ((m[0] & 0xF0) == 0x90 && m[2] == 0));
        });
    };
    runPosted(*engine);
    midi::PacketListBuilder list(64);
    list.add(clock::hostTimeNow(), std::vector<std::uint8_t>{0x90, 0x3C, 0x64});
    ASSERT_TRUE(server->injectFromSource(keys, list.view()).ok());
    // Waits until the note has reached the synth. If the source went earlier, there might be no
    // sounding note to end.
    ASSERT_TRUE(atSynth.waitFor([](const auto& sent) { return !sent.empty(); }));
    (void)server->removeDeviceEndpoint(keys);
    // The scan is what makes the session notice that the source is gone; the commands it leads to
    // are then carried out by runPosted.
    manager->rescan();
    runPosted(*engine);
    // The condition searches the whole record, so the note-on already in it does no harm and other
    // messages may come before the ending.
    EXPECT_TRUE(atSynth.waitFor(ended)) << "no note-off at the synth";
    server->removeSendObserver(observer);
}

}  // namespace
}  // namespace qv
