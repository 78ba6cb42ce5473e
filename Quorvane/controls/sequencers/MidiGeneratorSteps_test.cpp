// The generator panel's rules on its configuration: what each step's bytes
// show as, the bytes a kind or a new step starts with, the selection rule,
// and the step mutations, as tables where they are tables.
#include "Quorvane/controls/sequencers/MidiGeneratorSteps.h"

#include <gtest/gtest.h>

#include "Quorvane/processors/sequencers/MidiGeneratorProcessor.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Sets the bytes alone and leaves the id, wait and gate as a new step has them. The tests below
// tell steps apart by those ids.
GeneratorStepConfig stepOf(Bytes bytes) {
    GeneratorStepConfig step;
    step.bytes = std::move(bytes);
    return step;
}

// A configuration of `n` default steps (note-ons), selecting the one at `selected`.
MidiGeneratorProcessorConfig withSteps(std::size_t n, std::optional<std::size_t> selected = std::nullopt) {
    MidiGeneratorProcessorConfig config;
    // Drops whatever steps a new configuration starts with, so that the count is exactly n.
    config.steps.clear();
    // The notes rise from 60, so the steps differ in their bytes as well as in their ids.
    for (std::size_t i = 0; i < n; ++i) config.steps.push_back(stepOf({0x90, static_cast<std::uint8_t>(60 + i), 100}));
    if (selected) config.selectedStepID = config.steps.at(*selected).id;
    return config;
}

// Copies the ids in list order, so an order taken before a mutation can be compared with the one
// after it.
std::vector<UUID> idsOf(const MidiGeneratorProcessorConfig& config) {
    std::vector<UUID> ids;
    for (const auto& s : config.steps) ids.push_back(s.id);
    return ids;
}

TEST(MidiGeneratorSteps, NoteNamesUseSharpsAndClampTheirNumber) {
    EXPECT_EQ(generatorNoteName(0), "C-1");
    EXPECT_EQ(generatorNoteName(60), "C4");
    EXPECT_EQ(generatorNoteName(61), "C#4");
    EXPECT_EQ(generatorNoteName(127), "G9");
    // Numbers outside 0 to 127 take the name of the nearest end instead of failing.
    EXPECT_EQ(generatorNoteName(-40), "C-1");
    EXPECT_EQ(generatorNoteName(1000), "G9");
    const auto options = generatorNoteOptions();
    ASSERT_EQ(options.size(), 128u);
    EXPECT_EQ(options[60], "C4");
    EXPECT_EQ(options[127], "G9");
}

TEST(MidiGeneratorSteps, KindSummaryAndBendFollowTheBytes) {
    // One step's bytes with the results of all four reading functions. The bend is checked for
    // every kind, since it is computed from the data bytes without regard to the status.
    struct Case {
        Bytes bytes;
        int kind;
        GeneratorStepSummary summary;
        int bend;
        int channel;
    };
    // Several rows are short or odd on purpose. 95 40 has no velocity, so it is kind 0 while its
    // text says Off. 3C 0A has no status byte, yet its low nibble 12 is shown as channel 13. F8 is
    // listed as SysEx but is kind 0.
    const std::vector<Case> cases = {
        {{0x90, 0x3C, 0x64}, 0, {"Note", "1", "C4 v100"}, (100 << 7) | 60, 0},
        {{0x90, 0x3C, 0x00}, 1, {"Off", "1", "C4"}, 60, 0},
        {{0x95, 0x40}, 0, {"Off", "6", "E4"}, (64 << 7) | 0x40, 5},
        {{0x80}, 1, {"Off", "1", "C4"}, 8192, 0},
        {{0xA0, 0x3C, 0x40}, 0, {"Msg", "1", "A0 3C 40"}, (0x40 << 7) | 0x3C, 0},
        {{0x3C, 0x0A}, 0, {"Msg", "13", "3C 0A"}, (64 << 7) | 0x0A, 12},
        {{0xB4, 0x01, 0x7F}, 2, {"CC", "5", "1 = 127"}, (127 << 7) | 1, 4},
        {{0xB0}, 2, {"CC", "1", "0 = 0"}, 8192, 0},
        {{0xC0, 0x05}, 3, {"Program", "1", "5"}, (64 << 7) | 5, 0},
        {{0xD2, 0x40}, 5, {"After", "3", "64"}, (64 << 7) | 0x40, 2},
        {{0xE0, 0x00, 0x40}, 4, {"Bend", "1", "8192"}, 8192, 0},
        {{0xE1, 0x05}, 4, {"Bend", "2", "8197"}, 8197, 1},
        // The list shows the bytes' value uncapped; the Bend row caps it.
        {{0xE0, 0x7F, 0xFF}, 4, {"Bend", "1", "32767"}, 16383, 0},
        {{0xF0, 0x7D, 0x00, 0xF7}, 6, {"SysEx", "-", "4 bytes"}, (0x00 << 7) | 0x7D, 0},
        {{0xF8}, 0, {"SysEx", "-", "1 bytes"}, 8192, 0},
        {{}, 0, {"Note", "-", "-"}, 8192, 0},
    };
    for (const auto& c : cases) {
        const auto step = stepOf(c.bytes);
        // Names the failing row by its data text, since the loop runs many cases through the same
        // four checks.
        SCOPED_TRACE(generatorStepSummary(step).data);
        EXPECT_EQ(generatorStepKind(step), c.kind);
        EXPECT_EQ(generatorStepSummary(step), c.summary);
        EXPECT_EQ(generatorStepBendValue(step), c.bend);
        EXPECT_EQ(generatorStepChannel(step), c.channel);
    }
}

