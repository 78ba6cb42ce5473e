/*
 * Checks the set operations on the two zone bits and the text form, including input that must be
 * refused.
 */
#include "Quorvane/midi/MPEZoneFilter.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(MPEZoneFilter, SetOperationsWorkOnTheRawBits) {
    const MPEZoneFilter both{MPEZoneFilter::lowerZone, MPEZoneFilter::upperZone};
    EXPECT_EQ(both.rawValue(), 3);
    EXPECT_EQ((both ^ MPEZoneFilter::lowerZone), MPEZoneFilter::upperZone);
    EXPECT_EQ(both.subtracting(MPEZoneFilter::upperZone), MPEZoneFilter::lowerZone);
    EXPECT_TRUE(MPEZoneFilter::lowerZone.isSubset(both));
    EXPECT_TRUE(MPEZoneFilter::lowerZone.isDisjoint(MPEZoneFilter::upperZone));
    EXPECT_TRUE(MPEZoneFilter().isEmpty());
    MPEZoneFilter f;
    EXPECT_TRUE(f.insert(MPEZoneFilter::upperZone));
    EXPECT_FALSE(f.insert(MPEZoneFilter::upperZone));
    // Only the upper bit is in f, yet removing both reports true, since one present bit is enough.
    // The second call finds none left.
    EXPECT_TRUE(f.remove(both));
    EXPECT_FALSE(f.remove(both));
}

TEST(MPEZoneFilter, EncodesAsTheBareNumberAndRejectsOtherInput) {
    EXPECT_EQ(MPEZoneFilter(3).encode(), "3");
    const auto decoded = MPEZoneFilter::decode("2");
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, MPEZoneFilter::upperZone);
    // 256 and -1 lie just outside eight bits, and 1.5 must not be rounded to fit.
    for (const char* bad : {"256", "-1", "1.5", "\"3\"", "", "[1]"}) {
        EXPECT_FALSE(MPEZoneFilter::decode(bad).ok()) << bad;
    }
}

}  // namespace
}  // namespace qv
