/*
 * Compiles short graph texts and compares node kinds, configurations and connections by index.
 * Because nodes are numbered in the order they are appended, the expected lists also fix the order
 * in which helpers, branches and wiring additions are made. Later cases cover the exact name
 * reported for an unknown node, reuse of one compiler, and the keyword table.
 */
#include "Quorvane/assistant/DSLCompiler.h"

#include <gtest/gtest.h>

#include "Quorvane/assistant/NodeKeywords.h"

namespace qv {
namespace {

std::vector<std::string> kinds(const DSLCompileResult& r) {
    std::vector<std::string> out;
    for (const auto& n : r.nodes) out.push_back(n.toolType);
    return out;
}

using Kinds = std::vector<std::string>;
using Wires = std::vector<DSLConnection>;

// Uses a fresh compiler for each text. A failed compile is recorded with its text and yields an
// empty result, so the test can go on.
DSLCompileResult compiled(std::string_view text) {
    DSLCompiler compiler;
    auto outcome = compiler.compile(text);
    // The error may only be read when the outcome is not ok, hence the second test inside the
    // message.
    EXPECT_TRUE(outcome.ok()) << text << ": " << (outcome.ok() ? "" : outcome.error().errorDescription());
    return outcome.ok() ? outcome.value() : DSLCompileResult{};
}

TEST(DSLCompiler, ChainsAndGroupsGiveTheirNodesAndConnections) {
    auto r = compiled("in -> transpose(+12) -> out");
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "Transpose", "MidiOut"}));
    EXPECT_EQ(r.nodes[1].config, (ConfigDictionary{{"semitones", 12}}));
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {1, 2}}));
    EXPECT_EQ(r.name, "AI Studio");

    r = compiled("in -> [transpose(+12) -> out, transpose(-12) -> out]");
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "Transpose", "MidiOut", "Transpose", "MidiOut"}));
    // Both branches start from node 0, and each runs to its own output.
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {1, 2}, {0, 3}, {3, 4}}));

    // The node after a group starts a chain of its own.
    r = compiled("in -> [transpose(+12), transpose(-12)] -> out");
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "Transpose", "Transpose", "MidiOut"}));
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {0, 2}}));

    r = compiled("in -> transpose($CC(1)) -> out");
    // The parameter source puts a DataReader in the MIDI chain ahead of the node it feeds.
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "DataReader", "Transpose", "MidiOut"}));
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(r.valueConnections, (std::vector<DSLValueConnection>{{1, 2, "semitones"}}));
    // The semitones come over the value connection, so no fixed number is stored.
    EXPECT_TRUE(r.nodes[2].config.empty());

    r = compiled("clock -> out\nin -> arp -> out");
    EXPECT_EQ(kinds(r), (Kinds{"TimingClock", "MidiOut", "MidiIn", "Arp", "MidiOut"}));
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {2, 3}, {3, 4}, {0, 3}}));  // the last from the wiring pass

    // A group can open a statement; its first node then has no feed.
    EXPECT_EQ(kinds(compiled("[in -> out]")), (Kinds{"MidiIn", "MidiOut"}));
    EXPECT_EQ(compiled("IN -> Transpose(+12) -> OUT"), compiled("in -> transpose(+12) -> out"));
    // Text after the closing parenthesis is ignored.
    EXPECT_EQ(compiled("in -> transpose(+12) junk"), compiled("in -> transpose(+12)"));
    // An unclosed parenthesis still gives the node, but without parameters.
    EXPECT_TRUE(compiled("transpose(+12").nodes[0].config.empty());
}

TEST(DSLCompiler, BlankAndEscapedTexts) {
    // The last text includes an ideographic space, so blank means more than ASCII white space.
    for (const char* blank : {"", "\n\n", "  \t \n \u3000"}) {
        const auto r = compiled(blank);
        EXPECT_TRUE(r.nodes.empty() && r.connections.empty());
        EXPECT_EQ(r.name, "AI Studio");
    }
    // In the raw string the line break is a backslash and an n, which must split statements like a
    // real one.
    EXPECT_EQ(compiled(R"(in -> out\nin -> arp -> out)"), compiled("in -> out\nin -> arp -> out"));
}

using VWires = std::vector<DSLValueConnection>;

