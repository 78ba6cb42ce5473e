/*
 * Pins the numeric group constants to the kinds they stand for, then checks the set operations and
 * the name lookup. Groups are written as literals in the header, so a new or moved kind bit has to
 * be matched there and here.
 */
#include "QuorvaneCore/MessageTypeMask.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(MessageTypeMask, GroupsAreUnionsOfTheirMembers) {
    using M = MessageTypeMask;
    EXPECT_EQ(M::allVoice, M::of({M::noteOn, M::noteOff, M::aftertouch, M::control, M::program,
                                  M::channelPressure, M::pitchWheel}));
    EXPECT_EQ(M::allSystemCommon, M::timeCode | M::songPositionPointer | M::songSelect | M::tuneRequest);
    EXPECT_EQ(M::allRealTime, M::of({M::clock, M::start, M::stop, M::continueMsg, M::activeSense, M::reset}));
    EXPECT_EQ(M::all, M::allVoice | M::allSystemCommon | M::allRealTime | M::systemExclusive | M::invalid |
                          M::valueUpdate);
    // Twenty kinds in bits 0 to 19 with no gap; the name lookup depends on that range too.
    EXPECT_EQ(M::all.rawValue(), 0xFFFFFu);
}

TEST(MessageTypeMask, SetOperations) {
    using M = MessageTypeMask;
    M m;
    EXPECT_TRUE(m.isEmpty());
    EXPECT_TRUE(m.insert(M::noteOn));
    // Nothing was missing the second time, so the answer is false and the set is unchanged.
    EXPECT_FALSE(m.insert(M::noteOn));
    m.update(M::clock);
    EXPECT_TRUE(m.contains(M::clock));
    EXPECT_TRUE(m.isSubset(M::noteOn | M::clock | M::stop));
    EXPECT_FALSE((M::noteOn | M::stop).isSubset(m));
    EXPECT_TRUE(m.isDisjoint(M::allSystemCommon));
    // With m at 0x801, the clock bit cancels and noteOn stays: 0x801 ^ 0x1F800 = 0x1F001.
    EXPECT_EQ(m ^ M::allRealTime, M::noteOn | (M::allRealTime.symmetricDifference(M::clock)));
    EXPECT_EQ(m & M::allVoice, M::noteOn);
    // One present bit is enough for true: noteOn is removed although stop was not in the set.
    EXPECT_TRUE(m.remove(M::noteOn | M::stop));
    EXPECT_FALSE(m.remove(M::stop));
    EXPECT_EQ(m, M::clock);
}

TEST(MessageTypeMask, AccessibilityIDNamesSingleKindsOnly) {
    const char* names[] = {"noteOn",     "noteOff",     "aftertouch",  "cc",       "program",
                           "channelPressure", "pitchWheel", "timeCode", "songPositionPointer", "songSelect",
                           "tuneRequest", "clock",      "start",       "stop",     "continueMsg",
                           "activeSense", "reset",      "sysex",       "invalid",  "valueUpdate"};
    for (int bit = 0; bit < 20; ++bit) EXPECT_EQ(MessageTypeMask(1u << bit).accessibilityID(), names[bit]);
    EXPECT_EQ(MessageTypeMask(0x20000).accessibilityID(), "sysex");
    EXPECT_EQ((MessageTypeMask::noteOn | MessageTypeMask::noteOff).accessibilityID(), "unknown");
    EXPECT_EQ(MessageTypeMask().accessibilityID(), "unknown");
    // A single bit, but above valueUpdate, so the range check and not the one-bit check rejects
    // it.
    EXPECT_EQ(MessageTypeMask(1u << 20).accessibilityID(), "unknown");
}

}  // namespace
}  // namespace qv