TEST(MidiGeneratorSteps, ChangingTheTypeAndAddingAStepStartFromDifferentBytes) {
    // Channel 5 shows up as the low nibble of the status in all kinds but SysEx, whose first byte
    // carries no channel.
    const std::vector<Bytes> byKind = {{0x95, 0x3C, 0x64}, {0x85, 0x3C, 0x00}, {0xB5, 0x01, 0x7F},      {0xC5, 0x00},
                                       {0xE5, 0x00, 0x40}, {0xD5, 0x40},       {0xF0, 0x7D, 0x00, 0xF7}};
    for (int kind = 0; kind < 7; ++kind) EXPECT_EQ(generatorKindDefaultBytes(kind, 5), byKind[kind]) << kind;
    // Kinds outside 0 to 6, on either side, give the note-on and still keep the channel passed in.
    EXPECT_EQ(generatorKindDefaultBytes(9, 2), (Bytes{0x92, 0x3C, 0x64}));
    EXPECT_EQ(generatorKindDefaultBytes(-1, 0), (Bytes{0x90, 0x3C, 0x64}));

    // The last two rows are status bytes with no entry of their own: 0xD0 and 0x91 both give the
    // plain note-on, and 0x91 loses its channel nibble.
    const std::vector<std::pair<std::uint8_t, Bytes>> added = {
        {0x80, {0x80, 0x3C, 0x40}}, {0x90, {0x90, 0x3C, 0x64}}, {0xB0, {0xB0, 0x07, 0x7F}},
        {0xC0, {0xC0, 0x00}},       {0xE0, {0xE0, 0x00, 0x40}}, {0xF0, {0xF0, 0x7D, 0x00, 0xF7}},
        {0xD0, {0x90, 0x3C, 0x64}}, {0x91, {0x90, 0x3C, 0x64}}};
    for (const auto& [status, bytes] : added) EXPECT_EQ(generatorNewStepBytes(status), bytes) << int(status);
}

TEST(MidiGeneratorSteps, TheSelectedStepsRowsKeepOneHeightWhateverTheKind) {
    // What is left of 144 for each kind. Kind 2 has a second data field and so needs 22 less than
    // kind 1; kind 0 adds a gate row on top and fills the height.
    const double filler[7] = {0, 44, 22, 44, 44, 44, 66};
    for (int kind = 0; kind < 7; ++kind) EXPECT_EQ(generatorStepFieldsFiller(kind), filler[kind]) << kind;
}

TEST(MidiGeneratorSteps, WaitAndGateShowTheirDefaults) {
    auto step = stepOf({0x90, 0x3C, 0x64});
    EXPECT_EQ(generatorStepWait(step, 500), 500);
    // A negative wait of the step's own is shown as 0; it does not fall back to the default of
    // 500.
    step.delayAfterMs = -20;
    EXPECT_EQ(generatorStepWait(step, 500), 0);
    step.delayAfterMs = 120;
    EXPECT_EQ(generatorStepWait(step, 500), 120);
    EXPECT_EQ(generatorStepGate(step), 0);
    // A stored 0 and a missing duration look the same to the Gate row.
    step.noteDurationMs = 0;
    EXPECT_EQ(generatorStepGate(step), 0);
    step.noteDurationMs = 250;
    EXPECT_EQ(generatorStepGate(step), 250);
}

