/*
 * Checks grapheme splitting, counting and prefixes against multi-code-point clusters, and against
 * bytes that are not valid UTF-8. The string constants are single clusters that the cases join, so
 * a cut inside one shows up as a wrong prefix or count.
 */
#include "platform/text/Graphemes.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::text {
namespace {

const std::string kFamily =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // man ZWJ woman ZWJ girl
const std::string kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";                    // DE regional indicators
const std::string kThumbTone = "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";               // thumbs up, medium skin tone
const std::string kEAcute = "e\xCC\x81";                                         // e + combining acute
const std::string kStacked = "a\xCC\x8A\xCC\xB1";                                // a + ring above + macron below

TEST(Graphemes, FirstFourGraphemesKeepEmojiSequencesAndCombiningMarksWhole) {
    struct Case {
        std::string text;
        std::string firstFour;
        std::size_t count;
    };
    // Counts are in clusters, not bytes or code points: the first text has four joined clusters
    // plus the four letters of "tail", so 8. The three flags in a row are six regional indicators
    // that must pair up from the left; with fewer than four clusters, the prefix is the whole
    // text.
    const Case cases[] = {
        {kFamily + kFlag + kEAcute + kThumbTone + "tail", kFamily + kFlag + kEAcute + kThumbTone, 8},
        {"ab" + kStacked + kFlag + kFlag, "ab" + kStacked + kFlag, 5},
        {kFlag + kFlag + kFlag, kFlag + kFlag + kFlag, 3},
        {"plain text", "plai", 10},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(graphemePrefix(c.text, 4), c.firstFour) << c.text;
        EXPECT_EQ(graphemeCount(c.text), c.count) << c.text;
    }
    EXPECT_EQ(graphemePrefix(kFamily + "x", 0), "");
}

TEST(Graphemes, ClustersAreViewsIntoTheText) {
    const std::string text = kEAcute + kFamily + "!";
    const auto clusters = graphemeClusters(text);
    ASSERT_EQ(clusters.size(), 3u);
    EXPECT_EQ(clusters[0], kEAcute);
    EXPECT_EQ(clusters[1], kFamily);
    EXPECT_EQ(clusters[2], "!");
    // Equal addresses show that the cluster points into the text instead of a copy.
    EXPECT_EQ(clusters[0].data(), text.data());
}

TEST(Graphemes, IllFormedUtf8LosesNoBytes) {
    const std::string text = "a\xFF\xC3(b\xE2\x82";
    std::string joined;
    for (auto cluster : graphemeClusters(text)) joined += cluster;
    EXPECT_EQ(joined, text);
    // The count is never reached, so the cut stays at the end of the text.
    EXPECT_EQ(graphemePrefix(text, 100), text);
}

}  // namespace
}  // namespace qv::text
