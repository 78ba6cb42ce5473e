/*
 * Pins the edges of the MIDI number conversions: odd channels and kinds, numbers outside 0..127,
 * NaN, infinities, and sums or products too large for 64 bits. Each case expects a value in range,
 * or none where NaN has no fallback.
 */
#include "Quorvane/engine/SafeConversions.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SafeConversions, ChannelsAreMaskedAndStatusesStayChannelMessages) {
    EXPECT_EQ(safe::channelStatus(0x90, 32), 0x90);
    EXPECT_EQ(safe::channelStatus(0x90, 15), 0x9F);
    // Widened to 64 bits, -1 is all ones, so its low nibble is 15 and the status is 0xB0 | 0x0F.
    EXPECT_EQ(safe::channelStatus(0xB0, -1), 0xBF);
    EXPECT_EQ(safe::channelStatus(0xF0, 3), 0x83);  // never a system status
    // Both arguments are corrected: kind 0x00 becomes 0x80, and 200 is 0xC8, whose low nibble is
    // 8.
    EXPECT_EQ(safe::channelStatus(0x00, 200), 0x88);
    EXPECT_EQ(safe::channelNibble(std::int64_t{1} << 40), 0);
}

TEST(SafeConversions, DataBytesAndLiveNumbersNeverLeaveTheirRange) {
    struct Case {
        double in;
        std::uint8_t out;
    };
    // 64.5 rounds away from zero to 65. The infinities and 1e300 saturate to the int64 limits
    // first, then to 0 or 127; only NaN takes the fallback.
    const Case cases[] = {{64.4, 64}, {64.5, 65}, {-3, 0}, {200, 127}, {kInf, 127}, {-kInf, 0}, {1e300, 127},
                          {kNaN, 42}};
    for (auto c : cases) EXPECT_EQ(safe::dataByte(c.in, 42), c.out) << c.in;
    EXPECT_EQ(safe::dataByte(std::int64_t{-5}), 0);
    EXPECT_EQ(safe::dataByte(std::uint32_t{300}), 127);
    EXPECT_EQ(safe::roundToInt(kNaN), std::nullopt);
    EXPECT_EQ(safe::roundToInt(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(safe::roundToInt(-kInf), std::numeric_limits<std::int64_t>::min());
    // Rounds to -3, which is below lo, so the result is lo and not the fallback 7.
    EXPECT_EQ(safe::roundInto(-2.5, 0, 16, 7), 0);
    EXPECT_EQ(safe::roundInto(kNaN, 0, 16, 7), 7);
    EXPECT_EQ(safe::clamp(kNaN, 0, 1), 0);
}

TEST(SafeConversions, ArithmeticSaturates) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(safe::multiply(kMax, 2), kMax);
    // On overflow the signs pick the limit: they differ here, so the product saturates downwards.
    EXPECT_EQ(safe::multiply(kMax, -2), kMin);
    EXPECT_EQ(safe::multiply(-3, 4), -12);
    EXPECT_EQ(safe::add(kMax, 1), kMax);
    EXPECT_EQ(safe::add(kMin, -1), kMin);
}

}  // namespace
}  // namespace qv
