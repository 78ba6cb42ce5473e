/*
 * Drives the sequencer with clock ticks, transport messages, triggers and commands, and compares
 * whole outgoing messages, including the batch flag and time stamp. Most tests import a JSON
 * record through the fixture, send ticks and read the values that come out. The default row holds
 * eight times the step index, so a sent value tells which step was played. Output and display
 * updates collect in the fixture until they are read, so several tests drain them before the
 * action they check. The last tests cover a concurrent reader and commands sent through a real
 * engine.
 */
#include "Quorvane/processors/sequencers/CCSequencerProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/ProcessorChain.h"
#include "Quorvane/processors/testing/ClockedToolTest.h"
#include "Quorvane/processors/testing/EngineToolHarness.h"
#include "Quorvane/processors/testing/StampedOutput.h"
#include "platform/json/Json.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testing::kBatchEnd;
using testing::kClock;
using testing::realTime;
using testing::StampedOut;

// The defaults describe a step fired by a forwarded clock: not the last of its batch, since the
// clock follows, and stamped 5 like the clock event that caused it.
StampedOut cc(int value, int number = 1, int channel = 0, bool isLast = false, std::uint64_t t = 5) {
    return {{static_cast<std::uint8_t>(0xB0 | channel), static_cast<std::uint8_t>(number),
             static_cast<std::uint8_t>(value)},
            isLast,
            t};
}
// What the tool sends on its own: time stamp 0, the batch ended.
StampedOut ownCC(int value, int number = 1, int channel = 0) {
    return cc(value, number, channel, true, 0);
}

json::Json ramp() {
    json::Json steps = json::Json::array();
    // Step 3 holds 24 and step 15 holds 120. All values are different and below 127, so none is
    // altered by the limit.
    for (int i = 0; i < 16; ++i) steps.push_back(i * 8);
    return steps;
}
// Contains every field the decoder requires, so a test can break one and leave the rest valid.
// Division 2 means six ticks a step.
json::Json ccSeqConfig(json::Json steps = ramp(), bool armed = true) {
    json::Json o = json::Json::object();
    o["steps"] = std::move(steps);
    o["ccNumber"] = 1;
    o["channel"] = 0;
    o["division"] = 2;
    o["length"] = 16;
    o["isArmed"] = armed;
    o["resetOnStart"] = true;
    o["forwardClock"] = true;
    o["forwardInput"] = true;
    o["sendChangesOnEdit"] = false;
    return o;
}

class CCSequencerTest : public testing::ClockedToolTest<CCSequencerProcessor> {
protected:
    // The fixed seed makes the random rows the same on each run.
    CCSequencerTest() : ClockedToolTest(std::make_shared<CCSequencerProcessor>(RandomSource(7))) {}

    void importJSON(const json::Json& j) { importText(json::dump(j)); }
    void play(json::Json tweak = json::Json::object()) {
        json::Json j = ccSeqConfig();
        // The tweak replaces single fields of the default record, so a second play() in a test
        // returns the fields it does not name to their defaults.
        for (auto it = tweak.begin(); it != tweak.end(); ++it) j[it.key()] = it.value();
        importJSON(j);
        // Output caused by the start is dropped here, but its display updates stay queued for
        // displayed().
        send(realTime(0xFA));
    }
    // The controller values sent over `count` ticks, with the tick (1-based) each came on.
    std::vector<std::pair<int, int>> valuesOver(int count) {
        std::vector<std::pair<int, int>> sent;
        // Ticks are counted from this call, not from the start of playback. The clock itself is a
        // single byte, so looking for three bytes leaves only the control changes.
        for (int i = 1; i <= count; ++i)
            for (const auto& o : tick())
                if (o.bytes.size() == 3) sent.emplace_back(i, o.bytes[2]);
        return sent;
    }

    const std::shared_ptr<CCSequencerProcessor>& seq = tool;
};

// --- stepping ---------------------------------------------------------------

TEST_F(CCSequencerTest, NothingIsSentUntilArmed) {
    importJSON(ccSeqConfig(ramp(), false));
    // The start sets the running state even on a disarmed tool, so the silence over the next
    // twelve ticks, two whole steps, comes from the armed check.
    send(realTime(0xFA));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(tick(), std::vector<StampedOut>{kClock});
    // Being disarmed affects only the steps: a note still passes through unchanged.
    EXPECT_EQ(send(MIDIEvent::shortMessage(0x90, 60, 1, 3, 5, true)),
              (std::vector<StampedOut>{{{0x90, 60, 1}, true, 5}}));
}

