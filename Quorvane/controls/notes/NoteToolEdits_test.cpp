// The edits behind the rows of the note, set, velocity, split and toggle
// panels, one table: a stored configuration, the edit as a row reports it,
// and the configuration the posted record decodes to.
#include "Quorvane/controls/notes/NoteToolEdits.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "Quorvane/controls/ConfigEdits.h"
#include "Quorvane/controls/StepperControl.h"
#include "Quorvane/engine/EngineCommand.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/processors/notes/ChordProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/processors/notes/DurationProcessor.h"
#include "Quorvane/processors/notes/KeyMapperProcessor.h"
#include "Quorvane/processors/notes/LatchProcessor.h"
#include "Quorvane/processors/notes/MonophonicProcessor.h"
#include "Quorvane/processors/notes/ScaleProcessor.h"
#include "Quorvane/processors/messages/SetProcessor.h"
#include "Quorvane/processors/notes/SplitProcessor.h"
#include "Quorvane/processors/messages/ToggleProcessor.h"
#include "Quorvane/processors/notes/TransposeProcessor.h"
#include "Quorvane/processors/notes/VelocityProcessor.h"

namespace qv {
namespace {

// Shared set-up for the tests: an engine whose command queue can be drained, a random node id and
// the last decoded record. A test posts edits, calls applyPosted to decode the queued records into
// the processor, and then compares its configuration. The edits alone do not change the processor,
// so a check made before applyPosted still sees the old values.
class NoteToolEditsTest : public ::testing::Test {
protected:
    // Pending edits are remembered per node outside this object, so they have to be dropped
    // explicitly when a test ends.
    ~NoteToolEditsTest() override { forgetPendingConfigEdits(node); }

    // The posted records, applied to the processor as the engine would.
    int applyPosted(ToolProcessor& processor) {
        // Draining empties the queue, so each call sees only the commands posted since the
        // previous one.
        const auto commands = engine->drainCommandQueueForTesting();
        for (const auto& command : commands) {
            const auto* apply = command.as<EngineCommand::ApplyToolConfigData>();
            EXPECT_TRUE(apply);
            // EXPECT_TRUE records a failure but does not stop the function; without this line a
            // command of another kind would lead to a null dereference below.
            if (!apply) continue;
            EXPECT_EQ(apply->nodeID, node);
            EXPECT_FALSE(apply->needsRebuild);
            // Overwritten by each record, so after several edits it holds the last one. The parse
            // throws if the bytes are not valid JSON, which fails the test.
            lastJSON = nlohmann::json::parse(apply->configData.begin(), apply->configData.end());
            // Records are imported in the order they were posted, so where two of them carry the
            // same field, the later one decides.
            processor.importConfig(apply->configData);
        }
        // Counts each drained command, also one that was not a configuration record, so a stray
        // command shows up in tests that expect exactly one.
        return static_cast<int>(commands.size());
    }