TEST(DSLBlocks, SplitBlockMakesTwoSplitsAndFilteredBranches) {
    // The channels in the text count from 1, those in the configurations from 0: ch: 3 becomes
    // outputChannel 2 and mask 4, ch: 4 becomes 3 and 8.
    auto r = compiled("in -> split(C4) {\n  low(ch: 3): transpose(+12) -> out\n  high(ch: 4): out\n}");
    EXPECT_EQ(kinds(r),
              (Kinds{"MidiIn", "Split", "Split", "ChannelFilter", "Transpose", "MidiOut", "ChannelFilter", "MidiOut"}));
    EXPECT_EQ(r.nodes[1].config, (ConfigDictionary{{"splitKey", 60}, {"isHigh", false}, {"outputChannel", 2}}));
    EXPECT_EQ(r.nodes[2].config, (ConfigDictionary{{"splitKey", 60}, {"isHigh", true}, {"outputChannel", 3}}));
    EXPECT_EQ(r.nodes[3].config, (ConfigDictionary{{"channelMask", 4}}));
    EXPECT_EQ(r.nodes[6].config, (ConfigDictionary{{"channelMask", 8}}));
    // The splits stand in series, and both filters, 3 and 6, hang off the second.
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {2, 6}, {6, 7}}));

    // With no channels given, the defaults are 0 and 1, and no filter is made for the absent high
    // section.
    r = compiled("split(C4) { low: out }");
    EXPECT_EQ(kinds(r), (Kinds{"Split", "Split", "ChannelFilter", "MidiOut"}));
    EXPECT_EQ(r.nodes[0].config.at("outputChannel"), ConfigValue(0));
    EXPECT_EQ(r.nodes[1].config.at("outputChannel"), ConfigValue(1));
    EXPECT_EQ(r.nodes[2].config.at("channelMask"), ConfigValue(1));

    // Branches compile in the order their labels first appear; "on" has no channel.
    r = compiled("split(64) {\n high(ch: 20): out\n on: arp\n low(ch: x): out }");
    EXPECT_EQ(kinds(r), (Kinds{"Split", "Split", "ChannelFilter", "MidiOut", "ChannelFilter", "Arp", "ChannelFilter",
                               "MidiOut"}));
    EXPECT_EQ(r.nodes[1].config.at("outputChannel"), ConfigValue(19));
    // Channel 19 lies beyond the 16 bits of the mask. The unreadable ch: x below falls back to
    // channel 0, hence mask 1.
    EXPECT_EQ(r.nodes[2].config.at("channelMask"), ConfigValue(0));
    EXPECT_EQ(r.nodes[4].config.at("channelMask"), ConfigValue(1));
    EXPECT_EQ(r.nodes[6].config.at("channelMask"), ConfigValue(1));
}

TEST(DSLBlocks, BlocksWithoutHeadOrBodyAddNothingAndTheNextNodeStartsAChain) {
    // A missing body, a missing head and braces in the wrong order. None is an error, but each
    // cuts the chain, so in and out stay unconnected.
    for (const char* text : {"in -> split(C4) -> out", "in -> split arp -> out", "in -> split(C4) } x { -> out",
                             "in -> gate($vel > 1) -> out"}) {
        const auto r = compiled(text);
        EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "MidiOut"})) << text;
        EXPECT_TRUE(r.connections.empty()) << text;
    }
    // Inside a group a block is a node expression of the keyword "split".
    const auto r = compiled("in -> [split(C4) { low: out }]");
    // Only one Split and no output: the braces are not read as a block there.
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "Split"}));
    DSLCompiler compiler;
    // An error inside a branch reaches the caller of compile.
    EXPECT_EQ(compiler.compile("in -> split(C4) { low: bogus }").error().unknownNode, "bogus");
}

TEST(DSLBlocks, GateBlockMakesReaderLogicsAndVelocityGates) {
    auto r = compiled("in -> gate($vel > 100) {\n  on: transpose(+12) -> out\n  off: out\n}");
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "DataReader", "Logic", "Logic", "VelocityMod", "Transpose", "MidiOut",
                               "VelocityMod", "MidiOut"}));
    // The reader's settings come from $vel in the head of the block.
    EXPECT_EQ(r.nodes[1].config, (ConfigDictionary{{"filter", "noteOn"}, {"field", "dataByte2"}}));
    EXPECT_EQ(r.nodes[2].config,
              (ConfigDictionary{
                  {"operation", "A > Threshold"}, {"threshold", 100.0}, {"trueValue", 100.0}, {"falseValue", 0.0}}));
    // The second Logic node swaps the two outputs of the first.
    EXPECT_EQ(r.nodes[3].config.at("trueValue"), ConfigValue(0.0));
    EXPECT_EQ(r.nodes[3].config.at("falseValue"), ConfigValue(100.0));
    EXPECT_TRUE(r.nodes[4].config.empty());
    // The reader feeds both gates, 4 and 7. The Logic nodes appear only in the value connections
    // below.
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {1, 4}, {4, 5}, {5, 6}, {1, 7}, {7, 8}}));
    EXPECT_EQ(r.valueConnections,
              (VWires{{1, 2, "inputA"}, {1, 3, "inputA"}, {2, 4, "scalePercent"}, {3, 7, "scalePercent"}}));

    // Without "off" the off-gate still exists; as the first segment the reader has no feed.
    r = compiled("gate($CC(1) < 5) { on: out }");
    EXPECT_EQ(kinds(r), (Kinds{"DataReader", "Logic", "Logic", "VelocityMod", "MidiOut", "VelocityMod"}));
    // The off gate is node 5, numbered after the on branch, and has nothing behind it.
    EXPECT_EQ(r.connections, (Wires{{0, 3}, {3, 4}, {0, 5}}));
    EXPECT_EQ(r.nodes[1].config.at("operation"), ConfigValue("A < Threshold"));
}