TEST_F(CCSequencerTest, StepsFireOnTicksOneSevenThirteenAndWrap) {
    play();
    // The control change goes out ahead of the clock that fired it.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(0), kClock}));
    // One tick is already used, so tick i here is tick i + 1 overall. The 96 ticks are sixteen
    // steps of six: the fifteen remaining ones and the wrapped first.
    const auto sent = valuesOver(96);
    ASSERT_EQ(sent.size(), 16u);
    EXPECT_EQ(sent[0], (std::pair<int, int>{6, 8}));  // tick 7 overall: step 1
    EXPECT_EQ(sent[1], (std::pair<int, int>{12, 16}));
    EXPECT_EQ(sent[14], (std::pair<int, int>{90, 120}));
    EXPECT_EQ(sent[15], (std::pair<int, int>{96, 0}));  // tick 97: step 0 again
    EXPECT_EQ(seq->currentStepIndex(), 0);
}

TEST_F(CCSequencerTest, LoopLengthAndDivisionShapeTheRow) {
    // Division 3 is three ticks a step, so 24 ticks play the four-step loop twice.
    play({{"length", 4}, {"division", 3}});
    const auto sent = valuesOver(24);
    std::vector<std::pair<int, int>> expected;
    // For k = 5 this expects tick 16 and value 8, which is step 1 in the second pass.
    for (int k = 0; k < 8; ++k) expected.emplace_back(1 + 3 * k, (k % 4) * 8);
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(seq->configuration().steps.size(), 16u);  // the other twelve stay stored
    EXPECT_EQ(seq->configuration().steps[15], 120);
    EXPECT_EQ(CCSequencerProcessor::ticksPerStep(0), 24);
    EXPECT_EQ(CCSequencerProcessor::ticksPerStep(1), 12);
}

TEST_F(CCSequencerTest, StopContinueAndStartWithoutResetKeepThePosition) {
    play({{"resetOnStart", false}});
    valuesOver(13);  // steps 0, 1, 2
    // Drops the updates from the start and the three steps, so that the next check sees only those
    // of the stop.
    displayed();
    EXPECT_EQ(send(realTime(0xFC)), (std::vector<StampedOut>{{{0xFC}, true, 5}}));
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{update("isRunning", 0.0), update("ccSequencer.currentStep", 2)}));
    EXPECT_EQ(tick(), std::vector<StampedOut>{kClock});
    send(realTime(0xFB));
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{update("isRunning", 1.0), update("ccSequencer.currentStep", 2)}));
    // The stop cleared the tick count. Had it been kept, step 3 would come only after the rest of
    // step 2 had been counted out.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(24), kClock}));  // at once, the step after
    send(realTime(0xFC));
    send(realTime(0xFA));
    // With resetOnStart off, a start acts like a continue, so step 4 follows step 3.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(32), kClock}));
    send(realTime(0xFC));
    // The import keeps the position, so it is the start after it that brings back the first step.
    importJSON(ccSeqConfig());
    send(realTime(0xFA));  // with resetOnStart: the first step again
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(0), kClock}));
}

TEST_F(CCSequencerTest, SwallowedClockEndsItsBatch) {
    play({{"forwardClock", false}});
    // With no clock to follow it, the control change has to carry the end of the batch.
    EXPECT_EQ(tick(), std::vector<StampedOut>{cc(0, 1, 0, true)});
    // No step is due, yet the batch must still be closed, so a bare end marker is sent.
    EXPECT_EQ(tick(), std::vector<StampedOut>{kBatchEnd});
    // This tick is not the last event of its batch, so swallowing it leaves nothing to send.
    EXPECT_EQ(tick(false), std::vector<StampedOut>{});
    EXPECT_EQ(send(realTime(0xFC)), std::vector<StampedOut>{kBatchEnd});
    play({{"forwardInput", false}});
    // 0xF9 is neither clock nor transport, so forwardInput decides about it. It ended its batch,
    // so the marker remains; the note after it did not, so nothing does.
    EXPECT_EQ(send(MIDIEvent::shortMessage(0xF9, 0, 0, 1, 5, true)), std::vector<StampedOut>{kBatchEnd});
    EXPECT_EQ(send(MIDIEvent::shortMessage(0x90, 1, 1, 3, 5, false)), std::vector<StampedOut>{});
}

