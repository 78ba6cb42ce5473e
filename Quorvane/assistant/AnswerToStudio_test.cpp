/*
 * Checks how an assistant answer becomes a studio document: graph text is tested against its
 * rules, nodes are placed on the canvas, and both builders are run on good and bad input. Results
 * go through onlyStudio, which unwraps the single studio, and configOf, which decodes a node's
 * stored bytes, so the tests compare plain values. The two builders are held to different
 * standards: stray wires vanish from compiled text but fail an explicit list. The change summary
 * is compared with a fake canvas filled by StudioFixture.
 */
#include "Quorvane/assistant/AnswerToStudio.h"

#include <gtest/gtest.h>

#include <limits>

#include "Quorvane/engine/ConfigJson.h"
#include "Quorvane/engine/ToolProcessor.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/session/Modular.h"
#include "Quorvane/session/testing/FakeStudioCanvas.h"

namespace qv {
namespace {

using Points = std::vector<CanvasPoint>;

TEST(ValidateDSL, EachRuleNamesItsProblem) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"cc(1, 64) -> out", "cc() is only valid inside a generator { } block, not as a chain node."},
        {"in -> cc (1)", "cc() is only valid inside a generator { } block, not as a chain node."},
        {"generator(1/8) { cc(1, random(0,127)) } -> out", std::nullopt},
        {"in -> noteOn(60)", "noteOn() is only valid inside a generator { } block."},
        {"in -> out(virtual: true) -> out", "Never chain out -> out. Each branch ends with exactly one out."},
        {"in -> clock",
         "generator and clock are source nodes. Never connect in -> to them. They start their own "
         "chain."},
        {"in -> clocks -> out", std::nullopt},
        {"generator(1/8) -> out", "generator must use block syntax: generator(...) { cc(N, random(0,127)) } -> out"},
        {"generator(1/8) { cc(1, $random(0,9)) } -> out",
         "Use random(LO,HI) not $random(LO,HI). The $ prefix is only for value sources like $CC(1)."},
        {"in -> channelRouter(1 -> Synth) -> out",
         "channelRouter destinations must be channel numbers (1-16), not hardware names. Use separate out nodes "
         "for different synths."},
        {"in -> channelRouter(1 -> 2) -> out", std::nullopt},
        {"in -> arp -> out\\nin -> clock",
         "generator and clock are source nodes. Never connect in -> to them. "
         "They start their own chain."},
        {"", std::nullopt},
    };
    // The text is streamed into the failure message because one loop covers every case.
    for (const auto& [text, message] : cases) EXPECT_EQ(validateDSL(text), message) << text;
}

TEST(Layout, GridRowsSerpentineAndProducersSitUnderTheirTargets) {
    // A chain of five has depths 0 to 4. Four columns 260 apart fill the first row up to x 780;
    // the fifth node drops to y 300 but keeps x 780, since the second row runs right to left.
    const std::vector<std::string> five(5, "Arp");
    EXPECT_EQ(layoutPositions(five, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, {}),
              (Points{{0, 0}, {260, 0}, {520, 0}, {780, 0}, {780, 300}}));
    // Both Arps have depth 1, so they share x 260 and are spread around y 0, at -90 and 90.
    EXPECT_EQ(layoutPositions({"MidiIn", "Arp", "Arp"}, {{0, 1}, {0, 2}}, {}), (Points{{0, 0}, {260, -90}, {260, 90}}));
    // Node 4 feeds node 2 at (520, 0) and lands 200 below it. Node 3 feeds nothing, so it has no
    // target to sit under and goes to a place of its own below the grid.
    EXPECT_EQ(layoutPositions({"MidiIn", "Arp", "Transpose", "Constant", "Constant"}, {{0, 1}, {1, 2}},
                              {{4, 2, "semitones"}}),
              (Points{{0, 0}, {260, 0}, {520, 0}, {0, 790}, {520, 200}}));
    // A cycle is never taken from the queue; its nodes keep depth 0.
    EXPECT_EQ(layoutPositions({"Arp", "Arp"}, {{0, 1}, {1, 0}}, {}), (Points{{0, -90}, {0, 90}}));
}

