/*
 * Checks the translation of value source texts by comparing complete nodes, then the token
 * splitter and the condition parser directly. Small builders spell out the expected nodes, and a
 * table pairs each text and optional range with its source and chain. The builders repeat the node
 * type, key and operation strings as literals, so a changed string in the compiler makes the
 * comparison fail.
 */
#include "Quorvane/assistant/ValueSource.h"

#include <gtest/gtest.h>

namespace qv::dsl {
namespace {

// Expected for "$pitchbend", for unknown tokens and for conditions without a comparator.
const ConfigDictionary kAny{{"filter", "any"}, {"field", "dataByte2"}};
const ConfigDictionary kVel{{"filter", "noteOn"}, {"field", "dataByte2"}};

DSLCompiledNode reader(ConfigDictionary config) {
    return {"DataReader", std::move(config)};
}
DSLCompiledNode cc(std::int64_t n) {
    return reader({{"filter", "specificCC"}, {"specificCC", n}, {"field", "dataByte2"}});
}
DSLCompiledNode scale(double f) {
    return {"Manipulator", {{"operation", "A \u00D7 Scale"}, {"scaleFactor", f}}};
}
DSLCompiledNode offset(double o) {
    return {"Manipulator", {{"operation", "A + Offset"}, {"offsetValue", o}}};
}
// `t` and `f` are the outputs for a condition that holds and one that does not, in the order of
// the text after "?".
DSLCompiledNode logic(const char* op, double threshold, double t, double f) {
    return {"Logic", {{"operation", op}, {"threshold", threshold}, {"trueValue", t}, {"falseValue", f}}};
}

// An empty range selects the call without range arguments, and an empty source means that the text
// must not be recognised.
struct Case {
    std::string text;
    std::optional<std::pair<double, double>> range;
    std::optional<DSLCompiledNode> source;
    std::vector<DSLCompiledNode> chain;
};

TEST(ValueSource, ExpressionFormsGiveTheirNodes) {
    // Many rows fix what happens to input that is only partly understood. "$vel * inf" gets no
    // scale node because the factor is rejected, "$vel - 10" gets no offset since a minus is no
    // operator there, and "127 - $CC(1)" keeps its single node although a range is given. "$CC(1)"
    // with 0..1 still gets an offset node of 0, because both range nodes are emitted whatever
    // their values.
    const std::vector<Case> cases = {
        {"$CC(74)", {}, cc(74), {}},
        {"$cc( 7 )", {}, cc(7), {}},
        {"$CC(x)", {}, cc(0), {}},
        {"$CC(7", {}, cc(0), {}},
        {"$Cc(7)", {}, reader(kAny), {}},
        {"$note", {}, reader({{"filter", "noteOn"}, {"field", "dataByte1"}}), {}},
        {"$aftertouch", {}, reader({{"filter", "cc"}, {"field", "dataByte2"}}), {}},
        {"$pitchbend", {}, reader(kAny), {}},
        {"$vel * 0.5 + 10", {}, reader(kVel), {scale(0.5), offset(10)}},
        {"$vel + 10", {}, reader(kVel), {offset(10)}},
        {"$vel - 10", {}, reader(kVel), {}},
        {"$vel * 2 * 3", {}, reader(kVel), {scale(3)}},
        {"$vel * inf", {}, reader(kVel), {}},
        {"$vel*2", {}, reader(kAny), {}},
        {"$CC(1)*2", {}, cc(1), {}},
        {"127 - $CC(1)",
         std::pair{0.0, 1.0},
         cc(1),
         {{"Manipulator", {{"operation", "127 \u2212 A"}, {"offsetValue", 127.0}}}}},
        {"127 - $CC(1) * 2", {}, cc(1), {{"Manipulator", {{"operation", "127 \u2212 A"}, {"offsetValue", 127.0}}}}},
        {"x - $CC(1)", {}, std::nullopt, {}},
        {"$note > 60 ? 127 : 0",
         {},
         reader({{"filter", "noteOn"}, {"field", "dataByte1"}}),
         {logic("A > Threshold", 60, 127, 0)}},
        {"$CC(1) >= 64 ? 1 : 0", {}, cc(1), {logic("A > Threshold", 64, 1, 0)}},
        {"$CC(1) < 10 ? 1", std::pair{0.0, 1.0}, cc(1), {logic("A < Threshold", 10, 1, 0)}},
        {"$vel ? 127 : 0", {}, reader(kAny), {logic("A > Threshold", 64, 127, 0)}},
        {"$counter(1, 8, cc:20)",
         {},
         DSLCompiledNode{"Counter", {{"minValue", 1.0}, {"maxValue", 8.0}, {"triggerType", "cc"}, {"triggerCC", 20}}},
         {}},
        {"$counter()",
         {},
         DSLCompiledNode{"Counter", {{"minValue", 0}, {"maxValue", 7}, {"triggerType", "noteOn"}}},
         {}},
        {"$counter(0, 4, note)",
         {},
         DSLCompiledNode{"Counter", {{"minValue", 0.0}, {"maxValue", 4.0}, {"triggerType", "noteOn"}}},
         {}},
        {"$counter(0, 7, cc: 20)",
         {},
         DSLCompiledNode{"Counter", {{"minValue", 0.0}, {"maxValue", 7.0}, {"triggerType", "cc"}, {"triggerCC", 0}}},
         {}},
        {"$counter(nan, 1e999)",
         {},
         DSLCompiledNode{"Counter", {{"minValue", 0}, {"maxValue", 7}, {"triggerType", "noteOn"}}},
         {}},
        {"$counter", {}, DSLCompiledNode{"Counter", kAny}, {}},
        {"$CC(1)", std::pair{0.0, 1.0}, cc(1), {scale(1.0 / 127.0), offset(0)}},
        {"$vel * 2", std::pair{10.0, 20.0}, reader(kVel), {scale(2), scale(10.0 / 127.0), offset(10)}},
        {"12", {}, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // Both calls are needed: the shorter one relies on the default arguments, which leave the
        // range ends empty.
        const auto r = c.range ? compileValueSource(c.text, "port", c.range->first, c.range->second)
                               : compileValueSource(c.text, "port");
        EXPECT_EQ(r.source, c.source) << c.text;
        EXPECT_EQ(r.chain, c.chain) << c.text;
        // The port is copied before any form is tried, so this holds for unrecognised text such as
        // "12" too.
        EXPECT_EQ(r.portID, "port");
    }
}

TEST(ValueSource, TokenSplittingAndConditions) {
    EXPECT_EQ(splitValueSource("$CC(1) * 2"), (std::pair<std::string, std::string>{"$CC(1)", "* 2"}));
    EXPECT_EQ(splitValueSource("$vel + 1"), (std::pair<std::string, std::string>{"$vel", "+ 1"}));
    EXPECT_EQ(splitValueSource("$counter(0, 7) + 1"), (std::pair<std::string, std::string>{"$counter(0, 7)", "+ 1"}));
    // The depth reaches 2 and never returns to 0, so no end is found and the rest stays empty.
    EXPECT_EQ(splitValueSource("$x(("), (std::pair<std::string, std::string>{"$x((", ""}));
    EXPECT_EQ(parseCondition("$CC(1) > 3"), (ParsedCondition{valueSourceConfig("$CC(1)"), ">", 3}));
    // Comparators inside parentheses do not split.
    EXPECT_EQ(parseCondition("$x(>) < y").comparator, "<");
    // "y" is no number, so the threshold takes its default.
    EXPECT_EQ(parseCondition("$x(>) < y").threshold, 64);
    // Without a comparator even the known "$vel" is not looked up, and the any-message
    // configuration is expected instead of kVel.
    EXPECT_EQ(parseCondition("$vel"), (ParsedCondition{kAny, ">", 64}));
}

}  // namespace
}  // namespace qv::dsl
