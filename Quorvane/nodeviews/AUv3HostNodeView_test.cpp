/*
 * Tests the audio-unit host view and its layout rules without a running engine or real plugins.
 * Each fixture owns a virtual queue, a node with its processor, and a sink that records posted
 * commands. A test binds the view with configure, calls an action as a control would, then checks
 * the shown texts and the decoded posts. The sink applies nothing, so a test that needs the
 * engine's effect copies the last post into the processor itself. Scripted load completions stay
 * held until a test fires them, and their result is checked after the queue has run.
 */
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineCommandSink.h"
#include "Quorvane/processors/messages/AUv3HostProcessor.h"
#include "Quorvane/processors/notes/ChordDetectorProcessor.h"

#include "Quorvane/nodeviews/AUv3HostNodeView.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPalette>

#include "Quorvane/canvas/CanvasEditReports.h"
#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "platform/ui/Theme.h"
#include "platform/ui/core/VirtualScheduler.h"
#include "platform/ui/testing/UiTest.h"

namespace qv {
namespace {

using audio::AudioUnitComponent;

// Records what the view posts, as an engine whose thread never runs.
struct RecordingSink final : EngineCommandSink {
    // Kept in posting order, so back() is the latest post and the decoded list can be matched to
    // the actions one by one.
    std::vector<EngineCommand> commands;
    int wakes = 0;
    void push(EngineCommand command) override { commands.push_back(std::move(command)); }
    void wake() override { ++wakes; }

    // Decodes the configuration commands and skips other kinds. A fresh processor imports each
    // one, so a result shows just what that post carried and nothing left over from an earlier
    // one.
    std::vector<AUv3HostProcessorConfig> configs() const {
        std::vector<AUv3HostProcessorConfig> out;
        for (const auto& c : commands) {
            const auto* apply = std::get_if<EngineCommand::ApplyToolConfigData>(&c.payload);
            if (!apply) continue;
            // Runs on every decoded post, so any test that calls configs() also checks that the
            // view never asked for a rebuild.
            EXPECT_FALSE(apply->needsRebuild);
            AUv3HostProcessor decoder;
            decoder.importConfig(apply->configData);
            out.push_back(decoder.configuration());
        }
        return out;
    }
};

// Answers the editor request at once with false, which takes a successful load down the path of a
// unit without its own view.
struct ScriptedInstance final : audio::AudioUnitInstance {
    void requestEditor(std::function<void(bool)> completion) override { completion(false); }
};

// Lists the units it is given and holds load completions until the test fires them.
struct ScriptedCatalog final : audio::AudioUnitCatalog {
    std::vector<AudioUnitComponent> units;
    // Entries stay in the list after they are fired, so an index is the number of the request
    // counted from the start of the test: the first load is 0, the second 1, whatever has
    // completed since.
    std::vector<std::pair<audio::AudioComponentDescription, InstantiateCompletion>> pending;
    int queries = 0;

    std::vector<AudioUnitComponent> componentsMatching(const audio::AudioComponentDescription& q) const override {
        ++const_cast<ScriptedCatalog*>(this)->queries;
        std::vector<AudioUnitComponent> out;
        // Matches on the type alone, so the caller has to make one query per type to get a kind
        // that covers two types.
        for (const auto& u : units)
            if (u.description.componentType == q.componentType) out.push_back(u);
        return out;
    }
    void instantiate(const audio::AudioComponentDescription& d, bool outOfProcess,
                     InstantiateCompletion completion) override {
        // Every load made through this catalogue must ask to run out of process.
        EXPECT_TRUE(outOfProcess);
        pending.emplace_back(d, std::move(completion));
    }
    // at() throws when no such load was requested, so a wrong index fails the test rather than
    // reading past the end.
    void succeed(std::size_t i) { pending.at(i).second(std::make_shared<ScriptedInstance>(), std::nullopt); }
    void fail(std::size_t i, std::string message) { pending.at(i).second(nullptr, std::move(message)); }
};

// The array parameter takes exactly four characters and the terminator, so a code of another
// length does not compile. Manufacturer 7 and zero flags are the same for all units; type and
// subtype tell them apart.
AudioUnitComponent unit(const char (&type)[5], std::uint32_t subType, std::string name, std::string maker) {
    return {{audio::fourCharCode(type), subType, 7, 0, 0}, std::move(name), std::move(maker)};
}

// The queue and the processor are base members, so they are built before a derived fixture's view
// and destroyed after it.
struct AUv3HostViewTest : ::testing::Test {
    ui::VirtualScheduler queue;
    std::shared_ptr<AUv3HostProcessor> processor = std::make_shared<AUv3HostProcessor>();
    std::shared_ptr<CanvasNode> node = CanvasNode::make(UUID::random(), ToolType::auv3Host, "AUv3 Host", {0, 0},
                                                        {320, 240}, true, true, false, {}, processor);
    std::shared_ptr<RecordingSink> engine = std::make_shared<RecordingSink>();

