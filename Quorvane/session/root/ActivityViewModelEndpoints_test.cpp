// Activity-tab endpoint selection, saved tab settings, endpoint tracking and
// the virtual-port upkeep of the root model.
#include <gtest/gtest.h>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/ToolType.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/processors/messages/MidiInProcessor.h"
#include "Quorvane/processors/messages/MidiOutProcessor.h"
#include "Quorvane/session/ModularEngine.h"
#include "Quorvane/session/StudioEngine.h"
#include "Quorvane/session/root/ActivityViewModel.h"
#include "Quorvane/session/root/testing/RootSessionFixture.h"
#include "Quorvane/systemmap/SystemMapState.h"

namespace qv {
namespace {

using midi::EndpointKind;

class RootEndpoints : public testing::RootSessionFixture {};

TEST_F(RootEndpoints, ANewActivityTabWatchesEverythingButTheOwnOutputsAndFollowsPlugging) {
    plug(EndpointKind::source, "One", 1);
    const auto two = plug(EndpointKind::source, "Two", 2);
    makeSetUp();
    const auto own = ports->createOutput("Own Out");
    // Lets the device manager see the new output, so that its absence from allSourceIDs() is a
    // matter of filtering and not of timing.
    manager->rescan();
    const auto ownID = own->uniqueID();
    EXPECT_TRUE(model->virtualOutputUniqueIDs().count(ownID));
    EXPECT_FALSE(model->allSourceIDs().count(ownID));

    const auto automatic = model->createActivityTab(true);
    EXPECT_EQ(automatic->activityState()->selectedSources(), (std::set<std::int32_t>{1, 2}));
    EXPECT_TRUE(automatic->activityState()->autoSelectNewEndpoints());
    const auto manual = model->createActivityTab(true);
    // Two toggles restore the same selection, but touching it by hand turns automatic selection
    // off for this tab.
    model->toggleSourceSelection(1);
    model->toggleSourceSelection(1);
    EXPECT_EQ(manual->activityState()->selectedSources(), (std::set<std::int32_t>{1, 2}));
    EXPECT_FALSE(manual->activityState()->autoSelectNewEndpoints());
    EXPECT_TRUE(model->isSourceSelected(2));

    unplug(two);
    // An unplugged source leaves the selection whether or not automatic selection is on.
    for (const auto& tab : {automatic, manual})
        EXPECT_EQ(tab->activityState()->selectedSources(), (std::set<std::int32_t>{1}));
    plug(EndpointKind::source, "Two", 2);
    // The returning source has the same ID as before, yet only the automatic tab takes it back;
    // the manual one waits for the user.
    EXPECT_EQ(automatic->activityState()->selectedSources(), (std::set<std::int32_t>{1, 2}));
    EXPECT_EQ(manual->activityState()->selectedSources(), (std::set<std::int32_t>{1}));
    // A new destination is picked up where automatic selection is on.
    plug(EndpointKind::destination, "Synth", 40);
    EXPECT_TRUE(automatic->activityState()->selectedListenerDestinations().count(40));
    EXPECT_FALSE(manual->activityState()->selectedListenerDestinations().count(40));
    // The device list is sorted by name, holds sources and destinations together, and includes the
    // application's own output.
    EXPECT_EQ(analytics.environment().at("midi_devices"), (std::vector<std::string>{"One", "Own Out", "Synth", "Two"}));
    EXPECT_TRUE(analytics.environment().at("daws_running").empty());

    // With a studio tab selected nothing toggles and every query answers false.
    model->selectTab(model->tabs()[0]);
    model->toggleSourceSelection(1);
    // Toggling source 1 would have emptied this set, so the unchanged value shows that the call
    // reached no activity tab.
    EXPECT_EQ(manual->activityState()->selectedSources(), (std::set<std::int32_t>{1}));
    EXPECT_FALSE(model->isSourceSelected(1));
    EXPECT_FALSE(model->isListenerAvailable());
}

TEST_F(RootEndpoints, RowsOfAnEndpointThatWentAwayStayUntilClearedOrDeselected) {
    const auto keys = plug(EndpointKind::source, "Keys", 1);
    plug(EndpointKind::source, "Pads", 2);
    const auto synth = plug(EndpointKind::destination, "Synth", 3);
    makeSetUp();
    const auto tab = model->createActivityTab(true);
    const auto state = tab->activityState();
    // Asks for a refresh and runs one display tick, then returns the endpoint names left in the
    // history. A row that is filtered out is therefore gone from the record itself and not just
    // hidden.
    const auto refreshed = [&] {
        state->setNeedsDisplayRefresh(true);
        model->displayTick();
        std::vector<std::string> names;
        for (const auto& m : state->history().messages()) names.emplace_back(*m->originatingEndpointName());
        return names;
    };
    state->history().append({note("Keys", 0x90, 60, 100), note("Pads", 0x90, 61, 100),
                             note("Synth \u2192", 0x90, 62, 100), note("Keys", 0x80, 60, 0)});
    using Names = std::vector<std::string>;
    const Names all{"Keys", "Pads", "Synth \u2192", "Keys"};
    // The starting point: with all three endpoints present nothing is filtered out, so later
    // losses come from the steps below.
    ASSERT_EQ(refreshed(), all);

    // The sender quits and its destination goes: nothing the tab recorded leaves.
    unplug(keys);
    unplug(synth);
    EXPECT_EQ(refreshed(), all);
    // It starts again: the old instance's rows and the new one's are kept.
    plug(EndpointKind::source, "Keys", 1);
    state->history().append({note("Keys", 0x90, 64, 100)});
    // The four old rows and the new one, in the order they were added.
    EXPECT_EQ(refreshed(), (Names{"Keys", "Pads", "Synth \u2192", "Keys", "Keys"}));
    // Deselecting is the user's choice: that endpoint's rows go, old ones too.
    model->toggleSourceSelection(1);
    // All three "Keys" rows go, those from before the unplugging included. The row of the absent
    // destination stays, as nobody deselected it.
    EXPECT_EQ(refreshed(), (Names{"Pads", "Synth \u2192"}));
    // Clearing forgets the gone destination: later rows of that name are not kept.
    state->clearMessages();
    state->history().append({note("Synth \u2192", 0x90, 62, 100), note("Pads", 0x90, 61, 100)});
    // "Pads" is still a selected source. "Synth" is neither present nor remembered any more, so
    // its new row is dropped.
    EXPECT_EQ(refreshed(), (Names{"Pads"}));
}

TEST_F(RootEndpoints, TheSelectedTabsDashboardAndListenerFollowItsSelection) {
    plug(EndpointKind::source, "Keys", 1);
    plug(EndpointKind::destination, "Synth", 2);
    makeSetUp();
    model->selectTab(model->tabs()[1]);
    EXPECT_TRUE(model->isListenerAvailable());  // the fixture's relay stand-in is up
    // A destination present when the tab was made starts out selected, so a single toggle switches
    // it off.
    model->toggleListenerDestinationSelection(2);
    EXPECT_FALSE(model->isListenerDestinationSelected(2));
    model->syncEndpointDashboard();
    const auto input = ports->createInput("Pads");
    // This input appeared after the tab did and was not selected by itself, so one toggle switches
    // it on.
    model->toggleVirtualInputSelection("Pads");
    EXPECT_TRUE(model->isVirtualInputSelected("Pads"));
    // The toggle leaves the cached names empty, so they have to be worked out again from the new
    // selection.
    EXPECT_EQ(model->selectedActivityState()->cachedAllowedNames(), std::nullopt);
}

TEST_F(RootEndpoints, SavedTabSettingsRoundTripAndUnknownViewModesAreIgnored) {
    auto state = ActivityTabState::create(1000);
    // Out of order and with a negative value, since unique IDs are signed; the saved list must
    // come out as -3, 5, 9.
    state->setSelectedSources({5, -3, 9});
    state->setSelectedListenerDestinations({7});
    state->filter().setFilterMask(MessageTypeMask(0x1234));
    state->filter().setChannelMask(0x00F0);
    state->filter().setMPEZoneFilter(MPEZoneFilter(1));
    state->setViewMode(ActivityViewMode::dashboard);
    state->setShowTable(false);
    state->setIsPaused(true);
    const auto saved = ActivityViewModel::makeActivityState(*state);
    EXPECT_EQ(saved.selectedSourceIDs, (std::vector<std::int32_t>{-3, 5, 9}));  // sorted
    // The list is present but empty, which says "none selected" and differs from a list that is
    // absent.
    ASSERT_TRUE(saved.selectedVirtualInputNames);
    EXPECT_TRUE(saved.selectedVirtualInputNames->empty());

    auto copy = ActivityTabState::create(1000);
    // A leftover selection that applying the saved empty list has to clear.
    copy->setSelectedVirtualInputNames({"Old"});
    ActivityViewModel::applyActivityState(saved, *copy);
    // Saving the copy again and comparing covers the sources, destinations, filter and switches in
    // one step.
    EXPECT_EQ(ActivityViewModel::makeActivityState(*copy), saved);
    EXPECT_TRUE(copy->selectedVirtualInputNames().empty());

    // "Table" is not a saved mode: the tab keeps its own, and absent switches stay.
    ModularDocument doc;
    doc.activityState = saved;
    // The unknown mode is put in by editing the encoded text, because the enum has no value for
    // it.
    auto text = ModularDocument::encode(doc).value();
    const auto at = text.find("\"dashboard\"");
    ASSERT_NE(at, std::string::npos);
    // The 11 characters replaced are the nine letters of dashboard and its two quotes.
    text.replace(at, 11, "\"Table\"");
    const auto read = ModularDocument::decode(text);
    // An unknown view mode must not make the whole document unreadable.
    ASSERT_TRUE(read) << read.error().message;
    auto other = ActivityTabState::create(1000);
    other->setViewMode(ActivityViewMode::dashboard);
    auto partial = *read->activityState;
    // An absent switch must leave the tab's own value alone, so the tab is paused beforehand to
    // make a reset visible.
    partial.isPaused.reset();
    other->setIsPaused(true);
    ActivityViewModel::applyActivityState(partial, *other);
    EXPECT_EQ(other->viewMode(), ActivityViewMode::dashboard);
    EXPECT_TRUE(other->isPaused());
    // The empty list is written out as [] and not left out, or reading it back could not tell it
    // from an absent one.
    EXPECT_NE(ModularDocument::encode(doc).value().find("\"selectedVirtualInputNames\": []"), std::string::npos);
}

TEST_F(RootEndpoints, ShowRadarStripIsOnUntilWrittenOff) {
    // Nothing has been stored under the key yet, so this reads the default.
    make(services());
    EXPECT_TRUE(model->showRadarStrip());
    ASSERT_TRUE(defaults->setBoolean("showRadarStrip", false));
    EXPECT_FALSE(model->showRadarStrip());
    ASSERT_TRUE(defaults->setBoolean("showRadarStrip", true));
    EXPECT_TRUE(model->showRadarStrip());
}

// --- virtual ports --------------------------------------------------------------------------

class RootVirtualPorts : public testing::RootSessionFixture {
protected:
    // An activated studio on an engine that never starts, so the test reads its queue.
    std::shared_ptr<Modular> idleStudio(const std::string& name) {
        // Builds by hand what activating a studio would set up: a canvas that knows the studio's
        // ID, and an engine shared by the canvas and the studio. Commands then pile up in the
        // queue until a test drains it.
        auto studio = model->modularEngine().addModular(name);
        auto canvas = CanvasState::create();
        canvas->setModularID(studio->id());
        auto engine = testing::idleEngine();
        canvas->attach(engine);
        studio->attach(canvas, std::make_shared<StudioEngine>(engine));
        // Keeps the engine alive for the length of the test.
        engines.push_back(engine);
        return studio;
    }
    // A MIDI In or Out node with this configuration, its commands taken.
    template <typename Processor, typename Config>
    static UUID endpointNode(Modular& studio, ToolType type, const Config& config) {
        const auto canvas = DocumentBridge::canvasOf(studio);
        const UUID id = canvas->addNode(type, {0, 0});
        // The tool type and the Processor argument must belong together, since the result of the
        // cast is used without a check. Setting the configuration here goes to the processor
        // directly, not through the engine.
        std::dynamic_pointer_cast<Processor>(canvas->node(id)->processor())->modifyConfiguration([&](Config& c) {
            c = config;
        });
        (void)DocumentBridge::engineOf(studio)->drainCommandQueueForTesting();
        // The queue has just been emptied, so a test sees only what is posted after its nodes are
        // in place.
        return id;
    }
    static UUID midiOut(Modular& studio, const MidiOutProcessorConfig& config) {
        return endpointNode<MidiOutProcessor>(studio, ToolType::midiOut, config);
    }
    static UUID midiIn(Modular& studio, const MidiInProcessorConfig& config) {
        return endpointNode<MidiInProcessor>(studio, ToolType::midiIn, config);
    }
    // Reads the node's own processor, which is the canvas side of a change; commands() shows the
    // engine side.
    static MidiOutProcessorConfig configOf(Modular& studio, const UUID& id) {
        return std::dynamic_pointer_cast<MidiOutProcessor>(DocumentBridge::canvasOf(studio)->node(id)->processor())
            ->configuration();
    }
    // Draining empties the queue, so a second call returns only what was posted in between.
    static std::vector<EngineCommand> commands(Modular& studio) {
        return DocumentBridge::engineOf(studio)->drainCommandQueueForTesting();
    }
    std::vector<std::shared_ptr<EngineThread>> engines;
};

TEST_F(RootVirtualPorts, RenamingAnOutputRenamesEveryMidiOutOnItAndNothingElse) {
    makeSetUp();
    const auto output = ports->createOutput("Old");
    const auto id = output->uniqueID();
    const auto a = idleStudio("A");
    const auto b = idleStudio("B");
    MidiOutProcessorConfig onIt;
    onIt.endpointUniqueID = 55;
    onIt.endpointName = "Old";
    // These switches have nothing to do with the port; they are set so that a rewrite which lost
    // other fields would fail the comparison.
    onIt.noteOffVelocity = true;
    onIt.passThrough = true;
    onIt.selectedVirtualOutputID = id;
    const auto n1 = midiOut(*a, onIt);
    const auto n2 = midiOut(*b, onIt);
    // Same name but no virtual output ID: this node must not follow the rename.
    MidiOutProcessorConfig byNameOnly;
    byNameOnly.endpointName = "Old";
    const auto n3 = midiOut(*b, byNameOnly);

    // Renamed through the port manager and not the model, so the test also covers the handler that
    // links the two.
    ports->renameOutput(output, "N");
    auto expected = onIt;
    expected.endpointName = "N";
    EXPECT_EQ(configOf(*a, n1), expected);
    EXPECT_EQ(configOf(*b, n2), expected);
    EXPECT_EQ(configOf(*b, n3), byNameOnly);
    for (const auto& [studio, node] : {std::pair{a, n1}, std::pair{b, n2}}) {
        const auto posted = commands(*studio);
        // Studio B has two MIDI Out nodes but gets one command, because the second does not use
        // this output.
        ASSERT_EQ(posted.size(), 1u);
        const auto* apply = posted[0].as<EngineCommand::ApplyToolConfigData>();
        ASSERT_TRUE(apply);
        EXPECT_EQ(apply->nodeID, node);
        // A new port name is applied without asking the engine for a rebuild.
        EXPECT_FALSE(apply->needsRebuild);
    }
    // No dirty mark: the next save carries the change.
    EXPECT_FALSE(model->isDirty());

    plug(EndpointKind::source, "Keys", 3);
    manager->rescan();
    const auto tab = model->createActivityTab(true);
    // Holds a real source beside the output, to show that removal takes out just the one ID.
    tab->activityState()->setSelectedSources({3, id});
    model->removeVirtualOutput(id);
    MidiOutProcessorConfig cleared = onIt;
    cleared.endpointUniqueID = 0;
    cleared.endpointName = "";
    cleared.selectedVirtualOutputID.reset();
    // The port fields are cleared while the unrelated switches keep their values.
    EXPECT_EQ(configOf(*a, n1), cleared);
    EXPECT_EQ(configOf(*b, n2), cleared);
    EXPECT_EQ(tab->activityState()->selectedSources(), (std::set<std::int32_t>{3}));
    // The rename's command was drained above, so this one comes from the removal.
    EXPECT_EQ(commands(*a).size(), 1u);
}

TEST_F(RootVirtualPorts, TheEngineHooksReadStrictNumbersAndUnregisterEverywhereWithoutOne) {
    makeSetUp();
    const auto in1 = ports->createInput("One");
    const auto in2 = ports->createInput("Two");
    const auto key = std::to_string(in1->uniqueID());
    const UUID node = UUID::random();
    auto& hooks = DocumentBridge::sharedEngineContext();
    ASSERT_TRUE(hooks.registerVirtualInput);
    const auto noop = [](const std::uint8_t*, std::int64_t, clock::HostTime, bool) {};
    // Spaces on either side, a sign without digits and 2147483648, one more than a signed 32-bit
    // integer can hold, are refused and not trimmed or cut down.
    for (const std::string& bad : {" " + key, std::string(), std::string("-"), std::string("2147483648"), key + " "})
        EXPECT_FALSE(hooks.registerVirtualInput(node, bad, noop)) << '"' << bad << '"';
    EXPECT_TRUE(in1->chainCallbacks()->empty());
    // A leading plus sign is accepted as part of the number.
    EXPECT_TRUE(hooks.registerVirtualInput(node, "+" + key, noop));
    EXPECT_EQ(in1->chainCallbacks()->size(), 1u);
    // The same node is now on two inputs, so the next call can show that a readable number clears
    // just the input it names.
    ActivityViewModel::registerVirtualInputChain(*ports, node, std::to_string(in2->uniqueID()), noop);
    ActivityViewModel::unregisterVirtualInputChain(*ports, node, key);
    EXPECT_TRUE(in1->chainCallbacks()->empty());
    EXPECT_EQ(in2->chainCallbacks()->size(), 1u);
    // Put back so that both inputs hold a callback when the call without a number has to clear
    // them all.
    in1->addChainCallback(node, noop);
    ActivityViewModel::unregisterVirtualInputChain(*ports, node, std::nullopt);
    EXPECT_TRUE(in1->chainCallbacks()->empty());
    EXPECT_TRUE(in2->chainCallbacks()->empty());
}

TEST_F(RootVirtualPorts, RemovingOrRenamingAnInputKeepsTheTabsSelectionsInStep) {
    makeSetUp();
    const auto input = ports->createInput("Pads");
    const auto other = ports->createInput("Other");
    // Both inputs already exist, so a new tab starts with both of them selected.
    const auto picked = model->createActivityTab(false);
    const auto unpicked = model->createActivityTab(false);
    unpicked->activityState()->setSelectedVirtualInputNames({"Other"});
    // Cleared so that a flag set again below can only come from the rename.
    picked->activityState()->setNeedsDisplayRefresh(false);
    unpicked->activityState()->setNeedsDisplayRefresh(false);
    model->renameVirtualInput(input->uniqueID(), "Drums");
    EXPECT_EQ(picked->activityState()->selectedVirtualInputNames(), (ActivityTabState::NameSet{"Drums", "Other"}));
    // A tab that had not selected the input must not gain it under its new name.
    EXPECT_EQ(unpicked->activityState()->selectedVirtualInputNames(), (ActivityTabState::NameSet{"Other"}));
    // Tabs without the input in their selection are refreshed too, not just those that had it.
    EXPECT_TRUE(unpicked->activityState()->needsDisplayRefresh());
    model->removeVirtualInput(other->uniqueID());
    EXPECT_EQ(picked->activityState()->selectedVirtualInputNames(), (ActivityTabState::NameSet{"Drums"}));
    EXPECT_TRUE(unpicked->activityState()->selectedVirtualInputNames().empty());
    EXPECT_EQ(ports->inputs().size(), 1u);
}

// The loop watch learns the studios' half of a loop from the model: which
// studio reads one endpoint and writes another; a loop confirmed through one
// switches that MIDI Out off, as its switch would, and says so.
TEST_F(RootVirtualPorts, ALoopThroughAStudioIsKnownToTheWatchAndStoppedAtTheStudiosMidiOut) {
    makeSetUp();
    const auto input = ports->createInput("Loop In");
    const auto output = ports->createOutput("Loop Out");
    const auto studio = idleStudio("Rig");
    MidiInProcessorConfig in;
    in.selectedVirtualInputID = input->uniqueID();
    midiIn(*studio, in);
    MidiOutProcessorConfig out;
    out.selectedVirtualOutputID = output->uniqueID();
    const auto outNode = midiOut(*studio, out);
    // This MIDI Out goes somewhere else by name, so it must not be listed as carrying the loop.
    MidiOutProcessorConfig elsewhere;
    elsewhere.endpointName = "Synth";
    midiOut(*studio, elsewhere);
    using Carriers = std::vector<std::pair<std::shared_ptr<Modular>, UUID>>;
    // The first argument is the endpoint the studio reads and the second the one it writes. The
    // reverse direction gives nothing, as the next line shows.
    EXPECT_EQ(model->studioOutsCarrying("Loop In", "Loop Out"), (Carriers{{studio, outNode}}));
    EXPECT_TRUE(model->studioOutsCarrying("Loop Out", "Loop In").empty());
    EXPECT_TRUE(model->studioOutsCarrying("Keys", "Synth").empty());

    model->createActivityTab(true);
    // Run before the map is asked for, so that it reflects the studio and its nodes as they are
    // now.
    model->refreshTabRuntimes();
    const auto map = model->systemMapState();
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->carriesTraffic("Loop In", "Loop Out"));
    // The loop is confirmed from the output back to the input, the way outside the studio. The
    // studio carries the other half, from "Loop In" to "Loop Out", and its MIDI Out is the place
    // to break it.
    map->confirmLoop("Loop Out", "Loop In", 1);
    EXPECT_FALSE(DocumentBridge::canvasOf(*studio)->node(outNode)->isEnabled());
    const auto posted = commands(*studio);
    // Searches the queue instead of comparing it whole, since the order and number of other
    // commands do not matter here.
    EXPECT_TRUE(std::any_of(posted.begin(), posted.end(), [&](const EngineCommand& c) {
        const auto* set = c.as<EngineCommand::SetNodeEnabled>();
        return set && set->nodeID == outNode && !set->enabled;
    }));
    // The key joins both endpoint names in the confirmed direction, and the text names the studio,
    // so the user can find the switch that was turned off.
    EXPECT_EQ(map->stoppedLoops().at("Loop Out\u2192Loop In"), std::vector<std::string>{"MIDI Out of \u201cRig\u201d"});
    EXPECT_FALSE(map->carriesTraffic("Loop In", "Loop Out"));  // switched off, it carries nothing
}

}  // namespace
}  // namespace qv
