/*
 * Checks the edit road from both ends: what an edit puts in the engine's queue, and what the
 * processor's configuration and the pending records hold afterwards. Most tests use a fixture
 * whose engine is never started, so a test drains the queue and imports the commands itself,
 * choosing which ones arrive and when. A second fixture runs the engine thread and holds it at a
 * gate, to show the same rules when the engine does the importing. The pending records live in one
 * static map keyed by node id, so each fixture makes a random id to keep its records apart from
 * other tests'.
 */
#include "Quorvane/controls/ConfigEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/messages/CurveTransformerProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"
#include "Quorvane/processors/sequencers/NoteSequencerProcessor.h"
#include "platform/base/testing/Eventually.h"

namespace qv {
namespace {

// An engine whose thread never starts: its queue records what was posted.
class ConfigEditsTest : public ::testing::Test {
protected:
    // Takes the commands out of the queue, so a later call gives only what was posted since. The
    // tests that count commands depend on this.
    std::vector<EngineCommand> drain() { return engine->drainCommandQueueForTesting(); }
    // Imports the posted record into the processor, as the engine would.
    static void apply(ToolProcessor& processor, const EngineCommand& command) {
        const auto* data = command.as<EngineCommand::ApplyToolConfigData>();
        // A failed ASSERT leaves only this helper, not the calling test, which then carries on
        // with the configuration unchanged.
        ASSERT_TRUE(data);
        processor.importConfig(data->configData);
    }

    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    UUID node = UUID::random();
    std::shared_ptr<VelocityProcessor> velocity = std::make_shared<VelocityProcessor>();
    // Members are initialised in declaration order and this one copies the three above, so it must
    // stay below them.
    NodeEditContext<VelocityProcessor> context{velocity, engine, node};
};

// The closure returns nothing, so the edit takes the branch that cannot be called off and goes
// straight on to encoding.
auto setMin(std::int64_t v) {
    return [v](VelocityProcessorConfig& c) { c.minValue = v; };
}
auto setMax(std::int64_t v) {
    return [v](VelocityProcessorConfig& c) { c.maxValue = v; };
}

TEST_F(ConfigEditsTest, WithoutAnEngineNothingIsPostedAndTheConfigurationStays) {
    const NodeEditContext<VelocityProcessor> noEngine{velocity, nullptr, node};
    // The change is made on a copy and encoded, but the null engine ends the edit before a pending
    // record is created. That is why the configuration as last set is still the default one below.
    EXPECT_FALSE(postConfigEdit(noEngine, setMin(10)));
    EXPECT_EQ(velocity->configuration(), VelocityProcessorConfig{});
    EXPECT_EQ(configurationAsLastSet(*velocity, node), VelocityProcessorConfig{});
    // A typed empty pointer is needed because the template deduces the engine type from it; a bare
    // nullptr would not compile.
    postNodeCommand<EngineCommand::ResetNoteSequencer>(std::shared_ptr<EngineThread>(), node);
    EXPECT_TRUE(drain().empty());
}

TEST_F(ConfigEditsTest, QuickEditsOfTwoFieldsBothArrive) {
    ASSERT_TRUE(postConfigEdit(context, setMin(10)));
    // This edit copies the pending record of the first, so its own record holds minimum 10 and
    // maximum 100. Starting from the configuration in force, it would carry the default minimum
    // and undo the first edit once imported.
    ASSERT_TRUE(postConfigEdit(context, setMax(100)));
    EXPECT_EQ(velocity->configuration(), VelocityProcessorConfig{});  // the edit never writes it
    EXPECT_EQ(configurationAsLastSet(*velocity, node).minValue, 10);
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].as<EngineCommand::ApplyToolConfigData>()->nodeID, node);
    EXPECT_FALSE(commands[0].as<EngineCommand::ApplyToolConfigData>()->needsRebuild);
    for (const auto& c : commands) apply(*velocity, c);
    EXPECT_EQ(velocity->configuration().minValue, 10);
    EXPECT_EQ(velocity->configuration().maxValue, 100);
    // This call must come before the check of the map. Importing does not touch the pending
    // records; reading the configuration as last set compares them with the one in force, finds
    // the newest equal and drops the whole entry.
    EXPECT_EQ(configurationAsLastSet(*velocity, node), velocity->configuration());
    EXPECT_FALSE(detail::pendingConfigs().contains(node));  // caught up: the records went
}

