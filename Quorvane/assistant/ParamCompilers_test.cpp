/*
 * Checks the parameter compilers from the graph text inward: an expression is parsed, its keyword
 * picks a compiler, and the resulting configuration is compared with an expected one. Most cases
 * are rows of text and dictionary, and the patch map and LFO source tests look at single entries
 * and nodes instead. The later tests call the number, note and list readers directly, including
 * values at the edge of 64-bit arithmetic.
 */
#include "Quorvane/assistant/ParamCompilers.h"

#include <gtest/gtest.h>

#include "Quorvane/assistant/NodeKeywords.h"
#include "Quorvane/assistant/ParamReadings.h"

namespace qv::dsl {
namespace {

// Takes the same steps for every case: parse, lower the keyword's case, dispatch. A failure can
// thus come from the parser or the dispatch as well as from a compiler.
CompiledParams paramsOf(std::string_view expression) {
    const auto node = parseNodeExpression(expression);
    return compileParamsForKeyword(lowerCased(node.name), node.params);
}
ConfigDictionary configOf(std::string_view expression) {
    return paramsOf(expression).config;
}

// Builds the list from 64-bit integers, the type chordConfig stores, so that the comparison is
// between like values.
ConfigList ints(std::initializer_list<std::int64_t> values) {
    ConfigList list;
    for (auto v : values) list.emplace_back(v);
    return list;
}

using Cases = std::vector<std::pair<std::string, ConfigDictionary>>;

// Compares whole dictionaries, so an unexpected extra key fails just like an absent one. The text
// is printed on failure because all rows share one assertion.
void expectConfigs(const Cases& cases) {
    for (const auto& [text, config] : cases) EXPECT_EQ(configOf(text), config) << text;
}

// Many rows come in pairs that fix a boundary: "D" against "d" shows that note names are
// case-sensitive, and "Minor" against "minor" that chord names are. Rows with an empty dictionary
// pin down that nothing at all is stored, not even a default.
TEST(ParamCompilers, NoteAndTimingTools) {
    expectConfigs({
        {"scale(D, minor)", {{"rootKey", 2}, {"scaleType", 1}}},
        {"scale(d, minor)", {{"rootKey", 0}, {"scaleType", 1}}},
        {"scale(root: D, minor)", {{"rootKey", 0}}},
        {"scale(E, blues, DOWN)", {{"rootKey", 4}, {"scaleType", 5}, {"direction", 1}}},
        {"scale(E, nope, sideways)", {{"rootKey", 4}, {"scaleType", 0}, {"direction", 2}}},
        {"chord(minor)", {}},
        {"chord(Minor)", {{"preset", 1}}},
        {"chord(CUSTOM)", {{"preset", 45}}},
        {"chord(custom: [0, 3, 7])", {{"preset", 45}, {"customIntervals", ints({0, 3, 7})}}},
        {"chord(noRoot: true, Minor)", {{"suppressRoot", true}}},
        {"arp(UP, 1/16)", {{"pattern", 0}, {"ticksPerStep", 6}}},
        {"arp(up, 1/32)", {{"pattern", 0}, {"ticksPerStep", 12}}},
        {"arp(gate: abc)", {{"gatePercent", 80}}},
        {"arp(gate: 60, up)", {{"gatePercent", 60}, {"ticksPerStep", 12}}},
        {"arp(asplayed, dot_1/8, x, oct: 2, latch: True)",
         {{"pattern", 5}, {"ticksPerStep", 18}, {"octaveRange", 2}, {"latch", false}}},
        {"split(C#3)", {{"splitKey", 49}}},
        {"split(64)", {{"splitKey", 64}}},
        {"split(H2)", {{"splitKey", 60}}},
        {"mono(Highest)", {{"mode", 2}}},
        {"strum(down, 30ms)", {{"direction", 1}, {"spreadMs", 50}}},
        {"duration(x: 1, 300)", {{"durationMs", 300}}},
        {"latch(exclusive: yes)", {{"exclusiveMode", false}}},
        {"humanize(vel: 5, time: x, 9)", {{"velocitySpread", 5}, {"timingSpread", 20}}},
        {"quantize(1/32, strength: 90)", {{"gridIndex", 3}, {"strength", 90}}},
        {"delay(250)", {{"delayMs", 250}}},
        {"duplicate(vel: 80%, transpose: +12, ch: 2)",
         {{"velocityScale", 80}, {"transposeSteps", 12}, {"outputChannel", 1}}},
        {"roundrobin(ch: 0)", {{"startChannel", 0}}},
        {"roundrobin(3, ch: x)", {{"poolSize", 3}, {"startChannel", 0}}},
        {"clock(128.5, start: true)", {{"bpm", 128.5}, {"sendStart", true}}},
        {"clock(fast)", {{"bpm", 120.0}}},
        {"arp", {}},
        {"arp()", {}},
    });
}

TEST(ParamCompilers, ControlFilterAndRoutingTools) {
    // Builds an expected route with channels counted from 0, as they are stored; no target stands
    // for a block. "2 -> BLOCK" is therefore route(1, nullopt), and "3->4" is route(2, 3).
    const auto route = [](std::int64_t from, std::optional<std::int64_t> to) {
        ConfigDictionary destination =
            to ? ConfigDictionary{{"kind", "channel"}, {"channel", *to}} : ConfigDictionary{{"kind", "block"}};
        return ConfigValue(ConfigDictionary{{"from", from}, {"destination", destination}});
    };
    // Masks are written as totals: 513 is channels 1 and 10 (1 + 512), and 59 is all six message
    // kinds without cc (63 - 4). Byte settings stop at 255, as with "CC300", while the ranges of
    // ccmap, randomizer and ccsplit are stored unclamped.
    expectConfigs({
        {"chfilter()", {{"channelMask", 0}}},
        {"chfilter(0, 17)", {{"channelMask", 0}}},
        {"chfilter(1, 10)", {{"channelMask", 513}}},
        {"chrouter", {{"routes", ConfigList{}}}},
        {"chrouter(1->1)", {{"routes", ConfigList{}}}},
        {"chrouter(2 -> BLOCK)", {{"routes", ConfigList{route(1, std::nullopt)}}}},
        {"chrouter(1->2->3, 3->4)", {{"routes", ConfigList{route(2, 3)}}}},
        {"filter(allow: notes)", {{"valVoiceMessages", 1}}},
        {"filter(allow: notes, cc)", {{"valVoiceMessages", 1}}},
        {"filter(allow: [notes, cc])", {{"valVoiceMessages", 0}}},
        {"filter(block: cc)", {{"valVoiceMessages", 59}}},
        {"filter(block: cc, allow: pressure)", {{"valVoiceMessages", 16}}},
        {"filter", {{"valVoiceMessages", 63}}},
        {"smooth(50, threshold: 2)", {{"slewMs", 50}, {"threshold", 2}}},
        {"lfo(cc74, saw, rate: 2.5)", {{"targetCC", 74}, {"waveform", 3}, {"rateHz", 2.5}}},
        {"lfo(CC300)", {{"targetCC", 255}}},
        {"lfo(rate: 2, CC74)", {{"rateHz", 2.0}, {"waveform", 0}}},
        {"lfo(depth: 20-100)", {{"depthMin", 20}, {"depthMax", 100}}},
        {"lfo(depth: 20..100)", {{"depthMin", 0}, {"depthMax", 127}}},
        {"lfo(sync: true, div: 8, triggered: true)",
         {{"syncToMidiClock", true}, {"clockDivision", 8}, {"triggeredMode", true}}},
        {"threshold(between: 10..90)", {{"mode", 2}, {"lowThreshold", 10}, {"highThreshold", 90}}},
        {"threshold(between: 10-90)", {{"mode", 2}, {"lowThreshold", 10}, {"highThreshold", 90}}},
        {"threshold(above: 300)", {{"mode", 0}, {"lowThreshold", 255}}},
        {"threshold(below: x, remap: 5..-3)",
         {{"mode", 1}, {"highThreshold", 32}, {"remapOutput", true}, {"remapMin", 5}, {"remapMax", 0}}},
        {"ccmap(any->7)", {{"sourceCC", 200}, {"destCC", 7}}},
        {"ccmap(74)", {}},
        {"ccmap(1->2, scale: 50, range: -10-300)",
         {{"sourceCC", 1}, {"destCC", 2}, {"scalePercent", 50}, {"outputMin", -10}, {"outputMax", 300}}},
        {"curve(exp, 0.25, apply: Both)", {{"curveType", 2}, {"intensity", 0.25}, {"applyTo", 2}}},
        {"curve(log, x)", {{"curveType", 1}, {"intensity", 0.8}}},
        {"randomizer(vel: 10-20, cc: x)",
         {{"randomizeVelocity", true},
          {"velocityMin", 10},
          {"velocityMax", 20},
          {"randomizeCCValue", true},
          {"ccValueMin", 0},
          {"ccValueMax", 127}}},
        {"convert(cc->NOTE)", {{"inputType", 1}, {"outputType", 0}}},
        {"convert(cc->x)", {{"inputType", 1}, {"outputType", 1}}},
        {"set(value: 64)", {{"ccValue", 64}}},
        {"set(note: C4, ch: 10, vel: x)",
         {{"overrideNote", true},
          {"noteValue", 60},
          {"overrideChannel", true},
          {"channelValue", 9},
          {"overrideOnVelocity", true},
          {"onVelocityValue", 100}}},
        {"panic(trigger: cc(64))", {{"triggerCC", 64}}},
        {"panic(trigger: CC())", {}},
        {"panic(trigger: 64)", {}},
        {"ccsplit(1, 7)", {{"sourceCC", 7}}},
        {"ccsplit(cc: 3, invert: true, limit: 10-20, dest: 9, ch: 2)",
         {{"sourceCC", 3},
          {"inverse", true},
          {"limitEnabled", true},
          {"limitMin", 10},
          {"limitMax", 20},
          {"setController", true},
          {"destCC", 9},
          {"setChannel", true},
          {"channelValue", 1}}},
    });

    // Mixes two identical routes with two entries that must be skipped, one with a source above
    // 127 and one with no source. Both copies stay in the route list, in order.
    auto patch = configOf("patchmap(1->5, 1->5, 200->1, ->3)");
    // Asserted rather than expected, because at() below needs the key to be there.
    ASSERT_TRUE(patch.contains("routes"));
    EXPECT_EQ(patch.at("routes"),
              (ConfigList{ConfigDictionary{{"from", 1}, {"to", 5}}, ConfigDictionary{{"from", 1}, {"to", 5}}}));
    EXPECT_EQ(patch.at("mapTable").asList()->at(1), ConfigValue(5));
    // Mapping a program to itself must leave out the route list and give the identity table.
    patch = configOf("patchmap(3->3)");
    EXPECT_FALSE(patch.contains("routes"));
    const auto& table = *patch.at("mapTable").asList();
    // Stops the test on a wrong size, since the loop would otherwise index past the end of the
    // table.
    ASSERT_EQ(table.size(), 128u);
    for (std::int64_t i = 0; i < 128; ++i) EXPECT_EQ(table[static_cast<std::size_t>(i)], ConfigValue(i));
}

// The depth comes before the range here, so this also covers the search for the range ahead of the
// main loop. The configuration stays empty because the depth arrives through a connection.
TEST(ParamCompilers, LfoDepthSourceFeedsDepthMax) {
    const auto r = paramsOf("lfo(depth: $CC(1), range: 10..20)");
    EXPECT_TRUE(r.config.empty());
    // Has to be an assertion, as the lines below read the last connection and the third node.
    ASSERT_EQ(r.nodes.size(), 3u);
    // The three source nodes take indexes 0 to 2 and the LFO comes after them as 3, so the last
    // source node feeds its depthMax.
    EXPECT_EQ(r.valueConnections.back(), (DSLValueConnection{2, 3, "depthMax"}));
    // The offset is the low end of "10..20".
    EXPECT_EQ(r.nodes[2].config.at("offsetValue"), ConfigValue(10.0));
}

// Notes count 12 per octave from C-1 at 0, so "A#3" is 12 * (3 + 1) + 10 = 58. Lower-case and flat
// names are refused, while a plain integer passes without a range check, as -7 shows. In lists the
// brackets are optional, and items that aren't whole numbers are skipped.
TEST(ParamReadings, NoteNumbersListsAndSections) {
    EXPECT_EQ(parseNoteNumber("C4"), 60);
    EXPECT_EQ(parseNoteNumber("C-1"), 0);
    EXPECT_EQ(parseNoteNumber(" A#3 "), 58);
    EXPECT_EQ(parseNoteNumber("c4"), std::nullopt);
    EXPECT_EQ(parseNoteNumber("Cb4"), std::nullopt);
    EXPECT_EQ(parseNoteNumber("-7"), -7);
    EXPECT_EQ(parseIntList("[0, 4, 7]"), (std::vector<std::int64_t>{0, 4, 7}));
    EXPECT_EQ(parseIntList("0,4,7"), (std::vector<std::int64_t>{0, 4, 7}));
    EXPECT_EQ(parseIntList("[[1, x, 2.5, 3]]"), (std::vector<std::int64_t>{1, 3}));
}

// The back end writes these texts: none may reach undefined arithmetic.
TEST(ParamReadings, HostileNumbersGiveDefaults) {
    EXPECT_EQ(parseNoteNumber("C99999999999999999999"), std::nullopt);
    // This octave fits in 64 bits but the note does not: 12 * (768614336404564650 + 1) is
    // 9223372036854775812, five above the largest value. The next line goes past the lower end in
    // the same way.
    EXPECT_EQ(parseNoteNumber("B768614336404564650"), std::nullopt);
    EXPECT_EQ(parseNoteNumber("C-768614336404564652"), std::nullopt);
    // The smallest 64-bit value, from which the step to a channel counted from 0 could not
    // subtract 1 without overflow.
    EXPECT_EQ(readChannel("-9223372036854775808"), std::nullopt);
    EXPECT_EQ(integerPart(1e30), std::nullopt);
    // Exactly the smallest 64-bit integer, which a double can hold, so it is accepted while 1e30
    // is not.
    EXPECT_EQ(integerPart(-9223372036854775808.0), INT64_MIN);
    // The same kinds of number sent through whole expressions. Each unreadable end or value takes
    // its own default: "-1e19-5" loses only its low end and keeps 5, and flags such as
    // overrideNote are still set.
    expectConfigs({
        {"duplicate(ch: -9223372036854775808)", {{"outputChannel", 0}}},
        {"set(note: C99999999999999999999)", {{"overrideNote", true}, {"noteValue", 60}}},
        {"split(B768614336404564650)", {{"splitKey", 60}}},
        {"lfo(depth: 1e30-nan)", {{"depthMin", 0}, {"depthMax", 127}}},
        {"lfo(depth: -1e30-1e30)", {{"depthMin", 0}, {"depthMax", 127}}},
        {"threshold(between: inf..1e300)", {{"mode", 2}, {"lowThreshold", 0}, {"highThreshold", 127}}},
        {"ccmap(1->2, range: -1e19-5)", {{"sourceCC", 1}, {"destCC", 2}, {"outputMin", 0}, {"outputMax", 5}}},
        {"randomizer(note: 1e30-1e30)", {{"randomizeNote", true}, {"noteMin", 0}, {"noteMax", 127}}},
        {"lfo(CC99999999999999999999)", {{"targetCC", 11}}},
        {"clock(1e999)", {{"bpm", 120.0}}},
        {"clock(nan)", {{"bpm", 120.0}}},
    });
    // Opens 40000 brackets and closes one. A reader that recursed once per bracket could run out
    // of stack, so returning at all is part of what is checked, along with the empty
    // configuration.
    std::string deep = "chord(custom: ";
    for (int i = 0; i < 20000; ++i) deep += "[(";
    deep += ")";
    EXPECT_TRUE(configOf(deep).empty());
}

}  // namespace
}  // namespace qv::dsl