TEST_F(CCSequencerTest, FiredStepsAreDisplayed) {
    play();
    // These come from the start itself, before any step has been played.
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{update("isRunning", 1.0), update("ccSequencer.currentStep", 0)}));
    tick();
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{update("ccSequencer.currentStep", 0)});
    // Ticks 2 to 7 fire one step, on the last of them, so a single update is expected; ticks
    // between steps publish nothing.
    for (int i = 0; i < 6; ++i) tick();
    EXPECT_EQ(displayed(), std::vector<DisplayEvent>{update("ccSequencer.currentStep", 1)});
}

// --- live values and ports ----------------------------------------------------

TEST_F(CCSequencerTest, LiveValuesOverrideChannelAndController) {
    // Port channels count from 1 and expected channels from 0: 16 gives 15, and 2.5 rounds to 3
    // and gives 2. Values outside the range stop at its ends, and one that is not finite leaves
    // the stored field in force.
    struct Case {
        const char* port;
        double value;
        int number, channel;
    } cases[] = {{"channel", 16, 1, 15},
                 {"channel", 0, 1, 0},
                 {"channel", 2.5, 1, 2},
                 {"channel", 99, 1, 15},
                 {"ccNumber", 74.5, 75, 0},
                 {"ccNumber", 300, 127, 0},
                 {"ccNumber", -3, 0, 0},
                 {"ccNumber", std::nan(""), 1, 0},
                 {"channel", -std::numeric_limits<double>::infinity(), 1, 0}};
    for (const auto& c : cases) {
        // Starting again in each round puts the sequencer back on step 0, so every case expects
        // the value 0 on its first tick.
        play();
        seq->setValue(c.value, c.port);
        EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(0, c.number, c.channel), kClock})) << c.port << " " << c.value;
        // Removes the override, which would otherwise still apply in the next case.
        seq->setValue(std::nullopt, c.port);
    }
    seq->setValue(16, "channel");
    // The live value shows in the effective configuration, while the stored one keeps its channel.
    EXPECT_EQ(seq->effectiveConfig().channel, 15);
    EXPECT_EQ(seq->configuration().channel, 0);
}

TEST_F(CCSequencerTest, PortsAreListedInOrder) {
    ASSERT_EQ(seq->valuePorts().size(), 2u);
    EXPECT_EQ(seq->valuePorts()[0], (ValuePort{"ccNumber", "CC", {0.0, 127.0}}));
    EXPECT_EQ(seq->valuePorts()[1], (ValuePort{"channel", "Channel", {1.0, 16.0}}));
    // Copied into a vector because std::span has no equality operator.
    const std::vector<TriggerPort> triggers(seq->triggerPorts().begin(), seq->triggerPorts().end());
    EXPECT_EQ(triggers, (std::vector<TriggerPort>{{"reset", "Reset", MIDILearnTriggerMode::momentary},
                                                  {"run", "Run", MIDILearnTriggerMode::toggle},
                                                  {"step", "Step", MIDILearnTriggerMode::momentary},
                                                  {"random", "Random", MIDILearnTriggerMode::momentary}}));
}

// --- configuration ------------------------------------------------------------