TEST_F(ConfigEditsTest, RecordsGoAsTheEngineCatchesUp) {
    ASSERT_TRUE(postConfigEdit(context, setMin(10)));
    ASSERT_TRUE(postConfigEdit(context, setMax(100)));
    auto commands = drain();
    // The configuration in force now equals the first of the two records. The next edit drops that
    // one, keeps the second (10 and 100) and copies it.
    apply(*velocity, commands[0]);
    // One applied, one pending: the next edit builds on the pending one.
    ASSERT_TRUE(postConfigEdit(context, [](VelocityProcessorConfig& c) { c.shiftValue = 3; }));
    commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    // The earlier command that set the maximum is never imported. The 100 expected below can only
    // come from this last record, which carries all three changes.
    apply(*velocity, commands[0]);
    EXPECT_EQ(velocity->configuration().minValue, 10);
    EXPECT_EQ(velocity->configuration().maxValue, 100);
    EXPECT_EQ(velocity->configuration().shiftValue, 3);
}

TEST_F(ConfigEditsTest, AfterADocumentLoadAnEditStartsFromTheLoadedRecord) {
    ASSERT_TRUE(postConfigEdit(context, setMin(10)));
    drain();  // never applied: the load replaced it
    VelocityProcessorConfig loaded;
    loaded.shiftValue = 5;
    loaded.scalePercent = 50;
    // The loaded configuration equals neither the posted record nor the one noted as in force when
    // the edit was made. That is how the next edit recognises a replacement from elsewhere and
    // clears the records.
    velocity->setConfiguration(loaded);
    ASSERT_TRUE(postConfigEdit(context, setMax(90)));
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    apply(*velocity, commands[0]);
    // Only the maximum is added to the loaded record; the minimum of 10 from the overtaken edit
    // must not come back.
    loaded.maxValue = 90;
    EXPECT_EQ(velocity->configuration(), loaded);

    // A new processor for the node starts afresh too.
    ASSERT_TRUE(postConfigEdit(context, setMin(20)));
    auto replacement = std::make_shared<VelocityProcessor>();
    // The pending entry still belongs to the first processor. Asking with another one for the same
    // node erases the entry and answers with the replacement's own configuration.
    EXPECT_EQ(configurationAsLastSet(*replacement, node), VelocityProcessorConfig{});
    ASSERT_TRUE(postConfigEdit(context, setMin(30)));
    forgetPendingConfigEdits(node);  // the node went
    EXPECT_EQ(configurationAsLastSet(*velocity, node), velocity->configuration());
    drain();
}

TEST_F(ConfigEditsTest, NaNAndEncodingFailuresPostNothing) {
    // This closure returns bool, so its false stops the edit before anything is encoded or
    // recorded.
    EXPECT_FALSE(postConfigEdit(context, [](VelocityProcessorConfig& c) {
        auto v = edit::nearestClamped(std::nan(""), 0, 127);
        if (!v) return false;
        c.minValue = *v;
        return true;
    }));
    auto curve = std::make_shared<CurveTransformerProcessor>();
    const NodeEditContext<CurveTransformerProcessor> curveContext{curve, engine, UUID::random()};
    EXPECT_FALSE(postConfigEdit(curveContext, [](CurveTransformerProcessorConfig& c) {
        c.intensity = std::numeric_limits<double>::infinity();  // JSON has no infinity
    }));
    EXPECT_TRUE(drain().empty());
    EXPECT_FALSE(detail::pendingConfigs().contains(node));
}