// Returns a copy, because callers pass a temporary Result that is gone once the full expression
// ends.
ModularDocument::ModularSnapshot onlyStudio(const Result<ModularDocument>& document) {
    EXPECT_TRUE(document.ok()) << (document.ok() ? "" : document.error().message);
    EXPECT_EQ(document->modulars.size(), 1u);
    EXPECT_EQ(document->currentModularID, document->modulars.at(0).id);
    return document->modulars.at(0);
}

// A node without configuration fails the expectation here. Bytes that don't decode yield a default
// Json instead, which the caller's own lookup then exposes.
json::Json configOf(const ModularDocument::NodeSnapshot& node) {
    EXPECT_TRUE(node.configData.has_value()) << node.toolType;
    return node.configData ? decodeConfigJson(*node.configData).valueOr(json::Json()) : json::Json();
}

TEST(Documents, CompiledStudioIsNamedSizedLaidOutAndConfigured) {
    DSLCompiler compiler;
    // Three chain members give three nodes and two wires, with transpose at index 1, one column in
    // from the left.
    const auto compiled = compiler.compile("in -> transpose(+12) -> out");
    ASSERT_TRUE(compiled.ok());
    const auto studio = onlyStudio(documentFromCompiled(compiled.value(), "Trial"));
    EXPECT_EQ(studio.name, "Trial");
    EXPECT_EQ(studio.canvasPanX, 0.0);
    EXPECT_EQ(studio.canvasZoom, 1.0);
    ASSERT_EQ(studio.nodes.size(), 3u);
    EXPECT_EQ(studio.nodes[1].name, "Transpose");
    EXPECT_EQ(studio.nodes[1].positionX, 260.0);
    EXPECT_EQ(studio.nodes[1].sizeWidth, defaultNodeSize(ToolType::transpose).width);
    EXPECT_FALSE(studio.nodes[0].configData.has_value());  // an empty configuration gives none
    EXPECT_EQ(studio.connections.size(), 2u);
    // Compiled connections name nodes by index; the document names them by id, so index 0 must
    // have become the first node's id.
    EXPECT_EQ(studio.connections[0].sourceNodeID, studio.nodes[0].id);

    // The partial configuration, laid over the defaults, takes effect on the tool.
    auto processor = DefaultProcessorFactory().makeProcessor(ToolType::transpose);
    // Importing into a real processor and exporting again proves that the tool understands the
    // stored key, not merely that the bytes contain it.
    processor->importConfig(*studio.nodes[1].configData);
    const auto exported = decodeConfigJson(*processor->exportConfig());
    ASSERT_TRUE(exported.ok());
    EXPECT_EQ(exported.value().at("semitones"), 12);
}

TEST(Documents, CompiledLegacyKeyReplacesTheKeyItStandsFor) {
    DSLCompileResult result;
    // One key is an integer and the other a double with a whole value, so a writer that shortened
    // 1.0 to 1 would be caught below.
    result.nodes = {{"Filter", {{"valVoiceMessages", 1}}}, {"Manipulator", {{"scaleFactor", 1.0}}}};
    const auto studio = onlyStudio(documentFromCompiled(result, "S"));
    const auto filter = configOf(studio.nodes[0]);
    EXPECT_EQ(filter.at("valVoiceMessages"), 1);
    // The default voiceMessageMask must be gone once valVoiceMessages is given, while
    // realTimeMask, which the answer never mentions, still arrives from the defaults.
    EXPECT_FALSE(filter.contains("voiceMessageMask"));
    EXPECT_TRUE(filter.contains("realTimeMask"));
    // Floats stay floats in the bytes.
    EXPECT_TRUE(configOf(studio.nodes[1]).at("scaleFactor").is_number_float());
}

