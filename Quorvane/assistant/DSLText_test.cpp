/*
 * Checks the text operations against literal inputs and expected results, with the weight on edge
 * cases: unreadable numbers, stray or unclosed brackets, empty pieces and multi-byte characters.
 * The tests share no state and can run in any order. Several rows pin behaviour that looks odd at
 * first sight, so a changed expectation here means a changed text format.
 */
#include "Quorvane/assistant/DSLText.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qv::dsl {
namespace {

using Range = std::pair<double, double>;

TEST(DSLText, ParseRangeReadsDotsAndDashes) {
    // The rows cover one-sided ranges, signs next to the separating dash, and unreadable sides.
    // "36 - 60" falls back to the default while " 36 .. 60 " does not, because only the dotted
    // form trims its sides.
    const std::vector<std::pair<std::string, Range>> cases = {
        {"36..60", {36, 60}}, {" 36 .. 60 ", {36, 60}}, {"..60", {0, 60}},     {"36..", {36, 127}},
        {"36-60", {36, 60}},  {"-24--12", {-24, -12}},  {"-12-12", {-12, 12}}, {"36 - 60", {0, 127}},
        {"", {0, 127}},       {"inf..nan", {0, 127}},   {"1e999-5", {0, 127}},
    };
    // The streamed text names the failing row.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseRange(text), expected) << text;
}

TEST(DSLText, NumbersAreWholeFiniteCLocaleTexts) {
    EXPECT_EQ(readNumber("0x1p4"), 16.0);
    EXPECT_EQ(readNumber("-2.5e1"), -25.0);
    EXPECT_EQ(readNumber("+3"), 3.0);
    for (const char* bad : {"", " 1", "1 ", "1,5", "inf", "-infinity", "nan", "NAN(1)", "1e400", "abc", "1\n"})
        EXPECT_EQ(readNumber(bad), std::nullopt) << bad;
    // The explicit length keeps the NUL inside the string, so the reader must notice that only one
    // of two bytes was used.
    EXPECT_EQ(readNumber(std::string("1\0", 2)), std::nullopt);

    EXPECT_EQ(readInteger("+12"), 12);
    // Both limits of the 64-bit range must read exactly; the list below holds the first value
    // beyond the upper one.
    EXPECT_EQ(readInteger("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(readInteger("9223372036854775807"), INT64_MAX);
    // The last entry is an Arabic-Indic digit one: a digit in Unicode, but not an ASCII one.
    for (const char* bad : {"", "+", "-", "+-5", "9223372036854775808", "1.5", " 1", "1e3", "\u0661"})
        EXPECT_EQ(readInteger(bad), std::nullopt) << bad;
}

TEST(DSLText, WhiteSpaceIsSpaceSeparatorsAndTabsNotLineBreaks) {
    // U+3000 and U+00A0 are both space separators of more than one byte, so trimming by bytes
    // would not pass.
    EXPECT_EQ(trim("\t\u3000 in \u00A0"), "in");
    EXPECT_EQ(trim("\nin\r\n"), "\nin\r\n");
    EXPECT_EQ(lowerCased("IN -> ÜBER"), "in -> über");
}

TEST(DSLText, StatementsEndAtLineFeedsOutsideBraces) {
    EXPECT_EQ(splitStatements("a\n\n  b  \n"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(splitStatements("s {\n low: x\n}\nt"), (std::vector<std::string>{"s {\n low: x\n}", "t"}));
    EXPECT_EQ(splitStatements("f(a\nb)"), (std::vector<std::string>{"f(a", "b)"}));
    // A stray "}" does not push the depth below zero.
    EXPECT_EQ(splitStatements("}a\nb"), (std::vector<std::string>{"}a", "b"}));
    // CR LF is one character and no line feed.
    EXPECT_EQ(splitStatements("a\r\nb"), (std::vector<std::string>{"a\r\nb"}));
}

TEST(DSLText, ChainsSplitAtSpacedArrowsOutsideBrackets) {
    EXPECT_EQ(splitChain("a -> (b -> c) -> d"), (std::vector<std::string>{"a", "(b -> c)", "d"}));
    // The unmatched ")" takes the depth to -1, so the arrow no longer counts as outside brackets.
    EXPECT_EQ(splitChain("a) -> b"), (std::vector<std::string>{"a) -> b"}));
    EXPECT_EQ(splitChain(""), (std::vector<std::string>{""}));
    EXPECT_EQ(splitChain("in->out"), (std::vector<std::string>{"in->out"}));
    EXPECT_EQ(splitChain("out -> "), (std::vector<std::string>{"out", ""}));
    // The blank piece between the two neighbouring commas disappears, while the commas inside
    // brackets survive.
    EXPECT_EQ(splitTopLevelCommas("a, [b, c], , d(e,f)"), (std::vector<std::string>{"a", "[b, c]", "d(e,f)"}));
    EXPECT_EQ(splitTopLevelCommas("a), b"), (std::vector<std::string>{"a), b"}));
}

TEST(DSLText, MatchingBracketCountsOnlyItsOwnKind) {
    EXPECT_EQ(matchingBracketIndex("f(a[1)]", 1), 5u);
    // The inner "}" at offset 4 lowers the count from 2 to 1; the one at offset 6 closes it.
    EXPECT_EQ(matchingBracketIndex("{a{b}c}", 0), 6u);
    EXPECT_EQ(matchingBracketIndex("(((", 0), std::nullopt);
    EXPECT_EQ(matchingBracketIndex("ab", 7), std::nullopt);
    // A position inside a character is no bracket.
    EXPECT_EQ(matchingBracketIndex("\u00E9()", 1), std::nullopt);
}

TEST(DSLText, NodeExpressionsAndParameters) {
    // Text after the closing bracket is ignored, whereas a missing closing bracket on the next
    // line loses the parameter.
    EXPECT_EQ(parseNodeExpression(" Transpose(+12) junk"), (NodeExpression{"Transpose", {{std::nullopt, "+12"}}}));
    EXPECT_EQ(parseNodeExpression("transpose(+12"), (NodeExpression{"transpose", {}}));
    EXPECT_EQ(parseNodeExpression("out"), (NodeExpression{"out", {}}));

    // A space in the key or a leading "$" turns a piece with a colon into a positional value that
    // keeps its colon.
    EXPECT_EQ(parseParams("a: 1, 2, b c: 3, $x: 4"),
              (std::vector<Param>{{"a", "1"}, {std::nullopt, "2"}, {std::nullopt, "b c: 3"}, {std::nullopt, "$x: 4"}}));
    EXPECT_EQ(parseParams("k: v, ,,"), (std::vector<Param>{{"k", "v"}}));
    EXPECT_EQ(parseParams(": 5"), (std::vector<Param>{{"", "5"}}));
    EXPECT_EQ(parseParams("$vel > 64 ? 1 : 0"), (std::vector<Param>{{std::nullopt, "$vel > 64 ? 1 : 0"}}));
}

TEST(DSLText, SortByNameLengthIsStableLongestFirst) {
    // "C" and "D" have equal length, as do "C#" and "Db", so each pair shows whether the input
    // order survives.
    std::vector<std::pair<std::string, std::int64_t>> names{{"C", 0}, {"C#", 1}, {"D", 2}, {"Db", 1}};
    sortByNameLengthDescending(names);
    EXPECT_EQ(names, (std::vector<std::pair<std::string, std::int64_t>>{{"C#", 1}, {"Db", 1}, {"C", 0}, {"D", 2}}));
}

}  // namespace
}  // namespace qv::dsl
