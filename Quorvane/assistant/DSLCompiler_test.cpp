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

DSLCompileResult compiled(std::string_view text) {
    DSLCompiler compiler;
    auto outcome = compiler.compile(text);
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
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {1, 2}, {0, 3}, {3, 4}}));

    // The node after a group starts a chain of its own.
    r = compiled("in -> [transpose(+12), transpose(-12)] -> out");
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "Transpose", "Transpose", "MidiOut"}));
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {0, 2}}));

    r = compiled("in -> transpose($CC(1)) -> out");
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "DataReader", "Transpose", "MidiOut"}));
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(r.valueConnections, (std::vector<DSLValueConnection>{{1, 2, "semitones"}}));
    EXPECT_TRUE(r.nodes[2].config.empty());

    r = compiled("clock -> out\nin -> arp -> out");
    EXPECT_EQ(kinds(r), (Kinds{"TimingClock", "MidiOut", "MidiIn", "Arp", "MidiOut"}));
    EXPECT_EQ(r.connections, (Wires{{0, 1}, {2, 3}, {3, 4}}));

    EXPECT_EQ(kinds(compiled("[in -> out]")), (Kinds{"MidiIn", "MidiOut"}));
    EXPECT_EQ(compiled("IN -> Transpose(+12) -> OUT"), compiled("in -> transpose(+12) -> out"));
    EXPECT_EQ(compiled("in -> transpose(+12) junk"), compiled("in -> transpose(+12)"));
    EXPECT_TRUE(compiled("transpose(+12").nodes[0].config.empty());
}

TEST(DSLCompiler, BlankAndEscapedTexts) {
    for (const char* blank : {"", "\n\n", "  \t \n \u3000"}) {
        const auto r = compiled(blank);
        EXPECT_TRUE(r.nodes.empty() && r.connections.empty());
        EXPECT_EQ(r.name, "AI Studio");
    }
    EXPECT_EQ(compiled(R"(in -> out\nin -> arp -> out)"), compiled("in -> out\nin -> arp -> out"));
}

TEST(DSLCompiler, BlocksAddNothingYetAndTheNextSegmentStartsAChain) {
    auto r = compiled("in -> split(C4) {\n  low(ch: 3): transpose(+12) -> out\n  high(ch: 4): out\n} -> out");
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "MidiOut"}));
    EXPECT_TRUE(r.connections.empty());
    // Inside a group a block is a node expression of the keyword "split".
    r = compiled("in -> [split(C4) { low: out }]");
    EXPECT_EQ(kinds(r), (Kinds{"MidiIn", "Split"}));
    EXPECT_EQ(r.connections, (Wires{{0, 1}}));
}

TEST(DSLCompiler, UnknownNodesFailWithTheNameAsWritten) {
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
    EXPECT_EQ(second.value().nodes.size(), 2u);
    EXPECT_EQ(second.value().connections, (Wires{{0, 1}}));
}

TEST(NodeKeywords, TableDispatchAndEndpointParameters) {
    EXPECT_EQ(dsl::nodeKeywordTable.size(), 60u);
    for (const auto& row : dsl::nodeKeywordTable) EXPECT_EQ(dsl::lowerCased(row.keyword), row.keyword);
    EXPECT_EQ(dsl::toolTypeForKeyword("In"), "MidiIn");
    EXPECT_EQ(dsl::toolTypeForKeyword("Velmod"), "VelocityMod");
    EXPECT_EQ(dsl::toolTypeForKeyword(" in"), std::nullopt);
    EXPECT_EQ(dsl::toolTypeForKeyword("velocity"), std::nullopt);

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