TEST_F(ConfigEditsTest, ConversionsRoundTruncateAndSaturate) {
    EXPECT_EQ(edit::nearestClamped(63.5, 0, 127), 64);
    // 62.5 tells the rounding rule apart: halves away from zero give 63, while halves to even
    // would give 62.
    EXPECT_EQ(edit::nearestClamped(62.5, 0, 127), 63);
    // Rounding comes first and gives -1, which is then clamped to the lower bound 1.
    EXPECT_EQ(edit::nearestClamped(-0.5, 1, 127), 1);
    EXPECT_EQ(edit::nearestClamped(1e300, 5, 100), 100);
    EXPECT_EQ(edit::truncated<std::int64_t>(64.9), 64);
    EXPECT_EQ(edit::truncated<std::int64_t>(-64.9), -64);
    EXPECT_EQ(edit::truncated<std::uint8_t>(std::numeric_limits<double>::infinity()), 255);
    EXPECT_EQ(edit::truncated<std::uint8_t>(-std::numeric_limits<double>::infinity()), 0);
    // The bound is compared while the value is still a double, because converting an out-of-range
    // double to an integer is undefined behaviour in C++.
    EXPECT_EQ(edit::truncated<std::uint8_t>(300.7), 255);
    EXPECT_EQ(edit::truncated<std::int64_t>(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_FALSE(edit::truncated<std::int64_t>(std::nan("")));
    EXPECT_EQ(edit::clampedUInt8(-3, 0, 15), 0);
    EXPECT_EQ(edit::clampedUInt8(99, 0, 15), 15);
    EXPECT_EQ(edit::indexToUInt8(3), 3);
    EXPECT_EQ(edit::maskBit(0b1010'0001, 0b0000'0100, true), 0b1010'0101);
    EXPECT_EQ(edit::maskBit(0b1010'0101, 0b1000'0000, false), 0b0010'0101);
    EXPECT_FALSE(edit::doubleStored(std::nan("")));
}

TEST_F(ConfigEditsTest, RunToggleNegatesIsArmedAndCommandButtonsPostOnlyTheirCommand) {
    auto sequencer = std::make_shared<NoteSequencerProcessor>();
    const NodeEditContext<NoteSequencerProcessor> seq{sequencer, engine, node};
    // Read rather than assumed, so the test holds whichever way the default is set.
    const bool armed = sequencer->configuration().isArmed;
    ASSERT_TRUE(postRunToggle(seq));
    auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    // The run toggle asks for a rebuild itself; edits posted through a context leave it off by
    // default.
    EXPECT_TRUE(commands[0].as<EngineCommand::ApplyToolConfigData>()->needsRebuild);
    apply(*sequencer, commands[0]);
    EXPECT_EQ(sequencer->configuration().isArmed, !armed);

    postNodeCommand<EngineCommand::ResetNoteSequencer>(engine, node);
    postNodeCommand<EngineCommand::ClearNoteSequencerSequence>(engine, node);
    commands = drain();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], EngineCommand(EngineCommand::ResetNoteSequencer{node}));
    EXPECT_EQ(commands[1], EngineCommand(EngineCommand::ClearNoteSequencerSequence{node}));
    // The clear command is only queued here. Posting a node command does not alter the processor's
    // configuration by itself.
    EXPECT_EQ(sequencer->configuration().isArmed, !armed);
}

// A tool whose records encode but never decode back.
struct OneFieldConfig {
    std::int64_t value = 0;
    // Needed by the edit templates, which compare pending records with the configuration in force.
    bool operator==(const OneFieldConfig&) const = default;
};
class UndecodableProcessor final : public ConfiguredProcessor<OneFieldConfig> {
public:
    UndecodableProcessor() : ConfiguredProcessor(ToolType::constant) {}

protected:
    // Writes the value as decimal text, so 7 becomes the single byte '7'. Encoding has to succeed,
    // or the edit would end before it reached the decoding step.
    Result<ConfigData> encodeConfig(const OneFieldConfig& c) const override {
        const auto text = std::to_string(c.value);
        return ConfigData(text.begin(), text.end());
    }
    // Fails whatever the bytes, which makes a write-back edit skip storing and go on to posting.
    Result<OneFieldConfig> decodeConfig(const ConfigData&) const override {
        return Result<OneFieldConfig>::failure("never decodes");
    }
};

TEST_F(ConfigEditsTest, WriteBackStoresAtOnceAndPostsWhenThereIsAnEngine) {
    ASSERT_TRUE(postWriteBackConfigEdit(context, setMin(20)));
    EXPECT_EQ(velocity->configuration().minValue, 20);  // before any drain
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_FALSE(commands[0].as<EngineCommand::ApplyToolConfigData>()->needsRebuild);

    // Without an engine: stored, nothing posted.
    const NodeEditContext<VelocityProcessor> noEngine{velocity, nullptr, node};
    // False says that no command was posted, not that nothing changed: the new maximum is stored
    // all the same.
    EXPECT_FALSE(postWriteBackConfigEdit(noEngine, setMax(90)));
    EXPECT_EQ(velocity->configuration().maxValue, 90);
    EXPECT_EQ(velocity->configuration().minValue, 20);
    EXPECT_TRUE(drain().empty());

    // A record that does not decode back is not stored but still posted.
    auto odd = std::make_shared<UndecodableProcessor>();
    const NodeEditContext<UndecodableProcessor> oddContext{odd, engine, UUID::random()};
    EXPECT_TRUE(postWriteBackConfigEdit(oddContext, [](OneFieldConfig& c) { c.value = 7; }));
    // Still the initial 0, since the 7 is stored only after a successful decode.
    EXPECT_EQ(odd->configuration().value, 0);
    ASSERT_EQ(drain().size(), 1u);
}

TEST_F(ConfigEditsTest, WriteBackAfterPostOnlyEditsKeepsTheirChanges) {
    ASSERT_TRUE(postConfigEdit(context, setMin(10)));
    // The write-back copies the pending record with minimum 10, so what it stores holds 10 and 100
    // although the first command is still in the queue.
    ASSERT_TRUE(postWriteBackConfigEdit(context, setMax(100)));
    EXPECT_EQ(velocity->configuration().minValue, 10);
    EXPECT_EQ(velocity->configuration().maxValue, 100);
    // The stored record already contains the pending change, so the write-back drops the node's
    // entry at once.
    EXPECT_FALSE(detail::pendingConfigs().contains(node));
    EXPECT_EQ(drain().size(), 2u);
}

TEST_F(ConfigEditsTest, ForwardersPassTheContextInEachFormsOrder) {
    std::vector<std::string> calls;
    using P = std::shared_ptr<VelocityProcessor>;
    using E = std::shared_ptr<EngineThread>;
    // The parameter lists are part of the check: processor, engine and id have unrelated types, so
    // a forwarder passing them in another order would not compile. Here the value comes first; in
    // the double form it comes last.
    callNodeConfigClosureWithInt(context, 5, [&](std::int64_t v, const P& p, const E& e, const UUID& id) {
        EXPECT_EQ(p, velocity);
        EXPECT_EQ(e, engine);
        EXPECT_EQ(id, node);
        calls.push_back("int " + std::to_string(v));
    });
    callNodeConfigClosureWithDouble(context, 63.9, [&](const P& p, const E& e, const UUID& id, double v) {
        EXPECT_EQ(p, velocity);
        EXPECT_EQ(e, engine);
        EXPECT_EQ(id, node);
        // A knob value into an integer field is truncated: 63.9 writes 63.
        postConfigEdit(
            p, e, id, [v](VelocityProcessorConfig& c) { c.minValue = *edit::truncated<std::int64_t>(v); }, false);
        calls.push_back("double");
    });
    callNodeConfigClosureWithBool(
        context, true, [&](bool v, const P&, const E&, const UUID&) { calls.push_back(v ? "bool on" : "bool off"); });
    callNodeActionClosure(context, [&](const E& e, const UUID& id, const P& p) {
        EXPECT_EQ(p, velocity);
        postNodeOnlyCommand<EngineCommand::ResetNoteSequencer>(e, id);
        calls.push_back("action");
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"int 5", "double", "bool on", "action"}));
    const auto commands = drain();
    // One command from the double form's edit and one from the action; the int and bool closures
    // post nothing.
    ASSERT_EQ(commands.size(), 2u);
    apply(*velocity, commands[0]);
    EXPECT_EQ(velocity->configuration().minValue, 63);
    ASSERT_TRUE(commands[1].as<EngineCommand::ResetNoteSequencer>());
    EXPECT_EQ(commands[1].as<EngineCommand::ResetNoteSequencer>()->nodeID, node);
}

// The pending records against a running engine that applies what is posted.
class RunningEngineEditsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine->start());
        // The engine gets the fixture's own processor under the fixture's node id, so what it
        // imports shows in the object the tests read.
        engine->post(EngineCommand::AddNode{
            ToolType::velocityModifier,
            node,
            {},
            std::make_shared<EngineCommand::ProcessorBox>(EngineCommand::ProcessorBox{velocity})});
    }
    // GoogleTest also calls this after a failed ASSERT in the test body, so the thread is stopped
    // before the members are destroyed.
    void TearDown() override { (void)engine->stop(); }

    // Holds the engine thread until the returned promise is set, so that
    // what is posted meanwhile is drained in one go.
    std::shared_ptr<std::promise<void>> holdEngine() {
        auto release = std::make_shared<std::promise<void>>();
        auto held = std::make_shared<std::promise<void>>();
        // The task holds only the future, not the release promise. If a test ends early without
        // setting it, destroying the promise makes the future ready and wait() returns, so the
        // engine thread is not left blocked.
        engine->scheduleOnEngineThread([gate = release->get_future().share(), held] {
            held->set_value();
            gate.wait();
        });
        // Returns once the engine thread is inside the task. Without this wait, an edit posted
        // next could be imported before the hold took effect.
        held->get_future().wait();
        return release;
    }
    // Polls, because the import happens on another thread. Both values are read from one copy, so
    // they belong to the same configuration.
    bool engineShows(std::int64_t min, std::int64_t max) {
        return test_support::eventually([&] {
            const auto c = velocity->configuration();
            return c.minValue == min && c.maxValue == max;
        });
    }

    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    UUID node = UUID::random();
    std::shared_ptr<VelocityProcessor> velocity = std::make_shared<VelocityProcessor>();
    NodeEditContext<VelocityProcessor> context{velocity, engine, node};
};

