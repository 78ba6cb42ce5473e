#include "platform/text/Trimming.h"

#include <gtest/gtest.h>

namespace qv::text {
namespace {

TEST(Trimming, StripsSpacesAndTabsAndKeepsLineBreaks) {
    struct Case {
        std::string_view text;
        std::string_view trimmed;
    };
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

}  // namespace
}  // namespace qv::text
