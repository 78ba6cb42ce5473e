/*
 * Runs both trimming functions over tables of inputs and expected results; the no-break space
 * shows the difference, kept by the first and stripped by the second.
 */
#include "platform/text/Trimming.h"

#include <gtest/gtest.h>

namespace qv::text {
namespace {

TEST(Trimming, StripsSpacesAndTabsAndKeepsLineBreaks) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    // Trimming stops at a line break, so blanks beyond it go while the break and everything inside
    // stay.
    const Case cases[] = {
        {"  hello \t", "hello"},
        {"\t\nline one\nline two\n \t", "\nline one\nline two\n"},
        {"\r\n", "\r\n"},
        {"inner  spaces\tstay", "inner  spaces\tstay"},
        {" \t \t", ""},
        {"", ""},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // no-break spaces are content
    };
    for (const Case& c : cases) EXPECT_EQ(trimmingSpacesAndTabs(c.text), c.trimmed) << c.text;
}

TEST(Trimming, UnicodeSpaceSeparatorsGoTooButLineBreaksAndBrokenBytesStay) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
    // A broken sequence ends the trimming on its side, so the plain spaces next to it, further in,
    // stay as well.
    const Case cases[] = {
        {"\xC2\xA0 x\t\xE3\x80\x80", "x"},                     // no-break and ideographic spaces
        {"\xE2\x80\x89\n\xE2\x80\xAF", "\n"},                   // thin and narrow no-break spaces
        {" \xE3\x80\x80\t", ""},
        {"\xE2\x80\x8B x", "\xE2\x80\x8B x"},                   // a zero-width space is no separator
        {"\xE3\x80 x \xE3", "\xE3\x80 x \xE3"},                  // cut sequences stay
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trimmingUnicodeSpacesAndTabs(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace qv::text