TEST(MidiGeneratorSteps, SelectionRuleAndShownSelection) {
    // The selection is reset explicitly, so the test does not depend on what a new configuration
    // has selected.
    auto config = withSteps(3);
    config.selectedStepID.reset();
    ensureGeneratorSelection(config);
    EXPECT_EQ(config.selectedStepID, config.steps[0].id);

    auto file = withSteps(3);
    // With a source mode other than 0 the step list is not in use, so nothing may be selected
    // although there are steps.
    file.sourceMode = 1;
    file.selectedStepID.reset();
    ensureGeneratorSelection(file);
    EXPECT_FALSE(file.selectedStepID);

    auto empty = withSteps(0);
    ensureGeneratorSelection(empty);
    EXPECT_FALSE(empty.selectedStepID);
    // -1 tells an empty list apart from 0, which stands for the first step or a stale selection.
    EXPECT_EQ(generatorSelectedIndex(empty), -1);
    EXPECT_FALSE(generatorShownSelection(empty));

    // A stale id stays: the editor shows the first step, the list no row.
    auto stale = withSteps(3);
    const UUID gone = UUID::random();
    stale.selectedStepID = gone;
    ensureGeneratorSelection(stale);
    EXPECT_EQ(stale.selectedStepID, gone);
    EXPECT_EQ(generatorSelectedIndex(stale), 0);
    EXPECT_EQ(generatorShownSelection(stale), gone);

    EXPECT_EQ(generatorSelectedIndex(withSteps(3, 2)), 2);
    auto unselected = withSteps(3);
    EXPECT_EQ(generatorShownSelection(unselected), unselected.steps[0].id);
}

TEST(MidiGeneratorSteps, MovesSwapNeighboursAndKeepTheMovedStepSelected) {
    auto config = withSteps(2, 0);
    const auto ids = idsOf(config);
    // Moving the first step up has no neighbour to swap with and must leave the order alone.
    moveGeneratorStepUp(config, ids[0]);
    EXPECT_EQ(idsOf(config), ids);
    moveGeneratorStepDown(config, ids[0]);
    EXPECT_EQ(idsOf(config), (std::vector<UUID>{ids[1], ids[0]}));
    // The selection is an id and not a position, so it stays with the step as that goes from index
    // 0 to 1.
    EXPECT_EQ(config.selectedStepID, ids[0]);
    moveGeneratorStepDown(config, ids[0]);  // now last
    EXPECT_EQ(idsOf(config), (std::vector<UUID>{ids[1], ids[0]}));
    moveGeneratorStepUp(config, ids[0]);
    EXPECT_EQ(idsOf(config), ids);
}

TEST(MidiGeneratorSteps, DeleteSelectsTheFollowingOrTheNewLastStepAndKeepsTheLastStep) {
    auto one = withSteps(1, 0);
    // The id is taken from the same configuration that is being edited. With a single step nothing
    // is erased, so it stays readable throughout.
    deleteGeneratorStep(one, one.steps[0].id);
    EXPECT_EQ(one.steps.size(), 1u);

    auto last = withSteps(3, 2);
    auto ids = idsOf(last);
    // Index 2 was the last one, so the selection falls back to the new last step, index 1.
    deleteGeneratorStep(last, ids[2]);
    EXPECT_EQ(idsOf(last), (std::vector<UUID>{ids[0], ids[1]}));
    EXPECT_EQ(last.selectedStepID, ids[1]);

    auto middle = withSteps(3, 1);
    ids = idsOf(middle);
    // The step after the deleted one moves into index 1 and is selected.
    deleteGeneratorStep(middle, ids[1]);
    EXPECT_EQ(idsOf(middle), (std::vector<UUID>{ids[0], ids[2]}));
    EXPECT_EQ(middle.selectedStepID, ids[2]);
}

TEST(MidiGeneratorSteps, AStepIsAddedAfterTheSelectedOneOrAtTheEnd) {
    auto config = withSteps(3, 1);
    const auto ids = idsOf(config);
    // The new step goes to index 2, directly behind the selected index 1, and pushes the old third
    // step to index 3.
    insertGeneratorStep(config, 0xB0, ids[1]);
    ASSERT_EQ(config.steps.size(), 4u);
    const auto& added = config.steps[2];
    EXPECT_EQ(added.bytes, (Bytes{0xB0, 0x07, 0x7F}));
    EXPECT_EQ(config.selectedStepID, added.id);
    // The default wait of the configuration is written into the new step, rather than the field
    // being left empty.
    EXPECT_EQ(added.delayAfterMs, 500);
    EXPECT_FALSE(added.noteDurationMs);
    EXPECT_EQ(config.steps[3].id, ids[2]);

    auto empty = withSteps(0);
    insertGeneratorStep(empty, 0xE0, std::nullopt);
    ASSERT_EQ(empty.steps.size(), 1u);
    EXPECT_EQ(empty.selectedStepID, empty.steps[0].id);

    auto stale = withSteps(2);
    // An id that matches no step is treated like no selection: the step goes to the end and is
    // selected.
    insertGeneratorStep(stale, 0x90, UUID::random());
    EXPECT_EQ(stale.steps.size(), 3u);
    EXPECT_EQ(stale.selectedStepID, stale.steps[2].id);
}

