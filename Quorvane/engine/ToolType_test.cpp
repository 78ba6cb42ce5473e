/*
 * Checks the catalogue's lookups, node sizes, palette and search against literal values, so an
 * accidental edit to the table shows up as a failure. Small helpers reduce palette sections and
 * search results to plain lists of kinds that can be compared whole. The tests share no state and
 * can run in any order.
 */
#include "Quorvane/engine/ToolType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace qv {
namespace {

// The loop proves the table consistent with itself; the literals after it pin particular values,
// which a consistent renaming would otherwise slip past.
TEST(ToolType, EveryRawIDRoundTripsAndIndexIsTablePosition) {
    const auto all = allToolTypes();
    ASSERT_EQ(all.size(), 66u);
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(toolTypeFromRawValue(rawValue(all[i])), all[i]) << rawValue(all[i]);
        EXPECT_EQ(catalogueIndex(all[i]), i);
        // insert() reports false in second when the id was already there. Views are enough for the
        // set because they refer to static literals.
        EXPECT_TRUE(seen.insert(rawValue(all[i])).second) << "duplicate raw id " << rawValue(all[i]);
    }
    // Kinds whose stored id is not simply the enumerator with a capital first letter are the
    // easiest to break by tidying up.
    EXPECT_EQ(rawValue(ToolType::durationTool), "Duration");
    EXPECT_EQ(rawValue(ToolType::velocityModifier), "VelocityMod");
    EXPECT_EQ(rawValue(ToolType::curveTransformer), "Curve");
    EXPECT_EQ(rawValue(ToolType::midiGenerator), "MidiGenerator");
    EXPECT_EQ(rawValue(ToolType::rpnDisassembler), "RPNDisassembler");
    EXPECT_EQ(displayName(ToolType::messageList), "Monitor");
    EXPECT_EQ(iconName(ToolType::hid), "gamecontroller");
    EXPECT_EQ(category(ToolType::ccSequencer), "Generate");
}

TEST(ToolType, NearMissesAreNoRawIDs) {
    // Covers changed case, surrounding whitespace and enumerator names used in place of ids, since
    // the lookup neither folds nor trims.
    for (const char* text : {"midiin", "MIDIIN", " MidiIn", "MidiIn ", "MidiIn\n", "durationTool", "velocityModifier",
                             "Lfo", "hid", "CcMap", "MIDIIn", ""}) {
        EXPECT_FALSE(toolTypeFromRawValue(text).has_value()) << '"' << text << '"';
    }
}

TEST(ToolType, DragPayloadThatIsNoRawIDBecomesMIDIIn) {
    EXPECT_EQ(toolTypeFromDragPayload("Smooth"), ToolType::smooth);
    EXPECT_EQ(toolTypeFromDragPayload("smooth"), ToolType::midiIn);
    EXPECT_EQ(toolTypeFromDragPayload(""), ToolType::midiIn);
}

// Samples the first and last rows, the tallest node (453) and the widest (580).
TEST(ToolType, DefaultNodeSizes) {
    EXPECT_EQ(defaultNodeSize(ToolType::midiIn), (CanvasSize{204, 72}));
    EXPECT_EQ(defaultNodeSize(ToolType::microTuner), (CanvasSize{200, 453}));
    EXPECT_EQ(defaultNodeSize(ToolType::playheads), (CanvasSize{580, 344}));
    EXPECT_EQ(defaultNodeSize(ToolType::rpnDisassembler), (CanvasSize{250, 62}));
}

// A missing category yields an empty list, so the caller's comparison fails with a readable
// difference.
std::vector<ToolType> kindsIn(const std::vector<PaletteSection>& sections, std::string_view cat) {
    for (const auto& s : sections)
        if (s.category == cat) return s.kinds;
    return {};
}

// Searches all sections, so a hidden kind is caught even if it turns up under another category.
bool listed(const std::vector<PaletteSection>& sections, ToolType t) {
    return std::any_of(sections.begin(), sections.end(), [&](const PaletteSection& s) {
        return std::find(s.kinds.begin(), s.kinds.end(), t) != s.kinds.end();
    });
}

TEST(ToolType, PaletteWithoutSearchHasAllCategoriesInPaletteOrderAndHidesThree) {
    const auto sections = paletteSections();
    // ASSERT and not EXPECT, because the indexing below relies on the size.
    ASSERT_EQ(sections.size(), 14u);
    const auto categories = paletteCategories();
    for (std::size_t i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections[i].category, categories[i]);
        EXPECT_FALSE(sections[i].kinds.empty());
    }
    // The loop compares two results of the same category table, so a literal is needed to pin the
    // order itself.
    EXPECT_EQ(sections[10].category, "Display");
    for (auto hidden : {ToolType::filter, ToolType::bounceArp, ToolType::auv3Host})
        EXPECT_FALSE(listed(sections, hidden));
    EXPECT_EQ(kindsIn(sections, "I/O"), (std::vector{ToolType::midiIn, ToolType::midiOut}));
}

// Bounce Arp must appear at its table position, between noteSequencer and ccSequencer, and not at
// the end of the section.
TEST(ToolType, BallInAnyCaseShowsBounceArpInTableOrder) {
    for (std::string_view search : {"ball", "BALL", "Bouncing Balls"}) {
        const auto generate = kindsIn(paletteSections(search), "Generate");
        const std::vector expected{ToolType::looper,       ToolType::playheads,   ToolType::noteSequencer,
                                   ToolType::bounceArp,    ToolType::ccSequencer, ToolType::timingClock,
                                   ToolType::midiGenerator};
        EXPECT_EQ(generate, expected) << search;
        EXPECT_FALSE(listed(paletteSections(search), ToolType::filter));
        EXPECT_FALSE(listed(paletteSections(search), ToolType::auv3Host));
    }
    EXPECT_FALSE(listed(paletteSections("arp"), ToolType::bounceArp));  // only "ball" unhides it
}

// Runs over the full catalogue, including kinds the palette hides, and keeps catalogue order.
std::vector<ToolType> matching(std::string_view query) {
    std::vector<ToolType> out;
    for (auto t : allToolTypes())
        if (matchesSearch(t, query)) out.push_back(t);
    return out;
}

TEST(ToolType, SearchMatches) {
    EXPECT_EQ(matching("arp"), (std::vector{ToolType::arp, ToolType::bounceArp}));
    EXPECT_EQ(matching("ch."), (std::vector{ToolType::channelFilter, ToolType::channelRouter}));
    // "bounce" hits the display name; the others hit only through the alias, in one direction or
    // the other, and the last also needs trimming and case folding.
    for (std::string_view q : {"ball", "all", "balls", "bounce", "  BALL\n"})
        EXPECT_EQ(matching(q), std::vector{ToolType::bounceArp}) << q;
    EXPECT_EQ(matching(" \t\n\r ").size(), 66u);
    EXPECT_EQ(matching("").size(), 66u);
    EXPECT_TRUE(matching("zzz").empty());
}

}  // namespace
}  // namespace qv
