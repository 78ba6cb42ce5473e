/*
 * Tests three small foundations: UUID text and random bits, the replaceable host clock, and the
 * JSON readers. The clock test installs its fake clock in an inner scope, so that leaving the
 * scope shows the real one coming back. The JSON tests separate a missing key, a null and a wrong
 * type, which the readers treat differently.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/base/UUID.h"
#include "platform/clock/HostClock.h"
#include "platform/json/Json.h"

namespace qv {
namespace {

TEST(UUID, RandomIsVersion4AndRoundTripsThroughUpperCaseText) {
    std::set<UUID> seen;
    for (int i = 0; i < 100; ++i) {
        UUID u = UUID::random();
        // The high half of byte 6 holds the version, and the top two bits of byte 8 hold the
        // variant, which must be binary 10.
        EXPECT_EQ(u.bytes[6] >> 4, 4);
        EXPECT_EQ(u.bytes[8] & 0xC0, 0x80);
        const std::string text = u.string();
        ASSERT_EQ(text.size(), 36u);
        for (char c : text) EXPECT_FALSE(c >= 'a' && c <= 'f') << text;
        EXPECT_EQ(UUID::parse(text), u);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UUID, ParseIsCaseInsensitiveAndStrict) {
    auto upper = UUID::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper, lower);
    EXPECT_EQ(upper->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In order: empty, no dashes, one character short, a non-hex letter, and an underscore where
    // the last dash belongs.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"})
        EXPECT_FALSE(UUID::parse(bad)) << bad;
}

TEST(HostClock, TestClockReplacesAndRestoresTheClock) {
    const auto realBefore = clock::hostTimeNow();
    {
        // Host time counts nanoseconds and wall time counts seconds, so this starts at 5 s of host
        // time.
        clock::TestClock tc(5'000'000'000ULL, 1'000'000'000.0);
        EXPECT_TRUE(clock::isTestClockInstalled());
        EXPECT_EQ(clock::hostTimeNow(), 5'000'000'000ULL);
        tc.advanceSeconds(0.25);
        // 0.25 s adds 250,000,000 ns, and the media and wall clocks below move by the same step.
        EXPECT_EQ(clock::hostTimeNow(), 5'250'000'000ULL);
        EXPECT_DOUBLE_EQ(clock::mediaTimeNow(), 5.25);
        EXPECT_DOUBLE_EQ(clock::wallClockNow(), 1'000'000'000.25);
        EXPECT_DOUBLE_EQ(clock::referenceDateNow(), 1'000'000'000.25 - 978'307'200.0);
        // Wall time minus media time, 999,999,995 here; advancing both clocks equally leaves it
        // unchanged.
        EXPECT_DOUBLE_EQ(clock::bootWallClock(), 1'000'000'000.25 - 5.25);
    }
    EXPECT_FALSE(clock::isTestClockInstalled());
    // Not strictly greater, because two readings of the real clock may be equal.
    EXPECT_GE(clock::hostTimeNow(), realBefore);
}

TEST(HostClock, SecondsConversionSaturates) {
    EXPECT_EQ(clock::secondsToHostTime(1.5), 1'500'000'000ULL);
    // Negative, NaN and huge inputs need defined results, since converting such a double straight
    // to an unsigned integer is undefined behaviour in C++.
    EXPECT_EQ(clock::secondsToHostTime(-1.0), 0u);
    EXPECT_EQ(clock::secondsToHostTime(std::nan("")), 0u);
    EXPECT_EQ(clock::secondsToHostTime(1e300), UINT64_MAX);
    EXPECT_DOUBLE_EQ(clock::hostTimeToSeconds(2'500'000'000ULL), 2.5);
}

TEST(Json, MalformedTextIsAnErrorNotAnException) {
    EXPECT_FALSE(json::parse("{\"a\": "));
    EXPECT_FALSE(json::parse(""));
    auto ok = json::parse(R"({"b": 1, "a": 2})");
    ASSERT_TRUE(ok);
    EXPECT_EQ(json::dump(*ok), R"({"b":1,"a":2})");  // key order kept
}

TEST(Json, ReadersMatchTypesStrictlyOrTolerantly) {
    auto obj = *json::parse(R"({"i": 3, "f": 1.0, "h": 1.5, "big": 300, "s": "x", "b": true, "n": null})");
    EXPECT_EQ(*json::require<int>(obj, "i"), 3);
    // A float is accepted as an int only when it is whole: 1.0 passes and 1.5 fails.
    EXPECT_EQ(*json::require<int>(obj, "f"), 1);
    EXPECT_FALSE(json::require<int>(obj, "h"));
    // 300 does not fit in 8 bits, and must fail rather than wrap to 44.
    EXPECT_FALSE(json::require<std::uint8_t>(obj, "big"));
    EXPECT_FALSE(json::require<int>(obj, "s"));
    EXPECT_FALSE(json::require<bool>(obj, "i"));
    EXPECT_EQ(json::require<int>(obj, "missing").error().message, "missing key \"missing\"");
    EXPECT_EQ(*json::require<double>(obj, "i"), 3.0);
    // optional() has three outcomes: a null or missing key succeeds with no value, while a wrong
    // type is a failure.
    EXPECT_FALSE(json::optional<int>(obj, "n")->has_value());
    EXPECT_FALSE(json::optional<int>(obj, "missing")->has_value());
    EXPECT_FALSE(json::optional<int>(obj, "s"));
    // Here a wrong type is no error: the number 3 is not turned into text, and the fallback is
    // returned.
    EXPECT_EQ(json::valueOr<std::string>(obj, "i", "fallback"), "fallback");
    EXPECT_EQ(json::valueOr<bool>(obj, "b", false), true);
}

}  // namespace
}  // namespace qv
