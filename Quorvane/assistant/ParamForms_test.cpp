/*
 * Checks the two compilers from expression text down to config entries, auxiliary nodes and value
 * connections, and then the name lookups. Expressions pass through parseNodeExpression first, so
 * the splitting into parameters is exercised along with the compilers.
 */
#include "Quorvane/assistant/ParamForms.h"

#include <gtest/gtest.h>

namespace qv::dsl {
namespace {

// Any keyword other than "transpose" goes to the velocity compiler, which lets "velmod" and
// "velocitymod" share this helper.
CompiledParams compiledParams(std::string_view expression) {
    const auto node = parseNodeExpression(expression);
    const auto keyword = lowerCased(node.name);
    return keyword == "transpose" ? compileTransposeParams(node.params) : compileVelocityParams(node.params);
}

TEST(ParamForms, IntegerConfigurations) {
    // Whole dictionaries are compared, so a key too many fails just like a wrong value. "127 -
    // $CC(1)" does not start with "$" and is therefore read as an integer, giving 0 and no nodes.
    const std::vector<std::pair<std::string, ConfigDictionary>> cases = {
        {"transpose(12)", {{"semitones", 12}}},
        {"transpose(+7)", {{"semitones", 7}}},
        {"transpose(-5)", {{"semitones", -5}}},
        {"transpose(x)", {{"semitones", 0}}},
        {"transpose(1.5)", {{"semitones", 0}}},
        {"transpose(++5)", {{"semitones", 5}}},
        {"transpose(+-5)", {{"semitones", -5}}},
        {"transpose(+ 5)", {{"semitones", 0}}},
        {"transpose(99999999999999999999)", {{"semitones", 0}}},
        {"transpose(127 - $CC(1))", {{"semitones", 0}}},
        {"transpose(ch: 2)", {{"fromChannel", 2}}},
        {"transpose(5, 7)", {{"semitones", 5}}},
        {"transpose(ch: 1, 5)", {{"fromChannel", 1}}},
        {"transpose(3, semitones: 4, fromChannel: x)", {{"semitones", 4}, {"fromChannel", 0}}},
        {"velocitymod(80%)", {{"scalePercent", 80}}},
        {"velmod(scale: 80%)", {{"scalePercent", 100}}},
        {"velmod(shift: -10, min: 20, max: 100)", {{"shiftValue", -10}, {"minValue", 20}, {"maxValue", 100}}},
        {"velmod(shift: $CC(1))", {{"shiftValue", 0}}},
        {"velmod(max: nan, min: inf)", {{"maxValue", 127}, {"minValue", 0}}},
    };
    for (const auto& [text, config] : cases) {
        const auto r = compiledParams(text);
        EXPECT_EQ(r.config, config) << text;
        EXPECT_TRUE(r.nodes.empty()) << text;
    }
}

TEST(ParamForms, ValueSourcesFoldIntoAuxiliaryNodes) {
    auto r = compiledParams("transpose($CC(1), range: -12..12)");
    ASSERT_EQ(r.nodes.size(), 3u);
    EXPECT_EQ(r.nodes[0].toolType, "DataReader");
    // The factor is (12 - -12) / 127, so a reading of 0 ends at -12 and one of 127 at 12.
    EXPECT_EQ(r.nodes[1].config, (ConfigDictionary{{"operation", "A \u00D7 Scale"}, {"scaleFactor", 24.0 / 127.0}}));
    EXPECT_EQ(r.nodes[2].config, (ConfigDictionary{{"operation", "A + Offset"}, {"offsetValue", -12.0}}));
    // Index 3 is the transpose node itself, one past its three auxiliary nodes.
    EXPECT_EQ(r.valueConnections,
              (std::vector<DSLValueConnection>{{0, 1, "inputA"}, {1, 2, "inputA"}, {2, 3, "semitones"}}));
    EXPECT_TRUE(r.config.empty());
    EXPECT_TRUE(r.connections.empty());

    r = compiledParams("velmod($vel, range: 50..150)");
    ASSERT_EQ(r.nodes.size(), 3u);
    EXPECT_EQ(r.nodes[1].config.at("scaleFactor"), ConfigValue(100.0 / 127.0));
    EXPECT_EQ(r.valueConnections.back(), (DSLValueConnection{2, 3, "scalePercent"}));

    // The velocity scale takes the first range of the list, the transpose the last.
    r = compiledParams("velmod(range: 0..10, scale: $CC(2), range: 20..30)");
    // Both ranges span 10 and would give this same factor; the offset checked next, 0 rather than
    // 20, is what shows which range was taken.
    EXPECT_EQ(r.nodes[1].config.at("scaleFactor"), ConfigValue(10.0 / 127.0));
    EXPECT_EQ(r.nodes[2].config.at("offsetValue"), ConfigValue(0.0));
    r = compiledParams("transpose(range: 0..10, semitones: $CC(2), range: 20..30)");
    EXPECT_EQ(r.nodes[2].config.at("offsetValue"), ConfigValue(20.0));

    // Two sources of one node keep their own positions.
    r = compiledParams("velmod($CC(1), scale: $vel + 5)");
    ASSERT_EQ(r.nodes.size(), 3u);
    // Node 0 reads $CC(1), node 1 reads $vel and node 2 adds its 5; the velocity node is 3 and
    // receives both sources on one port.
    EXPECT_EQ(r.valueConnections,
              (std::vector<DSLValueConnection>{{0, 3, "scalePercent"}, {1, 2, "inputA"}, {2, 3, "scalePercent"}}));
}

TEST(ParamForms, NoteAndScaleNames) {
    EXPECT_EQ(pitchClassForNoteName(" F# "), 6);
    EXPECT_EQ(pitchClassForNoteName("f#"), std::nullopt);
    EXPECT_EQ(pitchClassForNoteName("Bb"), 10);
    EXPECT_EQ(scaleTypeForName("Harmonic_Minor"), 2);
    EXPECT_EQ(scaleTypeForName(" major"), std::nullopt);
    EXPECT_EQ(scaleTypeForName("custom"), 9);
}

}  // namespace
}  // namespace qv::dsl
