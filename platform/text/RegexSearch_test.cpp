/*
 * Checks two sets of helpers: the capped regular-expression search, and the lower casing and space
 * test from UnicodeProperties.h. Comparing the optional result with a plain bool passes only if an
 * answer exists, so a search that gave up fails those lines too.
 */
#include "platform/text/RegexSearch.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/UnicodeProperties.h"

namespace qv::text {
namespace {

TEST(RegexSearch, FindsAnywhereCaseSensitivelyWithCaretAtTheStart) {
    EXPECT_EQ(regexFindsMatch(R"((?:^|->)\s*cc\s*\()", "in -> cc(1)"), true);
    EXPECT_EQ(regexFindsMatch(R"((?:^|->)\s*cc\s*\()", "  cc (1) -> out"), true);
    EXPECT_EQ(regexFindsMatch(R"((?:^|->)\s*cc\s*\()", "in -> CC(1)"), false);
    EXPECT_EQ(regexFindsMatch(R"(^out)", "in -> out"), false);
    // The \b asks for a word boundary after "clock", which the "s" denies.
    EXPECT_EQ(regexFindsMatch(R"(in\s*->\s*(generator|clock)\b)", "in -> clocks"), false);
    EXPECT_EQ(regexFindsMatch(R"(in\s*->\s*(generator|clock)\b)", "in -> clock"), true);
}

TEST(RegexSearch, BrokenPatternOrRunawaySearchGivesNoAnswer) {
    EXPECT_EQ(regexFindsMatch("(unclosed", "text"), std::nullopt);
    // Each "out(" scans to the end for a ")" that never comes: quadratic work.
    std::string line;
    // 200,000 copies of four characters make a line of 800,000, enough to pass the default step
    // limit.
    for (int i = 0; i < 200000; ++i) line += "out(";
    EXPECT_EQ(regexFindsMatch(R"(out\s*(?:\([^)]*\))?\s*->\s*out)", line), std::nullopt);
}

TEST(UnicodeProperties, LowerCasingAndSpaceSeparators) {
    EXPECT_EQ(lowerCasedRoot("IN -> ÄRGER"), "in -> ärger");
    EXPECT_TRUE(isSpaceSeparatorOrTab(" "));
    EXPECT_TRUE(isSpaceSeparatorOrTab("\t"));
    EXPECT_TRUE(isSpaceSeparatorOrTab("\u3000"));
    EXPECT_TRUE(isSpaceSeparatorOrTab("\u00A0"));
    EXPECT_FALSE(isSpaceSeparatorOrTab("\n"));
    EXPECT_FALSE(isSpaceSeparatorOrTab("\r\n"));
    // A space plus a combining accent is two code points.
    EXPECT_FALSE(isSpaceSeparatorOrTab(" \u0301"));
    EXPECT_FALSE(isSpaceSeparatorOrTab(""));
    EXPECT_FALSE(isSpaceSeparatorOrTab("\xFF"));
}

}  // namespace
}  // namespace qv::text