    // GoogleTest builds a new fixture object for each test, so every test has its own engine and
    // its own node id.
    std::shared_ptr<EngineThread> engine = EngineThread::create(std::make_shared<DefaultProcessorFactory>());
    UUID node = UUID::random();
    nlohmann::json lastJSON;
};

TEST_F(NoteToolEditsTest, OctavesReplaceTheWholeOctavesAndKeepTheRest) {
    struct Case {
        std::int64_t semitones;
        std::int64_t octaves;
        std::int64_t posted;
    };
    // The remainder keeps its sign; the count is not limited to what the
    // "Semitones" row holds, and a huge k does not overflow.
    constexpr std::int64_t kMaxOctaves = INT64_MAX / 24;
    // Each row gives the stored semitones, the octave count entered and the expected sum. For
    // example, 14 with 2 octaves keeps the rest 2 and gives 26. The row -13, -1, -13 shows that an
    // edit which changes nothing is still posted. The last row enters the smallest 64-bit integer,
    // which is clamped to -kMaxOctaves before it is multiplied.
    for (const auto& c : std::vector<Case>{{7, 2, 31},
                                           {-5, -1, -17},
                                           {-5, 1, 7},
                                           {0, -10, -120},
                                           {127, 9, 115},
                                           {11, 10, 131},
                                           {-11, -10, -131},
                                           {14, 2, 26},
                                           {-13, -1, -13},
                                           {5, 1000000, 12000005},
                                           {5, INT64_MIN, -kMaxOctaves * 12 + 5}}) {
        // Folds both inputs into one number that names the failing case: 7 semitones and 2 octaves
        // print as 7002.
        SCOPED_TRACE(c.semitones * 1000 + c.octaves);
        auto transpose = std::make_shared<TransposeProcessor>();
        // The two channel fields are given explicit values so that the checks below can tell
        // whether the edit carried them along.
        transpose->modifyConfiguration([&](auto& config) {
            config.semitones = c.semitones;
            config.fromChannelOnly = true;
            config.fromChannel = 4;
        });
        // The row's range ends at ±127 on purpose: the cases that give 131 and -131 check that the
        // row shows the computed count and does not cut it to its range.
        auto semitonesRow = StepperControl::make("Semitones", {-127, 127}, c.semitones, 1, "", true, {});
        EXPECT_TRUE(postTransposeOctavesEdit(c.octaves, transpose, engine, node, semitonesRow.get()));
        EXPECT_EQ(applyPosted(*transpose), 1);
        EXPECT_EQ(transpose->configuration().semitones, c.posted);
        EXPECT_TRUE(transpose->configuration().fromChannelOnly);
        EXPECT_EQ(transpose->configuration().fromChannel, 4);
        EXPECT_EQ(semitonesRow->currentValue(), c.posted);
        // All cases share one node id. Without this call, the next case could start from the count
        // last set here instead of its own stored semitones.
        forgetPendingConfigEdits(node);
    }
    // The count truncates toward zero: 127 / 12 is 10, and -17 / 12 is -1, where rounding down
    // would give -2.
    EXPECT_EQ(transposeOctaveCount(127), 10);
    EXPECT_EQ(transposeOctaveCount(-17), -1);
    EXPECT_EQ(transposeOctaveCount(11), 0);
}

TEST_F(NoteToolEditsTest, WithoutAnEngineTheOctavesEditStillShowsTheNewCount) {
    auto transpose = std::make_shared<TransposeProcessor>();
    transpose->modifyConfiguration([](auto& c) { c.semitones = 7; });
    auto semitonesRow = StepperControl::make("Semitones", {-127, 127}, 7, 1, "", true, {});
    // With 7 stored, 2 octaves make 24 + 7 = 31. The edit answers false because no engine was
    // given, yet the row must still move.
    EXPECT_FALSE(postTransposeOctavesEdit(2, transpose, nullptr, node, semitonesRow.get()));
    EXPECT_EQ(semitonesRow->currentValue(), 31);
    // The edit computes and posts but does not write to the processor, so the stored 7 remains.
    EXPECT_EQ(transpose->configuration().semitones, 7);
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
    // Without a processor there is no count to read, so the edit returns before it reaches the
    // row; passing a null row is allowed as well.
    EXPECT_FALSE(postTransposeOctavesEdit(2, nullptr, engine, node, nullptr));
}

// One table entry with the processor type erased, so that cases for different processors fit in
// one vector. The functions run in the order make, edit, expect, all on the same processor object.
struct EditCase {
    const char* name;
    std::function<std::shared_ptr<ToolProcessor>()> make;
    std::function<bool(const std::shared_ptr<ToolProcessor>&, const std::shared_ptr<EngineThread>&, const UUID&)> edit;
    std::function<void(const ToolProcessor&)> expect;
};

// A case on processor P: the stored fields, the edit, the check.
template <typename P>
EditCase on(const char* name, std::function<void(typename P::ConfigType&)> store,
            std::function<bool(const std::shared_ptr<P>&, const std::shared_ptr<EngineThread>&, const UUID&)> edit,
            std::function<void(const typename P::ConfigType&)> expect) {
    // Wraps the typed functions in ones that take the base class and cast back to P. Test cases
    // can then use P's configuration directly, with no casts of their own.
    return {name,
            [store] {
                auto p = std::make_shared<P>();
                // A case may pass {} as its store, which makes an empty std::function; calling
                // that would throw. Such a case starts from the default configuration.
                if (store) p->modifyConfiguration(store);
                return p;
            },
            [edit](const std::shared_ptr<ToolProcessor>& p, const std::shared_ptr<EngineThread>& e, const UUID& n) {
                // If the object were not a P, the cast would give a null pointer, the edit would
                // answer false, and the loop's EXPECT_TRUE would report it.
                return edit(std::dynamic_pointer_cast<P>(p), e, n);
            },
            [expect](const ToolProcessor& p) { expect(dynamic_cast<const P&>(p).configuration()); }};
}

// Each case stores some fields, runs one or more edits and checks both the edited fields and their
// neighbours. Edits within a case are joined with &&, so a failed post ends the chain and makes
// the whole case false.
TEST_F(NoteToolEditsTest, EachEditSetsOneFieldAndKeepsTheOthers) {
    const std::vector<EditCase> cases{
        on<TransposeProcessor>(
            "transpose channel 16", [](auto& c) { c.semitones = 5, c.fromChannelOnly = true; },
            [](auto& p, auto& e, auto& n) { return postTransposeChannelEdit(15, p, e, n); },
            [](const auto& c) {
                EXPECT_EQ(c.fromChannel, 15);
                EXPECT_EQ(c.semitones, 5);
                EXPECT_TRUE(c.fromChannelOnly);
            }),
        on<TransposeProcessor>(
            "transpose semitones", {},
            [](auto& p, auto& e, auto& n) { return postTransposeSemitonesEdit(-12, p, e, n); },
            [](const auto& c) { EXPECT_EQ(c.semitones, -12); }),
        on<ChordProcessor>(
            "suppress root",
            [](auto& c) {
                // Custom intervals are stored to check that a list survives the trip through the
                // posted record when only a flag is edited.
                c.preset = 7, c.customIntervals = {3, 10, 14};
            },
            [](auto& p, auto& e, auto& n) { return postChordSuppressRootEdit(true, p, e, n); },
            [](const auto& c) {
                EXPECT_TRUE(c.suppressRoot);
                EXPECT_EQ(c.preset, 7);
                EXPECT_EQ(c.customIntervals, (std::vector<std::int64_t>{3, 10, 14}));
            }),
        on<ChordProcessor>(
            "chord preset", {}, [](auto& p, auto& e, auto& n) { return postChordPresetEdit(45, p, e, n); },
            [](const auto& c) { EXPECT_EQ(c.preset, 45); }),
        on<ScaleProcessor>(
            "always down", [](auto& c) { c.rootKey = 3, c.scaleType = 9, c.customMask = 0x0F0F; },
            [](auto& p, auto& e, auto& n) { return postScaleDirectionEdit(2, p, e, n); },
            [](const auto& c) {
                EXPECT_EQ(c.direction, 2);
                EXPECT_EQ(c.rootKey, 3);
                EXPECT_EQ(c.scaleType, 9);
                EXPECT_EQ(c.customMask, 0x0F0F);
            }),
        on<ScaleProcessor>(
            "scale key and type", {},
            [](auto& p, auto& e, auto& n) { return postScaleKeyEdit(11, p, e, n) && postScaleTypeEdit(5, p, e, n); },
            [](const auto& c) {
                // Both edits are posted before either record is applied. The key would be lost
                // again if the second record still carried the old one, so this also checks that
                // edits build on each other.
                EXPECT_EQ(c.rootKey, 11);
                EXPECT_EQ(c.scaleType, 5);
            }),
        on<LatchProcessor>(
            "latch modes", {},
            [](auto& p, auto& e, auto& n) {
                return postLatchToggleModeEdit(false, p, e, n) && postLatchExclusiveModeEdit(true, p, e, n);
            },
            [](const auto& c) {
                EXPECT_FALSE(c.toggleMode);
                EXPECT_TRUE(c.exclusiveMode);
            }),
        on<KeyMapperProcessor>(
            "key mapper octave",
            [](auto& c) {
                c.routes = {{60, 62}, {64, 65}};
            },
            [](auto& p, auto& e, auto& n) { return postKeyMapperOctaveEdit(-3, p, e, n); },
            [](const auto& c) {
                EXPECT_EQ(c.octaveShift, -3);
                // The routes take no part in the octave edit and must come back in the same order
                // with the same pairs.
                EXPECT_EQ(c.routes, (std::vector<NoteRoute>{{60, 62}, {64, 65}}));
            }),
        on<DurationProcessor>(
            "duration", {}, [](auto& p, auto& e, auto& n) { return postDurationEdit(250, p, e, n); },
            [](const auto& c) { EXPECT_EQ(c.durationMs, 250); }),
        on<SetProcessor>(
            "pitch wheel value", [](auto& c) { c.overridePitchWheel = true, c.pitchWheelValue = 0; },
            [](auto& p, auto& e, auto& n) { return postSetValueEdit(SetValue::pitchWheel, 8192.7, p, e, n); },
            [](const auto& c) {
                EXPECT_EQ(c.pitchWheelValue, 8192);
                // The value slider does not touch the override flag, which was stored as true and
                // has to stay so.
                EXPECT_TRUE(c.overridePitchWheel);
            }),
        on<SetProcessor>(
            "set channel 10", {}, [](auto& p, auto& e, auto& n) { return postSetChannelEdit(9, p, e, n); },
            [](const auto& c) { EXPECT_EQ(c.channelValue, 9); }),
        on<SetProcessor>(
            "set CC number and override", {},
            [](auto& p, auto& e, auto& n) {
                return postSetValueEdit(SetValue::ccController, 74.9, p, e, n) &&
                       postSetOverrideEdit(SetOverride::ccValue, true, p, e, n) &&
                       postSetOverrideEdit(SetOverride::duplicate, true, p, e, n);
            },
            [](const auto& c) {
                EXPECT_EQ(c.ccController, 74);
                // The controller number and the controller value are separate sliders; setting the
                // number to 74 must leave the value at its default, 0.
                EXPECT_EQ(c.ccValue, 0);
                EXPECT_TRUE(c.overrideCCValue);
                EXPECT_TRUE(c.duplicate);
                EXPECT_FALSE(c.overrideNote);
            }),
        on<VelocityProcessor>(
            "velocity min above max", [](auto& c) { c.maxValue = 90; },
            [](auto& p, auto& e, auto& n) { return postVelocityMinEdit(100.9, p, e, n); },
            [](const auto& c) {
                // 100.9 truncates to 100 and is kept although the stored maximum is 90; neither
                // bound is moved to fit the other.
                EXPECT_EQ(c.minValue, 100);
                EXPECT_EQ(c.maxValue, 90);
            }),
        on<VelocityProcessor>(
            "velocity steppers and mode", {},
            [](auto& p, auto& e, auto& n) {
                return postVelocityScaleEdit(150, p, e, n) && postVelocityShiftEdit(-20, p, e, n) &&
                       postVelocityModeEdit(2, p, e, n) && postVelocityMaxEdit(64.2, p, e, n);
            },
            [](const auto& c) {
                EXPECT_EQ(c.scalePercent, 150);
                EXPECT_EQ(c.shiftValue, -20);
                EXPECT_EQ(c.clipMode, 2);
                EXPECT_EQ(c.maxValue, 64);
            }),
        on<SplitProcessor>(
            "split below at 60", [](auto& c) { c.fromChannel = 7, c.splitKey = 10; },
            [](auto& p, auto& e, auto& n) {
                // Option 1 stores isHigh as false. The key is passed as a whole number, and the
                // source channel stored above must remain 7.
                return postSplitDirectionEdit(1, p, e, n) && postSplitKeyEdit(60, p, e, n);
            },
            [](const auto& c) {
                EXPECT_FALSE(c.isHigh);
                EXPECT_EQ(c.splitKey, 60);
                EXPECT_EQ(c.fromChannel, 7);
            }),
        on<SplitProcessor>(
            "split channels and steps", [](auto& c) { c.isHigh = false; },
            [](auto& p, auto& e, auto& n) {
                // The case starts with isHigh false, so option 0 has to change the flag for the
                // check to pass.
                return postSplitDirectionEdit(0, p, e, n) && postSplitChannelEdit(3, p, e, n) &&
                       postSplitFromChannelEdit(15, p, e, n) && postSplitStepsEdit(-12, p, e, n);
            },
            [](const auto& c) {
                EXPECT_TRUE(c.isHigh);
                EXPECT_EQ(c.outputChannel, 3);
                EXPECT_EQ(c.fromChannel, 15);
                EXPECT_EQ(c.transposeSteps, -12);
            }),
        on<ToggleProcessor>(
            "on status 185", {},
            [](auto& p, auto& e, auto& n) { return postToggleStatusEdit(ToggleMessage::on, 185, p, e, n); },
            [](const auto& c) {
                // 185 is 0xB9; clearing the low four bits leaves 0xB0.
                EXPECT_EQ(c.onStatus, 0xB0);
                // The off status is not edited in this case, so this is its default value.
                EXPECT_EQ(c.offStatus, 0xB0);
            }),
        on<ToggleProcessor>(
            "off status 150 and off size 2 bytes", {},
            [](auto& p, auto& e, auto& n) {
                return postToggleStatusEdit(ToggleMessage::off, 150.8, p, e, n) &&
                       postToggleSizeEdit(ToggleMessage::off, 0, p, e, n);
            },
            [](const auto& c) {
                // 150.8 truncates to 150, which is 0x96, and the mask leaves 0x90.
                EXPECT_EQ(c.offStatus, 0x90);
                EXPECT_EQ(c.offSize, 2);
                // Only the off size was edited; 3 is the default that the on size keeps.
                EXPECT_EQ(c.onSize, 3);
            }),
        on<ToggleProcessor>(
            "on value and on data 1", [](auto& c) { c.onData1 = 1, c.onData2 = 2; },
            [](auto& p, auto& e, auto& n) { return postToggleByteEdit(ToggleByte::onData2, 99, p, e, n); },
            [](const auto& c) {
                EXPECT_EQ(c.onData2, 99);
                EXPECT_EQ(c.onData1, 1);
            }),
        on<ToggleProcessor>(
            "toggle pickers", [](auto& c) { c.onSize = 2; },
            [](auto& p, auto& e, auto& n) {
                return postToggleModeEdit(1, p, e, n) && postToggleTriggerEdit(2, p, e, n) &&
                       postToggleSizeEdit(ToggleMessage::on, 1, p, e, n) &&
                       postToggleChangeChannelEdit(true, p, e, n) && postToggleOutputChannelEdit(12, p, e, n) &&
                       postToggleByteEdit(ToggleByte::triggerThreshold, 0.5, p, e, n);
            },
            [](const auto& c) {
                EXPECT_EQ(c.mode, 1);
                EXPECT_EQ(c.triggerType, 2);
                // The size starts at 2, so the 3 can only come from option 1.
                EXPECT_EQ(c.onSize, 3);
                EXPECT_TRUE(c.changeChannel);
                EXPECT_EQ(c.outputChannel, 12);
                // A slider at 0.5 truncates to 0; rounding could have given 1.
                EXPECT_EQ(c.triggerThreshold, 0);
                // None of the edits in this case sets this field, so it has to keep its default,
                // true.
                EXPECT_TRUE(c.forwardOriginal);
            }),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto processor = c.make();
        EXPECT_TRUE(c.edit(processor, engine, node));
        // At least one, not exactly one, because a case may chain several edits.
        EXPECT_GE(applyPosted(*processor), 1);
        c.expect(*processor);
        // The next case uses the same node id, often with another processor type, and must not
        // meet edits remembered from this one.
        forgetPendingConfigEdits(node);
    }
}

TEST_F(NoteToolEditsTest, OneFieldConfigurationsPostOnlyTheNewValue) {
    auto mono = std::make_shared<MonophonicProcessor>();
    EXPECT_TRUE(postMonophonicPriorityEdit(2, mono, engine, node));
    EXPECT_EQ(applyPosted(*mono), 1);
    // The comparison covers the whole object, so any extra key in the record would fail it, not
    // just a wrong mode.
    EXPECT_EQ(lastJSON, nlohmann::json({{"mode", 2}}));
    EXPECT_EQ(mono->configuration().mode, 2);
}

TEST_F(NoteToolEditsTest, StatusAndSizeConversions) {
    EXPECT_EQ(toggleStatusByte(150), 144);
    EXPECT_EQ(toggleStatusByte(185), 176);
    // 240 is 0xF0 and has no low bits to clear, so it passes unchanged, as does 128.
    EXPECT_EQ(toggleStatusByte(240), 240);
    EXPECT_EQ(toggleStatusByte(128), 128);
    EXPECT_EQ(toggleSizeIndex(2), 0);
    EXPECT_EQ(toggleSizeIndex(3), 1);
    // No size edit stores 7; the case covers a configuration that holds it anyway.
    EXPECT_EQ(toggleSizeIndex(7), 1);
    EXPECT_EQ(splitDirectionIndex(true), 0);
    EXPECT_EQ(splitDirectionIndex(false), 1);
    // NaN from a slider posts nothing.
    auto toggle = std::make_shared<ToggleProcessor>();
    // The status edit has its own NaN check, separate from the one in storeTruncated that the byte
    // edit below relies on, so both are tested.
    EXPECT_FALSE(postToggleStatusEdit(ToggleMessage::on, std::nan(""), toggle, engine, node));
    EXPECT_FALSE(postToggleByteEdit(ToggleByte::onData1, std::nan(""), toggle, engine, node));
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
}

TEST_F(NoteToolEditsTest, ClearingALiveValuePostsOneCommandAndNoConfiguration) {
    EXPECT_TRUE(postClearLiveValue(engine, node, kSemitonesUpPortID));
    const auto commands = engine->drainCommandQueueForTesting();
    // ASSERT, not EXPECT, because the next line indexes the vector and must not run if it is
    // empty.
    ASSERT_EQ(commands.size(), 1u);
    const auto* clear = commands[0].as<EngineCommand::ClearMIDILearnLiveValue>();
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->nodeID, node);
    // Compared with the literal text, so a change to the port's constant fails here too.
    EXPECT_EQ(clear->portID, "semitonesUp");
    EXPECT_FALSE(postClearLiveValue(nullptr, node, kSemitonesDownPortID));
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
}

TEST_F(NoteToolEditsTest, WithoutAnEngineOrProcessorNothingIsPosted) {
    auto set = std::make_shared<SetProcessor>();
    EXPECT_FALSE(postSetOverrideEdit(SetOverride::note, true, set, nullptr, node));
    // The engine exists here, so the false comes from the missing processor. Together with the
    // line above, each of the two is left out once.
    EXPECT_FALSE(postSetValueEdit(SetValue::note, 10, nullptr, engine, node));
    EXPECT_FALSE(postDurationEdit(10, std::shared_ptr<DurationProcessor>(), engine, node));
    // Still equal to a default configuration: the edit without an engine left no trace in the
    // processor.
    EXPECT_EQ(set->configuration(), SetProcessorConfig{});
    EXPECT_TRUE(engine->drainCommandQueueForTesting().empty());
}

}  // namespace
}  // namespace qv
