#include "Quorvane/controls/ConfigEdits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/CurveTransformerProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/NoteSequencerProcessor.h"
#include "Quorvane/processors/VelocityProcessor.h"

namespace qv {
namespace {

// An engine whose thread never starts: its queue records what was posted.
class ConfigEditsTest : public ::testing::Test {
protected:
    std::vector<EngineCommand> drain() { return engine->drainCommandQueueForTesting(); }
    // Imports the posted record into the processor, as the engine would.
    static void apply(ToolProcessor& processor, const EngineCommand& command) {
        const auto* data = command.as<EngineCommand::ApplyToolConfigData>();
        ASSERT_TRUE(data);
        processor.importConfig(data->configData);
    }

    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    UUID node = UUID::random();
    std::shared_ptr<VelocityProcessor> velocity = std::make_shared<VelocityProcessor>();
    NodeEditContext<VelocityProcessor> context{velocity, engine, node};
};

auto setMin(std::int64_t v) {
    return [v](VelocityProcessorConfig& c) { c.minValue = v; };
}
auto setMax(std::int64_t v) {
    return [v](VelocityProcessorConfig& c) { c.maxValue = v; };
}

TEST_F(ConfigEditsTest, WithoutAnEngineNothingIsPostedAndTheConfigurationStays) {
    const NodeEditContext<VelocityProcessor> noEngine{velocity, nullptr, node};
    EXPECT_FALSE(postConfigEdit(noEngine, setMin(10)));
    EXPECT_EQ(velocity->configuration(), VelocityProcessorConfig{});
    EXPECT_EQ(configurationAsLastSet(*velocity, node), VelocityProcessorConfig{});
    postNodeCommand<EngineCommand::ResetNoteSequencer>(std::shared_ptr<EngineThread>(), node);
    EXPECT_TRUE(drain().empty());
}

TEST_F(ConfigEditsTest, QuickEditsOfTwoFieldsBothArrive) {
    ASSERT_TRUE(postConfigEdit(context, setMin(10)));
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
    EXPECT_EQ(configurationAsLastSet(*velocity, node), velocity->configuration());
    EXPECT_FALSE(detail::pendingConfigs().contains(node));  // caught up: the records went
}

TEST_F(ConfigEditsTest, RecordsGoAsTheEngineCatchesUp) {
    ASSERT_TRUE(postConfigEdit(context, setMin(10)));
    ASSERT_TRUE(postConfigEdit(context, setMax(100)));
    auto commands = drain();
    apply(*velocity, commands[0]);
    // One applied, one pending: the next edit builds on the pending one.
    ASSERT_TRUE(postConfigEdit(context, [](VelocityProcessorConfig& c) { c.shiftValue = 3; }));
    commands = drain();
    ASSERT_EQ(commands.size(), 1u);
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
    velocity->setConfiguration(loaded);
    ASSERT_TRUE(postConfigEdit(context, setMax(90)));
    const auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    apply(*velocity, commands[0]);
    loaded.maxValue = 90;
    EXPECT_EQ(velocity->configuration(), loaded);

    // A new processor for the node starts afresh too.
    ASSERT_TRUE(postConfigEdit(context, setMin(20)));
    auto replacement = std::make_shared<VelocityProcessor>();
    EXPECT_EQ(configurationAsLastSet(*replacement, node), VelocityProcessorConfig{});
    ASSERT_TRUE(postConfigEdit(context, setMin(30)));
    forgetPendingConfigEdits(node);  // the node went
    EXPECT_EQ(configurationAsLastSet(*velocity, node), velocity->configuration());
    drain();
}

TEST_F(ConfigEditsTest, NaNAndEncodingFailuresPostNothing) {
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
    EXPECT_EQ(edit::nearestClamped(62.5, 0, 127), 63);
    EXPECT_EQ(edit::nearestClamped(-0.5, 1, 127), 1);
    EXPECT_EQ(edit::nearestClamped(1e300, 5, 100), 100);
    EXPECT_EQ(edit::truncated<std::int64_t>(64.9), 64);
    EXPECT_EQ(edit::truncated<std::int64_t>(-64.9), -64);
    EXPECT_EQ(edit::truncated<std::uint8_t>(std::numeric_limits<double>::infinity()), 255);
    EXPECT_EQ(edit::truncated<std::uint8_t>(-std::numeric_limits<double>::infinity()), 0);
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
    const bool armed = sequencer->configuration().isArmed;
    ASSERT_TRUE(postRunToggle(seq));
    auto commands = drain();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_TRUE(commands[0].as<EngineCommand::ApplyToolConfigData>()->needsRebuild);
    apply(*sequencer, commands[0]);
    EXPECT_EQ(sequencer->configuration().isArmed, !armed);

    postNodeCommand<EngineCommand::ResetNoteSequencer>(engine, node);
    postNodeCommand<EngineCommand::ClearNoteSequencerSequence>(engine, node);
    commands = drain();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], EngineCommand(EngineCommand::ResetNoteSequencer{node}));
    EXPECT_EQ(commands[1], EngineCommand(EngineCommand::ClearNoteSequencerSequence{node}));
    EXPECT_EQ(sequencer->configuration().isArmed, !armed);
}

}  // namespace
}  // namespace qv
