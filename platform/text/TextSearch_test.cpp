/*
 * Checks case-insensitive search: a table of plain cases, then byte offsets and matches that would
 * cut a character in two.
 */
#include "platform/text/TextSearch.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::text {
namespace {

TEST(TextSearch, FindsTextWhateverItsCaseIncludingNonAscii) {
    struct Case {
        std::string haystack;
        std::string needle;
        std::optional<TextRange> range;
    };
    // Ranges count bytes, not letters: "Grüße aus " takes 12 because "ü" and "ß" take two each,
    // and "Köln" takes 5.
    const Case cases[] = {
        {"Chord Tool", "chord", TextRange{0, 5}},
        {"the ARPEGGIATOR", "Arp", TextRange{4, 3}},
        {"Grüße aus Köln", "KÖLN", TextRange{12, 5}},
        {"Straße", "STRASSE", TextRange{0, 7}},
        {"ΣΊΣΥΦΟΣ", "σίσυφος", TextRange{0, 14}},
        {"Ärger", "äR", TextRange{0, 3}},
        {"MIDI", "midi in", std::nullopt},
        {"Maße", "S", std::nullopt},  // only a whole "ß" matches: no half of it
        {"filter", "", std::nullopt},
        {"", "x", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rangeCaseInsensitive(c.haystack, c.needle), c.range) << c.haystack << " / " << c.needle;
        EXPECT_EQ(containsCaseInsensitive(c.haystack, c.needle), c.range.has_value());
    }
}

TEST(TextSearch, RangeIsInBytesOfTheSearchedText) {
    const std::string text = "Velocity → Ärger";
    // The arrow takes three bytes, so the match starts at byte 13, though it is the twelfth
    // character.
    const auto range = rangeCaseInsensitive(text, "ärger");
    ASSERT_TRUE(range);
    EXPECT_EQ(text.substr(range->location, range->length), "Ärger");
}

TEST(TextSearch, SkipsAMatchThatSplitsACharacterAndFindsTheNext) {
    // "ss" inside the fold of "ß" is not a match; the real "ss" later is.
    const std::string text = "ßxss";
    // The text folds to "ssxss", and the only "sx" starts at the second half of "ß".
    EXPECT_EQ(rangeCaseInsensitive(text, "sx"), std::nullopt);
    // Here the needle covers the whole "ß", bytes 0 to 2, so that is the first match.
    EXPECT_EQ(rangeCaseInsensitive(text, "SS"), (TextRange{0, 2}));
    EXPECT_EQ(rangeCaseInsensitive(text, "xSS"), (TextRange{2, 3}));
}

}  // namespace
}  // namespace qv::text