TEST_F(RunningEngineEditsTest, EditsWithinOneDrainAndAfterItCarryEveryChange) {
    const auto defaults = velocity->configuration();
    auto release = holdEngine();
    ASSERT_TRUE(postConfigEdit(context, setMin(10)));   // "Min"
    ASSERT_TRUE(postConfigEdit(context, setMax(100)));  // "Max"
    EXPECT_EQ(velocity->configuration(), defaults);     // untouched until the drain
    release->set_value();
    ASSERT_TRUE(engineShows(10, 100));

    // After the engine applied them, an edit starts from the applied record.
    ASSERT_TRUE(postConfigEdit(context, setMin(20)));
    // The maximum of 100 shows that the edit was built on the applied record and not on the
    // defaults.
    ASSERT_TRUE(engineShows(20, 100));
    // An entry may still be in the map, because records go only when someone looks. The check
    // therefore fails only if an entry exists and the configuration as last set differs from the
    // one in force.
    EXPECT_FALSE(detail::pendingConfigs().contains(node) &&
                 configurationAsLastSet(*velocity, node) != velocity->configuration());
}

TEST_F(RunningEngineEditsTest, AfterADocumentLoadTheNextEditStartsFromTheLoadedRecord) {
    auto release = holdEngine();
    ASSERT_TRUE(postConfigEdit(context, setMin(10)));
    // A document load replaces the configuration before the edit was applied...
    VelocityProcessorConfig loaded = velocity->configuration();
    loaded.minValue = 1;
    loaded.maxValue = 50;
    velocity->importConfig(*velocity->encodeConfiguration(loaded));
    // ...so the next edit starts from the loaded record, not the stale one.
    ASSERT_TRUE(postConfigEdit(context, setMax(60)));
    // The engine now imports both queued commands in order: the overtaken one with minimum 10,
    // then the one with 1 and 60. The wait below passes over the state in between.
    release->set_value();
    ASSERT_TRUE(engineShows(1, 60));
}

