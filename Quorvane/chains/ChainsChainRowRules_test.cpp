/*
 * Checks the row rules at their boundaries with plain numbers and hand-built notifications, so no
 * widget or notification centre is involved. The insertion cases run from a table; the other rules
 * are called directly, with values on and just beyond each limit.
 */
#include "Quorvane/chains/ChainsChainRowRules.h"

#include <gtest/gtest.h>

#include <any>
#include <string>
#include <vector>

#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "platform/notify/NotificationCenter.h"

namespace qv {
namespace {

TEST(ChainsChainRowRules, InsertIndexIsTheFirstToolRightOfThePointer) {
    const std::map<std::int64_t, double> three{{0, 100}, {1, 200}, {2, 300}};
    struct Case {
        std::map<std::int64_t, double> mids;
        double x;
        std::int64_t tools;
        std::int64_t expected;
    };
    // Each case gives the centres, the pointer's x, the tool count and the expected index. The
    // count is separate from the map because some centres may not be known yet.
    const std::vector<Case> cases{
        {three, 150, 3, 1},                                     // left half of the second tool
        {three, 230, 3, 2},                                     // right half of the second tool
        {three, 350, 3, 3},                                     // past the last centre: the trailing point
        {three, 0, 3, 0},                                       // over the switch or the input slot
        {three, 200, 3, 2},                                     // exactly on a centre counts as right of it
        {{}, 50, 3, 3},                                         // no centres yet: the tool count
        {{}, 50, 0, 0},     {{{2, 300}, {0, 100}}, 150, 3, 2},  // a missing centre is skipped
    };
    // Prints x on failure to help find the case.
    for (const auto& c : cases) EXPECT_EQ(chains::insertIndex(c.mids, c.x, c.tools), c.expected) << c.x;
}

TEST(ChainsChainRowRules, ScrollHintsAndStripHeight) {
    // Right: content - 1 > offset + visible.
    EXPECT_TRUE(chains::canScrollRight(0, 302, 300));
    // 301 - 1 equals the visible 300 and the comparison is strict, so a single point of overflow
    // shows no hint.
    EXPECT_FALSE(chains::canScrollRight(0, 301, 300));
    // At offset 2 the visible part ends at 302, exactly where the content ends.
    EXPECT_FALSE(chains::canScrollRight(2, 302, 300));
    EXPECT_FALSE(chains::canScrollRight(0, 100, 300));
    // Left: offset > 1.
    EXPECT_FALSE(chains::canScrollLeft(1));
    EXPECT_TRUE(chains::canScrollLeft(1.5));
    EXPECT_FALSE(chains::canScrollLeft(-20));  // pulled past the left edge

    // A difference of exactly 1 is ignored in both directions; 1.5 is taken below.
    EXPECT_EQ(chains::nextStripHeight(44, 45), std::nullopt);
    EXPECT_EQ(chains::nextStripHeight(44, 43), std::nullopt);
    EXPECT_EQ(chains::nextStripHeight(44, 45.5), 45.5);
    EXPECT_EQ(chains::nextStripHeight(44, 98), 98);
    // The strip may shrink as well as grow.
    EXPECT_EQ(chains::nextStripHeight(98, 44), 44);
    EXPECT_EQ(chains::nextStripHeight(44, 0), std::nullopt);
    EXPECT_EQ(chains::nextStripHeight(44, -60), std::nullopt);

    EXPECT_EQ(chains::rowOpacity(true), 1.0);
    EXPECT_EQ(chains::rowOpacity(false), 0.45);
}

TEST(ChainsChainRowRules, OnlyANotificationForTheAnchorWithABoolSpeaks) {
    const UUID anchor = UUID::random();
    const std::string key(kMIDILearnBindingsNodeIDKey);
    const auto note = [](std::map<std::string, std::any> info) {
        // The object stays null, as the rule reads only the user info.
        return Notification{std::string(kToolEnabledDidChangeViaCC), nullptr, std::move(info)};
    };
    // Comparing the optional with false passes only if a flag is present and false; an empty
    // optional is not equal to false.
    EXPECT_EQ(chains::enabledFlagFor(note({{key, anchor}, {"isEnabled", false}}), anchor), false);
    EXPECT_EQ(chains::enabledFlagFor(note({{key, anchor}, {"isEnabled", true}}), anchor), true);
    EXPECT_EQ(chains::enabledFlagFor(note({{key, UUID::random()}, {"isEnabled", false}}), anchor), std::nullopt);
    EXPECT_EQ(chains::enabledFlagFor(note({{key, anchor}}), anchor), std::nullopt);
    // An int is stored here, and any_cast<bool> does not convert it.
    EXPECT_EQ(chains::enabledFlagFor(note({{key, anchor}, {"isEnabled", 1}}), anchor), std::nullopt);
    // The right id in string form is still not a UUID, so it does not count.
    EXPECT_EQ(chains::enabledFlagFor(note({{key, anchor.string()}, {"isEnabled", true}}), anchor), std::nullopt);
    EXPECT_EQ(chains::enabledFlagFor(note({{"isEnabled", true}}), anchor), std::nullopt);
}

}  // namespace
}  // namespace qv