TEST_F(CCSequencerTest, ImportNormalizesTheRecord) {
    json::Json long20 = json::Json::array();
    // Each value equals its index, so a 15 at the end shows that the first sixteen were kept and
    // the last four dropped.
    for (int i = 0; i < 20; ++i) long20.push_back(i);
    json::Json j = ccSeqConfig(long20);
    j["division"] = 9;
    j["length"] = 0;
    // Both 200 and 255 fit eight bits, so the record decodes and the limits are applied
    // afterwards.
    j["ccNumber"] = 200;
    j["channel"] = 255;
    importJSON(j);
    auto c = seq->configuration();
    EXPECT_EQ(c.steps.size(), 16u);
    EXPECT_EQ(c.steps[15], 15);
    EXPECT_EQ(c.division, 3);
    EXPECT_EQ(c.length, 1);
    EXPECT_EQ(c.ccNumber, 127);
    EXPECT_EQ(c.channel, 15);

    // Covers the opposite cases: a row that is too short, a division below its range and a length
    // above it.
    j = ccSeqConfig(json::Json::array({200, 5, 127}));
    j["division"] = -2;
    j["length"] = 99;
    importJSON(j);
    c = seq->configuration();
    EXPECT_EQ(c.steps, (std::vector<std::uint8_t>{127, 5, 127, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64}));
    EXPECT_EQ(c.division, 0);
    EXPECT_EQ(c.length, 16);
    EXPECT_EQ(CCSequencerProcessorConfig::normalized(c), c);
    // Compares the exact text, so the order of the fields is checked along with their values.
    EXPECT_EQ(exportText(), R"({"steps":[127,5,127,64,64,64,64,64,64,64,64,64,64,64,64,64],"ccNumber":1,"channel":0,)"
                            R"("division":0,"length":16,"isArmed":true,"resetOnStart":true,"forwardClock":true,)"
                            R"("forwardInput":true,"sendChangesOnEdit":false})");
}

// A record written directly (as the studio templates do) still sends valid
// messages: channel in its nibble, values in 0..127, a short row padded.
TEST_F(CCSequencerTest, DirectlyWrittenRecordSendsValidMessages) {
    seq->modifyConfiguration([](CCSequencerProcessorConfig& c) {
        c.isArmed = true;
        c.channel = 0x1F;
        c.ccNumber = 250;
        c.division = 3;
        c.length = 40;
        c.steps = {200};
    });
    send(realTime(0xFA));
    // Division 3 fires steps on ticks 1 and 4. Step 0 holds 200 and goes out as 127; step 1 lies
    // beyond the single stored entry and goes out as 64.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(127, 127, 15), kClock}));
    tick();
    tick();
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(64, 127, 15), kClock}));
    EXPECT_EQ(seq->effectiveConfig().steps.size(), 16u);
}

TEST_F(CCSequencerTest, ImportThatDoesNotDecodeChangesNothing) {
    play();
    // Stops one tick into step 1. The next step is then due on the sixth tick from here, and a
    // lost or restarted count would show as a different tick below.
    valuesOver(7);
    const std::string before = exportText();
    json::Json missing = ccSeqConfig();
    missing.erase("sendChangesOnEdit");
    // The broken records fail in different ways: a missing field, a step and a controller number
    // that do not fit eight bits, a row that is no array and a switch that is no boolean.
    json::Json bigStep = ccSeqConfig(json::Json::array({256}));
    json::Json bigCC = ccSeqConfig();
    bigCC["ccNumber"] = 256;
    json::Json wrongType = ccSeqConfig();
    wrongType["steps"] = "64";
    json::Json unarmed = ccSeqConfig(ramp(), false);
    unarmed["isArmed"] = "no";
    for (const auto& j : {missing, bigStep, bigCC, wrongType, unarmed}) {
        importJSON(j);
        EXPECT_EQ(exportText(), before) << json::dump(j);
    }
    // Valid JSON that is not an object, followed by text that is not JSON at all.
    importText("[1,2]");
    importText("{");
    EXPECT_EQ(exportText(), before);
    EXPECT_EQ(seq->currentStepIndex(), 1);
    EXPECT_EQ(valuesOver(6), (std::vector<std::pair<int, int>>{{6, 16}}));  // still running, counting kept
}

TEST_F(CCSequencerTest, ImportFollowsTheArmedSwitchAndKeepsThePositionInTheLoop) {
    importJSON(ccSeqConfig());  // armed: steps without a start
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(0), kClock}));
    // With the tick above this makes 36, which fired steps on ticks 1, 7, 13, 19, 25 and 31. Step
    // 5 was played last, and the next step is due on the very next tick.
    for (int i = 0; i < 35; ++i) tick();
    EXPECT_EQ(seq->currentStepIndex(), 5);
    json::Json j = ccSeqConfig();
    j["length"] = 4;
    importJSON(j);
    // Step 5 lies outside a loop of four and moves to its last step, 3. The step due next was 6
    // and moves there too, which is why the next tick sends 24.
    EXPECT_EQ(seq->currentStepIndex(), 3);
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(24), kClock}));  // the clamped step fires at once
    importJSON(ccSeqConfig(ramp(), false));
    EXPECT_EQ(tick(), std::vector<StampedOut>{kClock});
}

