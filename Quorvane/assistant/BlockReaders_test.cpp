/*
 * Pins how a block body becomes labelled section texts and channels, and how pieces cut at arrows
 * are put back together until their braces balance. Each case compares the whole returned value,
 * so order and spacing count too.
 */
#include "Quorvane/assistant/BlockReaders.h"

#include <gtest/gtest.h>

#include "Quorvane/assistant/DSLCompiler.h"

namespace qv::dsl {
namespace {

using Sections = std::vector<std::pair<std::string, std::string>>;

TEST(BlockReaders, SectionsChannelsAndOpenBlocks) {
    EXPECT_EQ(parseSections("low: arp(up)\n  -> delay(100)\nhigh: out"),
              (Sections{{"low", "arp(up) -> delay(100)"}, {"high", "out"}}));
    // Text before the first label is dropped. mid is no label, so its line joins the open low
    // section, which the later low then replaces with c.
    EXPECT_EQ(parseSections("junk\nlow (ch: 2): a\nmid: b\nlow: c\non:"), (Sections{{"low", "c"}, {"on", ""}}));
    EXPECT_EQ(sectionHeaderColon("f(low: 1)"), std::nullopt);
    EXPECT_EQ(sectionHeaderColon("off: x"), 3u);

    using Channels = std::map<std::string, std::int64_t>;
    EXPECT_EQ(parseSplitSectionChannels("low(ch: 2): arp(up)"), (Channels{{"low", 1}}));
    EXPECT_EQ(parseSplitSectionChannels("low(ch: 0): a\nhigh(x: 1, ch: 16): b"), (Channels{{"low", 0}, {"high", 15}}));
    // One less than the smallest 64-bit integer would overflow, so high gets no entry, and neither
    // does the non-numeric low.
    EXPECT_EQ(parseSplitSectionChannels("high(ch: -9223372036854775808): b\nlow(ch: x): a"), Channels{});

    const std::vector<std::string> pieces{"split(C4) {\n low: a", "b\n}", "out"};
    EXPECT_EQ(DSLCompiler::joinOpenBlock(pieces, 0),
              (std::pair<std::string, std::size_t>{"split(C4) {\n low: a -> b\n}", 2}));
    EXPECT_EQ(DSLCompiler::joinOpenBlock(pieces, 2), (std::pair<std::string, std::size_t>{"out", 1}));
    // Two opening braces that nothing closes: joining stops when the pieces run out.
    EXPECT_EQ(DSLCompiler::joinOpenBlock({"gate(x) {{", "a"}, 0),
              (std::pair<std::string, std::size_t>{"gate(x) {{ -> a", 2}));
}

}  // namespace
}  // namespace qv::dsl