TEST(DSLWiring, ClocksArpsLfosAndDisassemblers) {
    auto r = compiled("clock -> out\nin -> arp -> out");
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {2, 3}, {3, 4}, {0, 3}}));
    // A clock that sends nowhere gets no connection to the arp.
    r = compiled("clock\nin -> arp -> out");
    EXPECT_EQ(r.connections, (Wires{{1, 2}, {2, 3}}));
    // Already connected by the text, so the pass adds no duplicate.
    r = compiled("clock -> arp -> out");
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {1, 2}}));
    r = compiled("clock -> lfo -> out");
    EXPECT_EQ(r.nodes[1].config.at("syncToMidiClock"), ConfigValue(true));
    // The clock reaches the LFO only through the arp, which is not enough to set the flag.
    r = compiled("clock -> arp -> lfo -> out");
    EXPECT_FALSE(r.nodes[2].config.contains("syncToMidiClock"));
    r = compiled("in -> nrpn_asm -> out");
    // The disassembler is added last, so it has the highest index although it sits before the
    // output in the chain.
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "NRPNAssembler", "MidiOut", "NRPNDisassembler"}));
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {1, 3}, {3, 2}}));
    // The RPN assembler gets no such node.
    EXPECT_EQ(kinds(compiled("in -> rpn_asm -> out")), (Kinds{"MidiIn", "RPNAssembler", "MidiOut"}));
}

TEST(DSLCompiler, UnknownNodesFailWithTheNameAsWritten) {
    // Arrows need a space on both sides, so in->out is a single name and a trailing arrow stays in
    // the last one. A blank segment reports an empty name, and a nested group is taken as a name.
    // gate with a space or a capital misses the block form and is no keyword either. A carriage
    // return before the line feed leaves both lines in one statement.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Foo(1)", "Foo"},
        {"in ->  -> out", ""},
        {"in -> out ->", "out ->"},
        {"in->out", "in->out"},
        {"[[in, in], out]", "[in, in]"},
        {"gate (", "gate"},
        {"Gate(", "Gate"},
        {"velocity(50)", "velocity"},
        {"monitor", "monitor"},
        {"mpe dist", "mpe dist"},
        {"in -> out\r\nin -> out", "out\r\nin"},
    };
    for (const auto& [text, name] : cases) {
        DSLCompiler compiler;
        const auto outcome = compiler.compile(text);
        // Asserts rather than expects, because reading the error of a successful outcome would
        // throw.
        ASSERT_FALSE(outcome.ok()) << text;
        EXPECT_EQ(outcome.error().unknownNode, name) << text;
    }
    EXPECT_EQ(DSLCompiler::CompilerError{"Foo"}.errorDescription(),
              "Unknown node 'Foo' \u2014 only use nodes listed in the DSL reference.");
}

TEST(DSLCompiler, OneCompilerCompilesTextsInTurn) {
    DSLCompiler compiler;
    ASSERT_TRUE(compiler.compile("in -> arp -> out").ok());
    const auto second = compiler.compile("in -> out");
    ASSERT_TRUE(second.ok());
    // Without clearing, the three nodes of the first text would make this five.
    EXPECT_EQ(second.value().nodes.size(), 2u);
    EXPECT_EQ(second.value().connections, (Wires{{0, 1}}));
}

TEST(NodeKeywords, TableDispatchAndEndpointParameters) {
    EXPECT_EQ(dsl::nodeKeywordTable.size(), 60u);
    // Lookup accepts In for the in row, so the rows themselves are kept in lower case.
    for (const auto& row : dsl::nodeKeywordTable) EXPECT_EQ(dsl::lowerCased(row.keyword), row.keyword);
    EXPECT_EQ(dsl::toolTypeForKeyword("In"), "MidiIn");
    EXPECT_EQ(dsl::toolTypeForKeyword("Velmod"), "VelocityMod");
    // Case is ignored but spaces are not trimmed; that is left to the caller.
    EXPECT_EQ(dsl::toolTypeForKeyword(" in"), std::nullopt);
    EXPECT_EQ(dsl::toolTypeForKeyword("velocity"), std::nullopt);

    // Only the word true gives true, and any other value, such as yes, gives false. Parameter
    // names are case-sensitive and must be the text form: noteOffVel is stored as noteOffVelocity,
    // while writing the longer name has no effect. Unnamed arguments are dropped for these
    // keywords.
    const std::vector<std::pair<std::string, ConfigDictionary>> cases = {
        {"in(virtual: true)", {{"virtual", true}}},
        {"in(virtual: yes)", {{"virtual", false}}},
        {"in(Virtual: true)", {}},
        {"in(true)", {}},
        {"out(noteOffVel: true, virtual: false)", {{"noteOffVelocity", true}, {"virtual", false}}},
        {"out(noteOffVelocity: true)", {}},
        {"messagelist(100)", {}},
        {"script(print(1))", {}},
    };
    for (const auto& [text, config] : cases) EXPECT_EQ(compiled(text).nodes.at(0).config, config) << text;
}

}  // namespace
}  // namespace qv