    // What the engine does with the last posted configuration.
    void applyLastPosted() {
        // Needs at least one posted command, since back() on an empty vector is undefined. The
        // assertion below leaves only this helper when it fails; the calling test goes on.
        const auto* apply = std::get_if<EngineCommand::ApplyToolConfigData>(&engine->commands.back().payload);
        ASSERT_NE(apply, nullptr);
        processor->importConfig(apply->configData);
    }
    // Sets the processor directly, as a loaded document would have it, without a command passing
    // through the sink.
    void store(const AUv3HostProcessorConfig& config) {
        processor->modifyConfiguration([&](AUv3HostProcessorConfig& c) { c = config; });
    }
};

// The null catalogue makes the view take the system's own, which on Linux lists no units and fails
// every load.
struct LinuxCatalogTest : AUv3HostViewTest {
    AUv3HostNodeView view{nullptr, &queue};
};

TEST_F(LinuxCatalogTest, AnUnboundViewShowsItsInitialTextsAndItsActionsDoNothing) {
    EXPECT_EQ(view.statusText(), "Idle");
    EXPECT_EQ(view.titleText(), "Choose an AUv3 plugin");
    EXPECT_EQ(view.emptyStateText(), "No plugin UI loaded");
    EXPECT_TRUE(view.componentTitles().empty());
    EXPECT_EQ(view.kindPopup()->currentText().toStdString(), "Instrument");
    // Nothing is bound yet, so each action has to return without a node or an engine to work with.
    view.loadPressed();
    view.kindChanged();
    view.componentChanged();
    view.unloadPressed();
    view.embedToggled();
    EXPECT_EQ(view.statusText(), "Idle");

    // A node of another class leaves the view unbound.
    auto other = CanvasNode::make(UUID::random(), ToolType::chordDetector, "Chord", {0, 0}, {10, 10}, true, true, false,
                                  {}, std::make_shared<ChordDetectorProcessor>());
    // The engine is valid here; it is the processor's class alone that keeps the view from
    // binding.
    view.configure(*other, engine);
    EXPECT_FALSE(view.isBound());
    EXPECT_EQ(view.statusText(), "Idle");
    for (const char* id : {"auv3-title", "auv3-status", "auv3-kind", "auv3-component", "auv3-load", "auv3-unload",
                           "auv3-embed-ui", "auv3-empty-state"})
        EXPECT_NE(ui::testing::find(&view, id), nullptr) << id;
}

TEST_F(LinuxCatalogTest, NoUnitsListedAndLoadPostsNothingLoaded) {
    view.configure(*node, engine);
    EXPECT_EQ(view.componentTitles(), (std::vector<std::string>{"No compatible AUv3 plugins found"}));
    EXPECT_FALSE(view.componentPopupEnabled());
    EXPECT_EQ(view.titleText(), "No AUv3 plugins available");
    EXPECT_EQ(view.statusText(), "Select a plugin, then load it");

    // Load with no unit to choose still posts once, with the loaded flag off and no selection, and
    // wakes the engine once for that post.
    view.loadPressed();
    const auto posted = engine->configs();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_FALSE(posted[0].isLoaded);
    EXPECT_FALSE(posted[0].selectedComponent);
    EXPECT_EQ(engine->wakes, 1);
    EXPECT_EQ(view.statusText(), "Select a plugin, then load it");
}

// The choices are saved with the document, so the studio's canvas hears of
// each; showing the view is no choice.
TEST_F(LinuxCatalogTest, EveryChoiceMarksTheStudioChangedAndConfiguringDoesNot) {
    const auto canvas = CanvasState::create();
    linkCanvasToEngine(engine.get(), canvas.get(), canvas);
    int edits = 0;
    canvas->setOnEdited([&edits] { ++edits; });

    view.configure(*node, engine);
    // Work that configure may have queued runs before the count is checked, so a late post would
    // be caught too.
    queue.runPending();
    EXPECT_EQ(edits, 0);
    view.loadPressed();
    view.unloadPressed();
    view.kindChanged();
    view.componentChanged();
    view.embedToggled();
    // One post for each of the five actions, even where the action changes nothing, and one edit
    // for each post.
    EXPECT_EQ(engine->configs().size(), 5u);
    EXPECT_EQ(edits, 5);
}

TEST_F(LinuxCatalogTest, AStoredLoadedUnitFailsOnceOverManyConfigures) {
    AUv3HostProcessorConfig stored;
    stored.componentKind = AUv3ComponentKind::audioEffect;
    stored.selectedComponent = AUv3ComponentDescriptor{audio::fourCharCode("aufx"), 3, 4, 0, 0, "Verb", "Acme"};
    stored.isLoaded = true;
    store(stored);
    // Taken before the view sees the node, so the comparison at the end covers everything
    // configure could have written back.
    const auto before = processor->exportConfig();

    for (int i = 0; i < 5; ++i) {
        view.configure(*node, engine);
        // The failure has to arrive within each round. Otherwise the next configure would find the
        // load still under way, and the test would not reach the rule that a failed unit is not
        // retried.
        queue.runPending();
    }
    EXPECT_EQ(view.statusText(), "Load failed");
    EXPECT_EQ(view.emptyStateText(), "Audio units are not available on Linux");
    EXPECT_EQ(view.updateRevision(), 1);  // one load only
    EXPECT_FALSE(view.loadingDescriptor());
    // The saved kind is shown as Audio FX although its list is empty.
    EXPECT_EQ(view.selectedKindIndex(), 2);
    // Nothing is posted and the stored configuration round-trips unchanged.
    EXPECT_TRUE(engine->commands.empty());
    EXPECT_EQ(processor->exportConfig(), before);

    // Load asks again.
    view.loadPressed();
    EXPECT_EQ(view.updateRevision(), 1);  // the pop-up has no unit: nothing to load
    EXPECT_EQ(view.statusText(), "Select a plugin, then load it");
}

TEST_F(LinuxCatalogTest, TheLayoutKeepsItsMinimumWidthAndHeight) {
    // Both minimums apply at this size: the pop-up would be 300 - 308 = -8 wide and is held at
    // 120, and the container would be 150 - 110 = 40 high and is held at 72.
    const auto small = auv3host::layoutFrames(300, 150);
    EXPECT_EQ(small.componentPopup.size.width, 120);
    EXPECT_EQ(small.componentPopup.origin.x, 134);
    EXPECT_EQ(small.container.size.height, 72);
    EXPECT_EQ(small.container.origin.y, 8);
    EXPECT_EQ(small.title.origin.y, 130);  // counted from the bottom

    // Above the minimums the sizes follow the bounds: 600 - 308 = 292 and 400 - 110 = 290, with
    // Load at 600 - 156 = 444 and Unload at 600 - 78 = 522.
    const auto large = auv3host::layoutFrames(600, 400);
    EXPECT_EQ(large.componentPopup.size.width, 292);
    EXPECT_EQ(large.container.size.height, 290);
    EXPECT_EQ(large.load.origin.x, 444);
    EXPECT_EQ(large.unload.origin.x, 522);

    view.resize(300, 150);
    // Qt holds back the resize event of a hidden widget until it is shown, so the geometry is
    // checked only after show().
    view.show();
    // The table puts the pop-up at 150 - 68 = 82 from the bottom; turned over, that is 150 - 82 -
    // 24 = 44 from the top.
    EXPECT_EQ(view.componentPopup()->geometry(), QRect(134, 44, 120, 24));  // y-down in the widget
    EXPECT_EQ(view.pluginContainer()->geometry(), QRect(8, 150 - 8 - 72, 284, 72));
}

TEST_F(LinuxCatalogTest, AnInvalidatedViewIgnoresConfigureAndTearsDown) {
    QWidget parent;
    view.setParent(&parent);
    // Leaving the parent is what invalidates the view. It also keeps the parent, which is
    // destroyed first, from deleting a view that is a member of the fixture.
    view.setParent(nullptr);
    EXPECT_TRUE(view.isInvalidated());
    // No load was started here, so the step to 1 comes from the view being torn down. A completion
    // carrying an older revision would no longer match.
    EXPECT_EQ(view.updateRevision(), 1);
    view.configure(*node, engine);
    EXPECT_FALSE(view.isBound());
    EXPECT_EQ(view.statusText(), "Idle");
}

struct ScriptedCatalogTest : AUv3HostViewTest {
    // Declared before the view because members are built in that order and the view's initializer
    // reads it. The units are listed out of order, with two names that differ only in case, so
    // that the sorting shows.
    std::shared_ptr<ScriptedCatalog> catalog = [] {
        auto c = std::make_shared<ScriptedCatalog>();
        c->units = {unit("aumu", 1, "Zither", "Beta"),  unit("aumu", 2, "alto", "Gamma"),
                    unit("aumu", 3, "Alto", "Alpha"),   unit("aumi", 4, "Arp", "Delta"),
                    unit("aumf", 5, "Music FX", "Eps"), unit("aufx", 6, "delay", "Zeta"),
                    unit("aufx", 7, "Reverb", "Eta")};
        return c;
    }();
    AUv3HostNodeView view{catalog, &queue};
};

TEST_F(ScriptedCatalogTest, UnitsAreSortedByNameThenMakerAndEffectsListBothTypes) {
    view.configure(*node, engine);
    EXPECT_EQ(view.componentTitles(),
              (std::vector<std::string>{"Alto  \u2022  Alpha", "alto  \u2022  Gamma", "Zither  \u2022  Beta"}));
    EXPECT_EQ(view.titleText(), "Alto");
    EXPECT_EQ(view.statusText(), "Ready to load");

    // The effect query returns delay and Reverb, the music-effect query Music FX; the expected
    // order shows that the two results are sorted together and not one after the other.
    view.kindPopup()->setCurrentIndex(2);
    view.kindChanged();
    EXPECT_EQ(view.componentTitles(),
              (std::vector<std::string>{"delay  \u2022  Zeta", "Music FX  \u2022  Eps", "Reverb  \u2022  Eta"}));
}

TEST_F(ScriptedCatalogTest, AKindChangePreselectsTheFirstUnitAndPostsNotLoaded) {
    view.configure(*node, engine);
    view.kindPopup()->setCurrentIndex(1);
    view.kindChanged();
    const auto posted = engine->configs();
    // One post in all: setCurrentIndex sends nothing by itself, so the tests call the action after
    // it.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].componentKind, AUv3ComponentKind::midiEffect);
    ASSERT_TRUE(posted[0].selectedComponent);
    EXPECT_EQ(posted[0].selectedComponent->name, "Arp");
    EXPECT_FALSE(posted[0].isLoaded);
    EXPECT_TRUE(posted[0].showEmbeddedView);
    EXPECT_EQ(view.statusText(), "Ready to load");
    EXPECT_EQ(view.titleText(), "Arp");
}

TEST_F(ScriptedCatalogTest, ASavedUnitThatIsGoneSelectsTheFirstButLoadsTheSavedOne) {
    AUv3HostProcessorConfig stored;
    // Same type and manufacturer as the listed instruments; only subtype 99 is unknown to the
    // catalogue.
    stored.selectedComponent = AUv3ComponentDescriptor{audio::fourCharCode("aumu"), 99, 7, 0, 0, "Gone", "Old"};
    stored.isLoaded = true;
    store(stored);
    view.configure(*node, engine);
    EXPECT_EQ(view.selectedComponentIndex(), 0);
    EXPECT_EQ(view.titleText(), "Alto");
    ASSERT_EQ(catalog->pending.size(), 1u);
    // The pop-up falls back to Alto, but the load uses the saved descriptor, so a unit missing
    // from the list is not silently replaced by another.
    EXPECT_EQ(catalog->pending[0].first.componentSubType, 99u);
    EXPECT_EQ(view.statusText(), "Loading Gone\u2026");
    view.configure(*node, engine);  // already under way
    EXPECT_EQ(catalog->pending.size(), 1u);
}

TEST_F(ScriptedCatalogTest, LoadingChoosingAndAStaleCompletion) {
    view.configure(*node, engine);
    view.loadPressed();
    // Gives the processor the loaded flag, as the engine would, so that the view and the stored
    // configuration agree from here on.
    applyLastPosted();
    ASSERT_EQ(catalog->pending.size(), 1u);
    EXPECT_EQ(view.statusText(), "Loading Alto\u2026");
    view.loadPressed();  // under way: no second instantiation
    EXPECT_EQ(catalog->pending.size(), 1u);

    catalog->succeed(0);
    // The completion only queues its result; the status changes when the queue runs.
    queue.runPending();
    EXPECT_EQ(view.statusText(), "Loaded without custom UI");
    EXPECT_EQ(view.emptyStateText(), "This plugin does not provide an embeddable view");
    ASSERT_TRUE(view.loadedDescriptor());
    EXPECT_EQ(view.loadedDescriptor()->name, "Alto");

    // Choosing a unit unloads, even the loaded one.
    view.componentChanged();
    applyLastPosted();
    EXPECT_FALSE(view.loadedDescriptor());
    EXPECT_FALSE(engine->configs().back().isLoaded);
    EXPECT_EQ(view.statusText(), "Ready to load");
    EXPECT_EQ(view.emptyStateText(), "No plugin UI loaded");

    // Two loads in a row: the first one's completion is stale.
    view.loadPressed();
    view.componentPopup()->setCurrentIndex(2);
    view.componentChanged();
    view.loadPressed();
    ASSERT_EQ(catalog->pending.size(), 3u);
    // Request 1 is the second load of Alto, overtaken by request 2 for Zither. Its failure must
    // neither change the status nor end the newer load.
    catalog->fail(1, "first");
    queue.runPending();
    EXPECT_EQ(view.statusText(), "Loading Zither\u2026");
    catalog->fail(2, "It broke");
    queue.runPending();
    EXPECT_EQ(view.statusText(), "Load failed");
    EXPECT_EQ(view.emptyStateText(), "It broke");
}

TEST_F(ScriptedCatalogTest, EmbedToggleHidesTheContainerAndPostsTheFlag) {
    view.configure(*node, engine);
    EXPECT_TRUE(view.containerVisible());
    view.viewToggle()->setChecked(false);
    view.embedToggled();
    EXPECT_FALSE(view.containerVisible());
    // The empty-state text sits with the container, so hiding one hides the other although no
    // editor was ever loaded.
    EXPECT_FALSE(view.emptyStateVisible());
    EXPECT_FALSE(engine->configs().back().showEmbeddedView);
    view.viewToggle()->setChecked(true);
    view.embedToggled();
    EXPECT_TRUE(view.emptyStateVisible());
}

TEST_F(ScriptedCatalogTest, WithTheEngineGoneNothingIsSentButTheViewChanges) {
    view.configure(*node, engine);
    // The test's own pointer is null from here, so it can check only the view and not what was
    // posted.
    engine.reset();
    view.kindPopup()->setCurrentIndex(1);
    view.kindChanged();
    EXPECT_EQ(view.titleText(), "Arp");
}

TEST_F(ScriptedCatalogTest, Grab) {
    view.resize(520, 220);
    view.configure(*node, engine);
    QPalette palette = view.palette();
    palette.setColor(QPalette::Window, ui::toQColor(ui::Theme::windowBackground()));
    palette.setColor(QPalette::WindowText, ui::toQColor(ui::Theme::label()));
    palette.setColor(QPalette::ButtonText, ui::toQColor(ui::Theme::label()));
    palette.setColor(QPalette::Button, ui::toQColor(ui::Theme::controlBackground()));
    palette.setColor(QPalette::Base, ui::toQColor(ui::Theme::controlBackground()));
    palette.setColor(QPalette::Text, ui::toQColor(ui::Theme::label()));
    view.setPalette(palette);
    // Without this the widget would not paint its window colour, and the labels would be grabbed
    // on an undefined background.
    view.setAutoFillBackground(true);
    EXPECT_FALSE(ui::testing::grabPng(&view, "auv3-host-node-view", QUORVANE_TEST_ARTIFACTS).empty());

    AUv3HostNodeView linux{nullptr, &queue};
    AUv3HostProcessorConfig stored;
    stored.selectedComponent = AUv3ComponentDescriptor{audio::fourCharCode("aumu"), 3, 4, 0, 0, "Synth", "Acme"};
    stored.isLoaded = true;
    // The first view has been grabbed already and is not configured again, so changing the shared
    // processor cannot alter its picture.
    store(stored);
    linux.resize(520, 220);
    linux.setPalette(palette);
    linux.setAutoFillBackground(true);
    linux.configure(*node, engine);
    // Delivers the failed load, so the picture shows the error text and not the loading state.
    queue.runPending();
    EXPECT_FALSE(ui::testing::grabPng(&linux, "auv3-host-node-view-linux", QUORVANE_TEST_ARTIFACTS).empty());
}

}  // namespace
}  // namespace qv