TEST_F(CCSequencerTest, ProtocolResetChangesNothing) {
    play();
    valuesOver(7);
    // This is the reset of the processor, not the trigger of that name: position and count stay,
    // so tick 8 fires nothing.
    seq->reset();
    EXPECT_EQ(tick(), std::vector<StampedOut>{kClock});
    EXPECT_EQ(seq->currentStepIndex(), 1);
}

// --- triggers and commands ------------------------------------------------------

TEST_F(CCSequencerTest, AdvanceWhileStoppedSendsTheNextValueAsItsOwnBatch) {
    importJSON(ccSeqConfig(ramp(), false));
    displayed();
    seq->advanceStep();
    // The position starts at step 0, so the first advance sends step 1. Commands send even though
    // the tool is neither armed nor running.
    EXPECT_EQ(take(), std::vector<StampedOut>{ownCC(8)});
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{update("isRunning", 0.0), update("ccSequencer.currentStep", 1)}));
    EXPECT_EQ(seq->currentStepIndex(), 1);
    seq->trigger("step");
    EXPECT_EQ(take(), std::vector<StampedOut>{ownCC(16)});
    // Port channel 3 is channel 2 on the wire. Resending leaves the position on step 2, hence the
    // same value again.
    seq->setValue(3, "channel");
    seq->sendCurrentStep();
    EXPECT_EQ(take(), std::vector<StampedOut>{ownCC(16, 1, 2)});
}

TEST_F(CCSequencerTest, AdvanceWrapsAndARunningSequencerReplaysTheStep) {
    play({{"length", 3}});
    valuesOver(13);  // steps 0, 1, 2
    seq->advanceStep();
    // Step 2 of a three-step loop was played last, so one step on is (2 + 1) % 3 = 0.
    EXPECT_EQ(take(), std::vector<StampedOut>{ownCC(0)});
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(0), kClock}));  // step 0 again on the next tick
}

TEST_F(CCSequencerTest, ResetReturnsToTheFirstStepAndTheCommandResendsIt) {
    play();
    valuesOver(13);
    displayed();
    seq->trigger("reset");
    EXPECT_TRUE(take().empty());  // the trigger sends no controller
    EXPECT_EQ(displayed(), (std::vector<DisplayEvent>{update("isRunning", 1.0), update("ccSequencer.currentStep", 0)}));
    seq->sendCurrentStep();
    EXPECT_EQ(take(), std::vector<StampedOut>{ownCC(0)});
    // The reset also cleared the tick count, so step 0 is played at once, not after the rest of
    // step 2.
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(0), kClock}));
    seq->sendValue(200);
    EXPECT_EQ(take(), std::vector<StampedOut>{ownCC(127)});
}

TEST_F(CCSequencerTest, RunTriggerTogglesArmedAndRunning) {
    importJSON(ccSeqConfig(ramp(), false));
    // Arming through the port also sets the running state, so the next tick plays step 0 without a
    // transport start.
    seq->trigger("run");
    EXPECT_TRUE(seq->configuration().isArmed);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(tick(), (std::vector<StampedOut>{cc(0), kClock}));
    seq->trigger("run");
    EXPECT_FALSE(seq->configuration().isArmed);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(tick(), std::vector<StampedOut>{kClock});
    // An unknown port name matches no branch and is ignored.
    seq->trigger("nothing");
}