// A setting changed on a node's panel changes the studio's document, so the
// canvas attached to that engine hears of it (the session then marks itself
// changed, and the node becomes the one last worked on). Resets, panics and
// edits of a detached studio tell nobody.
TEST_F(ConfigEditsTest, ADocumentEditReachesTheCanvasAttachedToItsEngine) {
    const auto canvas = CanvasState::create();
    canvas->attach(engine);
    int edits = 0;
    canvas->setOnEdited([&edits] { ++edits; });

    EXPECT_EQ(canvas->lastEditedNodeID(), std::nullopt);
    ASSERT_TRUE(postConfigEdit(context, setMin(10)));
    // The count rises although this engine never runs: the canvas is told during the post itself,
    // right after the push, not when the command is imported.
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(canvas->lastEditedNodeID(), node);
    ASSERT_TRUE(postWriteBackConfigEdit(context, setMax(90)));
    EXPECT_EQ(edits, 2);
    // Carries no configuration record, but it empties a stored pattern and is listed among the
    // commands that change the document.
    postNodeCommand<EngineCommand::ClearNoteSequencerSequence>(engine, node);
    EXPECT_EQ(edits, 3);
    // Uses a different id on purpose: if a reset counted as an edit, the last edited node would
    // change as well as the count.
    postNodeCommand<EngineCommand::ResetNoteSequencer>(engine, UUID::random());
    postNodeCommand<EngineCommand::PanicGenerator>(engine, node);
    EXPECT_EQ(edits, 3);
    EXPECT_EQ(canvas->lastEditedNodeID(), node);

    // Another studio's engine is not this canvas's.
    const auto other = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    // Same processor and node, but the notice goes by the engine the command was posted to. The
    // edit itself succeeds.
    ASSERT_TRUE(postConfigEdit(NodeEditContext<VelocityProcessor>{velocity, other, node}, setMin(20)));
    EXPECT_EQ(edits, 3);

    canvas->detach();
    // Detaching silences only the notice; the command is still posted and the edit still answers
    // true.
    ASSERT_TRUE(postConfigEdit(context, setMin(30)));
    EXPECT_EQ(edits, 3);
}

}  // namespace
}  // namespace qv