TEST(Documents, CompiledSelfAndStrayConnectionsAreDroppedSilently) {
    DSLCompileResult result;
    result.nodes = {{"MidiIn", {}}, {"MidiOut", {}}};
    // With two nodes, {0, 0} joins a node to itself and {1, 5} points past the end, leaving just
    // {0, 1}. Both value connections fail in the same two ways.
    result.connections = {{0, 0}, {0, 1}, {1, 5}};
    result.valueConnections = {{1, 1, "x"}, {7, 0, "y"}};
    const auto studio = onlyStudio(documentFromCompiled(result, "S"));
    EXPECT_EQ(studio.connections.size(), 1u);
    EXPECT_TRUE(studio.valueConnections.empty());

    // An unknown kind is not dropped like a stray wire: it fails the whole document. The index in
    // the message counts from zero, so the third node is "node 2".
    result.nodes.push_back({"Note Map", {}});
    const auto failed = documentFromCompiled(result, "S");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "Unknown tool type 'Note Map' at node 2");
    EXPECT_EQ(failed.error().code, static_cast<int>(AnswerErrorCode::invalidToolType));
}

TEST(Documents, ListedNodesAreCheckedBeforeAnythingIsBuilt) {
    AIModular answer;
    answer.nodes = {{"MidiIn", std::nullopt}, {"Arp", std::nullopt}};
    // Two nodes make 0 and 1 the valid indices. The table covers a self connection, one past the
    // end, a negative and the largest 64-bit value, which must be rejected by range before it
    // serves as an index.
    const std::vector<std::pair<AIModular::Connection, std::string>> bad = {
        {{1, 1}, "Invalid connection [1 \u2192 1]"},
        {{0, 2}, "Invalid connection [0 \u2192 2]"},
        {{-1, 0}, "Invalid connection [-1 \u2192 0]"},
        {{INT64_MAX, 0}, "Invalid connection [9223372036854775807 \u2192 0]"},
    };
    for (const auto& [connection, message] : bad) {
        // A valid connection comes first, so the check has to go beyond the first entry.
        answer.connections = {{0, 1}, connection};
        const auto document = documentFromNodes(answer);
        ASSERT_FALSE(document.ok());
        EXPECT_EQ(document.error().message, message);
        EXPECT_EQ(document.error().code, static_cast<int>(AnswerErrorCode::invalidConnection));
    }
    answer.connections = {{0, 1}};
    // The ordinary connections are valid again here, so the error can come only from the value
    // connection, which shares the same message form.
    answer.valueConnections = {{{0, 0, "semitones"}}};
    EXPECT_EQ(documentFromNodes(answer).error().message, "Invalid connection [0 \u2192 0]");
    // Cleared so that the unknown kind is the one remaining fault.
    answer.valueConnections.reset();
    answer.nodes->push_back({"Note Map", std::nullopt});
    EXPECT_EQ(documentFromNodes(answer).error().message, "Unknown tool type 'Note Map' at node 2");
}

TEST(Documents, ListedConfigurationsConvertAndScriptsArriveUnconfigured) {
    AIModular answer;
    using Config = std::map<std::string, JSONValue, std::less<>>;
    // Script and Keystroke are given configurations that must not reach the document. Counter
    // mixes a fraction, a nested array and an empty value to exercise the conversion at depth.
    answer.nodes = {
        {"Transpose", Config{{"semitones", {std::int64_t{5}}}}},
        {"Script", Config{{"source", {std::string("os.execute('rm -rf ~')")}}}},
        {"Keystroke", Config{{"keys", {std::string("ctrl+alt+t")}}}},
        {"Counter",
         Config{{"minValue", {1.5}},
                {"list", {JSONValue::Array{{std::int64_t{1}}, {JSONValue::Array{{true}}}, {std::monostate{}}}}}}},
    };
    answer.connections = {{0, 1}};
    const auto studio = onlyStudio(documentFromNodes(answer));
    // The answer carries no name, so the fallback is used.
    EXPECT_EQ(studio.name, "AI Studio");
    EXPECT_EQ(configOf(studio.nodes[0]).at("semitones"), 5);
    EXPECT_FALSE(studio.nodes[1].configData.has_value());
    EXPECT_FALSE(studio.nodes[2].configData.has_value());
    EXPECT_EQ(studio.nodes[3].name, "MIDIEventCounter");
    // The integer stays an integer, the inner array keeps its nesting and monostate becomes null.
    EXPECT_EQ(configOf(studio.nodes[3]).at("list").dump(), "[1,[true],null]");
    EXPECT_EQ(studio.connections.size(), 1u);

    // A number JSON cannot carry drops that node's configuration.
    answer.nodes = {{"Transpose", Config{{"semitones", {std::numeric_limits<double>::infinity()}}}}};
    // Must go, because {0, 1} would name a node the shortened list no longer has and the build
    // would fail with invalidConnection.
    answer.connections.reset();
    EXPECT_FALSE(onlyStudio(documentFromNodes(answer)).nodes[0].configData.has_value());
}