TEST(MidiGeneratorSteps, FieldMutationsRewriteOnlyWhatTheStepHas) {
    auto config = withSteps(1, 0);
    const UUID id = config.steps[0].id;
    // The reference stays good through the whole test, because none of the mutations used here
    // adds or removes a step.
    auto& step = config.steps[0];

    step.bytes = {0x94, 0x3C, 0x64};
    step.noteDurationMs = 300;
    step.delayAfterMs = 80;
    // Starts from channel nibble 4 with a gate and a wait, to show that a change of type keeps the
    // channel and the wait but clears the gate.
    changeGeneratorStepType(config, id, 2);
    EXPECT_EQ(step.bytes, (Bytes{0xB4, 0x01, 0x7F}));
    EXPECT_FALSE(step.noteDurationMs);
    EXPECT_EQ(step.delayAfterMs, 80);

    // Only the low nibble changes: B4 becomes B9 and the step is still a CC.
    setGeneratorStepChannel(config, id, 9);
    EXPECT_EQ(step.bytes[0], 0xB9);
    // Data values are limited to a byte, so 300 is stored as 0xFF and -4 as 0x00.
    setGeneratorStepData1(config, id, 300);
    setGeneratorStepData2(config, id, -4);
    EXPECT_EQ(step.bytes, (Bytes{0xB9, 0xFF, 0x00}));

    // The setters do not lengthen a step: C0 alone has neither data byte, so both calls leave it
    // as it is.
    step.bytes = {0xC0};
    setGeneratorStepData1(config, id, 5);
    setGeneratorStepData2(config, id, 5);
    EXPECT_EQ(step.bytes, (Bytes{0xC0}));
    step.bytes.clear();
    setGeneratorStepChannel(config, id, 3);
    EXPECT_TRUE(step.bytes.empty());

    step.bytes = {0xE3, 0x00, 0x40};
    setGeneratorStepBend(config, id, 16383);
    EXPECT_EQ(step.bytes, (Bytes{0xE3, 0x7F, 0x7F}));
    // A SysEx step turns into a pitch bend. It has no channel, so the status is E0, and 99999 is
    // limited to 16383, which gives 7F 7F.
    step.bytes = {0xF0, 0x01, 0xF7};
    setGeneratorStepBend(config, id, 99999);
    EXPECT_EQ(step.bytes, (Bytes{0xE0, 0x7F, 0x7F}));

    // A gate of 0 is stored as no duration at all, not as the number 0.
    setGeneratorStepGate(config, id, 0);
    EXPECT_FALSE(step.noteDurationMs);
    setGeneratorStepGate(config, id, 250);
    EXPECT_EQ(step.noteDurationMs, 250);
    setGeneratorStepWait(config, id, 40);
    EXPECT_EQ(step.delayAfterMs, 40);
}

TEST(MidiGeneratorSteps, MutationsOfAVanishedStepChangeNothing) {
    // One of the steps is selected, so a mutation that moved the selection to the vanished id
    // would show up in the comparison.
    const auto before = withSteps(2, 1);
    const UUID gone = UUID::random();
    // Covers the mutations that look up a step they need. insertGeneratorStep is not among them,
    // because it adds a step even when the given id is unknown.
    const std::vector<std::function<void(MidiGeneratorProcessorConfig&)>> mutations = {
        [&](auto& c) { selectGeneratorStep(c, gone); },        [&](auto& c) { moveGeneratorStepUp(c, gone); },
        [&](auto& c) { moveGeneratorStepDown(c, gone); },      [&](auto& c) { deleteGeneratorStep(c, gone); },
        [&](auto& c) { changeGeneratorStepType(c, gone, 3); }, [&](auto& c) { setGeneratorStepChannel(c, gone, 3); },
        [&](auto& c) { setGeneratorStepData1(c, gone, 3); },   [&](auto& c) { setGeneratorStepData2(c, gone, 3); },
        [&](auto& c) { setGeneratorStepBend(c, gone, 3); },    [&](auto& c) { setGeneratorStepWait(c, gone, 3); },
        [&](auto& c) { setGeneratorStepGate(c, gone, 3); }};
    for (const auto& mutate : mutations) {
        // Each mutation gets its own copy, ids included, so a change made by one cannot hide or
        // cause a failure in the next.
        auto config = before;
        mutate(config);
        EXPECT_EQ(config, before);
    }
}

}  // namespace
}  // namespace qv
