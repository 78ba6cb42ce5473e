/*
 * Checks the nesting limit of the JSON readers from both sides: text exactly kMaxDepth levels deep
 * is read, deeper text is refused. parse turns the whole text down, while parseObjectMembers gives
 * up just the member that is too deep and reports its key.
 */
#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::json {
namespace {

std::string nested(int depth, char open = '[', char close = ']') {
    return std::string(static_cast<std::size_t>(depth), open) + std::string(static_cast<std::size_t>(depth), close);
}

TEST(JsonTest, TextNestedPastTheLimitIsRefusedWithoutBeingBuilt) {
    EXPECT_TRUE(parse(nested(kMaxDepth)).ok());
    // The root opens at depth 0, so level 257 opens at depth 256, the first one the parser
    // callback turns away.
    for (const int depth : {kMaxDepth + 1, 100'000}) {
        const auto deep = parse(nested(depth));
        ASSERT_FALSE(deep.ok()) << depth;
        EXPECT_NE(deep.error().message.find("nested deeper than 256"), std::string::npos);
    }
    // Objects count as levels as arrays do, and so do mixtures of both.
    std::string objects;
    for (int i = 0; i < 100'000; ++i) objects += R"({"a":[)";
    objects += "1";
    for (int i = 0; i < 100'000; ++i) objects += "]}";
    EXPECT_FALSE(parse(objects).ok());
    // Brackets inside strings are text, not levels.
    EXPECT_TRUE(parse("[\"" + nested(100'000) + "\"]").ok());
    EXPECT_EQ(parse("[[1]").error().message, "malformed JSON");
}

TEST(JsonTest, ObjectMembersNestedTooDeepAreLeftOutAndTheOthersKept) {
    std::vector<std::string> refused;
    // The root object takes one level, so 255 nested arrays are the deepest member still accepted
    // for "edge".
    const auto text = R"({"before": 1, "deep": )" + nested(100'000) + R"(, "after": {"x": [2]}, "edge": )" +
                      nested(kMaxDepth - 1) + "}";
    const auto parsed = parseObjectMembers(text, refused);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(refused, std::vector<std::string>{"deep"});
    EXPECT_FALSE(parsed->contains("deep"));
    EXPECT_EQ(parsed->size(), 3u);
    EXPECT_EQ(dump(parsed->at("before")), "1");
    EXPECT_EQ(dump(parsed->at("after")), R"({"x":[2]})");
    EXPECT_TRUE(parsed->contains("edge"));

    refused.clear();
    EXPECT_FALSE(parseObjectMembers(nested(100'000), refused).ok());
    EXPECT_FALSE(parseObjectMembers("[1]", refused).ok());
    EXPECT_FALSE(parseObjectMembers(R"({"a": )", refused).ok());
    // Keys are appended to the list just before a successful return, so the failed reads leave it
    // empty.
    EXPECT_TRUE(refused.empty());
}

}  // namespace
}  // namespace qv::json