TEST_F(CCSequencerTest, RandomizeAlwaysChangesTheSteps) {
    importJSON(ccSeqConfig());
    displayed();
    for (int i = 0; i < 20; ++i) {
        const auto before = seq->configuration().steps;
        seq->trigger("random");
        const auto after = seq->configuration().steps;
        EXPECT_NE(after, before);
        ASSERT_EQ(after.size(), 16u);
        for (auto v : after) EXPECT_LE(v, 127);
    }
    EXPECT_TRUE(take().empty());  // no controller message
    // One refresh for each of the twenty draws.
    EXPECT_EQ(displayed().size(), 20u);

    // A draw that repeats the stored row changes its first value by one
    // (127 wraps to 0): store exactly the row the tool's source will draw.
    for (int first : {5, 127}) {
        // Looks for a seed whose first draw is the wanted value, so that both the plain increment
        // and the wrap are reached.
        std::uint64_t seed = 0;
        while (RandomSource(seed).between(0, 127) != first) ++seed;
        // A second source with the same seed yields the row the tool will draw. This holds only
        // while neither constructing the tool nor importing a record takes a number from its
        // source.
        RandomSource twin(seed);
        std::vector<std::uint8_t> drawn;
        for (int i = 0; i < 16; ++i) drawn.push_back(static_cast<std::uint8_t>(twin.between(0, 127)));
        CCSequencerProcessor tool{RandomSource(seed)};
        const std::string text = json::dump(ccSeqConfig(drawn));
        tool.importConfig(ConfigData(text.begin(), text.end()));
        tool.randomizeSteps();
        auto expected = drawn;
        expected[0] = static_cast<std::uint8_t>(first == 127 ? 0 : first + 1);
        EXPECT_EQ(tool.configuration().steps, expected) << first;
    }
}

TEST_F(CCSequencerTest, WithoutOutputChainSendingCommandsDoNothing) {
    CCSequencerProcessor unchained;
    const std::string text = json::dump(ccSeqConfig());
    unchained.importConfig(ConfigData(text.begin(), text.end()));
    unchained.advanceStep();
    unchained.sendCurrentStep();
    unchained.sendValue(3);
    // The record is armed and an advance was asked for, yet the position has not moved: the
    // command gives up before changing any state.
    EXPECT_EQ(unchained.currentStepIndex(), 0);
    // These still change the state.
    const auto before = unchained.configuration().steps;
    unchained.randomizeSteps();
    EXPECT_NE(unchained.configuration().steps, before);
    // The imported record was armed, so one toggle disarms it.
    unchained.trigger("run");
    EXPECT_FALSE(unchained.configuration().isArmed);
    unchained.resetPlayback();
}

// --- threads and engine -------------------------------------------------------------

// Runs under ThreadSanitizer too: the step bars read the current step and the
// row while the engine steps clocks and commands move the position.
TEST_F(CCSequencerTest, CurrentStepStaysInTheLoopWhileClocksRun) {
    play({{"length", 5}});
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread view([&] {
        // The second condition guarantees at least ten reads, even if the clock loop ends before
        // this thread gets going.
        while (!done.load() || reads.load() < 10) {
            const auto step = seq->currentStepIndex();
            EXPECT_GE(step, 0);
            EXPECT_LT(step, 5);
            EXPECT_EQ(seq->effectiveConfig().steps.size(), 16u);
            reads.fetch_add(1);
        }
    });
    for (int i = 0; i < 3000; ++i) {
        tick();
        // The three commands come at different intervals, so they land at varying points within a
        // step and interleave with the reader in many ways. All three run in the first round.
        if (i % 97 == 0) seq->advanceStep();
        if (i % 301 == 0) seq->randomizeSteps();
        if (i % 503 == 0) seq->resetPlayback();
    }
    done.store(true);
    // The reader uses the tool and the local counters, so it has to finish before the test leaves
    // this scope.
    view.join();
    take();
}

TEST(CCSequencerCommands, EngineCommandsReachTheToolOnItsThread) {
    testing::EngineToolHarness<CCSequencerProcessor> h;
    ASSERT_TRUE(h.start(ToolType::ccSequencer));
    const auto& engine = h.engine;
    const auto& seq = h.tool;
    const UUID node = h.node;
    auto run = [&](const EngineCommand& command) { h.run(command); };
    // The checks read the tool right after each command, so they rely on run() returning only once
    // the command has been carried out.
    run(EngineCommand::AdvanceCCSequencerStep{node});
    // Starting the engine gave the tool an output chain; without one, the advance would have left
    // the position at 0.
    EXPECT_TRUE(seq->outputChain());
    EXPECT_EQ(seq->currentStepIndex(), 1);
    run(EngineCommand::ResetCCSequencer{node});
    EXPECT_EQ(seq->currentStepIndex(), 0);
    const auto before = seq->configuration().steps;
    run(EngineCommand::RandomizeCCSequencerSteps{node});
    EXPECT_NE(seq->configuration().steps, before);
    run(EngineCommand::SendCCSequencerChange{node, 9});
    EXPECT_TRUE(engine->stop().ok());
}

}  // namespace
}  // namespace qv