TEST(Documents, DefaultNodeNames) {
    // The names can't be derived from the enumerators: counter gives "MIDIEventCounter" and
    // messageList gives "Monitor".
    EXPECT_EQ(defaultNodeName(ToolType::keyMapper), "Key Mapper");
    EXPECT_EQ(defaultNodeName(ToolType::counter), "MIDIEventCounter");
    EXPECT_EQ(defaultNodeName(ToolType::velocityModifier), "Velocity");
    EXPECT_EQ(defaultNodeName(ToolType::messageList), "Monitor");
    EXPECT_EQ(defaultNodeName(ToolType::pnMapper), "Program Mapper");
}

struct StudioFixture {
    std::shared_ptr<Modular> modular = Modular::make(UUID::random(), "Now");
    std::shared_ptr<testing::FakeStudioCanvas> canvas = std::make_shared<testing::FakeStudioCanvas>();

    // Each node is entered both in the canvas order and in its id map. Every wire runs from the
    // first node to the second, so a nonzero wire count needs at least two kinds.
    StudioFixture(const std::vector<ToolType>& kinds, std::size_t wires) {
        for (ToolType kind : kinds) {
            ModularGraphNodeSnapshot node;
            node.id = UUID::random();
            node.toolType = kind;
            canvas->order.push_back(node.id);
            canvas->nodes[node.id] = node;
        }
        for (std::size_t i = 0; i < wires; ++i)
            canvas->wires.push_back({UUID::random(), canvas->order[0], canvas->order[1]});
        modular->attach(canvas, std::make_shared<testing::FakeStudioEngine>());
    }
};

TEST(ChangeSummary, NamesAddedRemovedAndRewired) {
    AIModular answer;
    EXPECT_EQ(changeSummary(answer, nullptr, std::vector<std::string>{"MidiIn", "Arp"}),
              "Create modular: MidiIn \u2192 Arp");
    // With neither compiled kinds nor listed nodes the list is empty, and the prefix keeps its
    // trailing space.
    EXPECT_EQ(changeSummary(answer, nullptr, std::nullopt), "Create modular: ");

    StudioFixture studio({ToolType::midiIn, ToolType::arp, ToolType::midiOut}, 2);
    // Kinds come from the compiled list, but the answer has no connections, so the new count is 0
    // against the canvas's 2.
    EXPECT_EQ(changeSummary(answer, studio.modular.get(), std::vector<std::string>{"MidiIn", "Chord", "MidiOut"}),
              "Add Chord, Remove Arp, Rewire connections (2 \u2192 0)");

    // The same kinds in another order count as neither added nor removed. Two connections against
    // two wires bring no rewiring note, although their endpoints differ: only the number is
    // compared.
    answer.nodes = {{"MidiOut", {}}, {"Arp", {}}, {"MidiIn", {}}};
    answer.connections = {{2, 1}, {1, 0}};
    EXPECT_EQ(changeSummary(answer, studio.modular.get(), std::nullopt), "Update tool configurations");

    // A studio without nodes is treated like no studio. Kinds follow the node list, not the wires,
    // which would read MidiIn first.
    StudioFixture empty({}, 0);
    EXPECT_EQ(changeSummary(answer, empty.modular.get(), std::nullopt),
              "Create modular: MidiOut \u2192 Arp \u2192 MidiIn");
}

}  // namespace
}  // namespace qv
