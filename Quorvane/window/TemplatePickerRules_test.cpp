/*
 * Checks the search against the catalogue that `groupedByCategory` returns, and the texts and
 * symbols against fixed strings. Expected counts are taken from the catalogue at run time, but
 * some cases depend on its content, such as a drums section and a template that mentions "mod
 * wheel".
 */
#include "Quorvane/window/TemplatePickerRules.h"

#include <gtest/gtest.h>

namespace qv::window {
namespace {

using Category = PresetTemplate::Category;

// Summed over the groups, so a template lost inside a kept group shows even when the number of
// groups agrees.
std::size_t templateCount(const TemplateGroups& groups) {
    std::size_t n = 0;
    for (const auto& [category, templates] : groups) n += templates.size();
    return n;
}

TEST(TemplatePickerRules, BlankSearchesKeepEveryGroup) {
    const TemplateGroups all = PresetTemplate::groupedByCategory();
    // Each of these trims to an empty query, the last one by way of a tab and a line break.
    for (const char* text : {"", "   ", " \t\n "}) {
        const TemplateGroups shown = filteredGroups(all, text);
        ASSERT_EQ(shown.size(), all.size()) << text;
        EXPECT_EQ(templateCount(shown), templateCount(all));
    }
}

TEST(TemplatePickerRules, ACategoryTitleKeepsItsWholeSectionAndCaseIsIgnored) {
    const TemplateGroups all = PresetTemplate::groupedByCategory();
    const TemplateGroups shown = filteredGroups(all, "  DRUMS ");
    std::size_t drums = 0;
    for (const auto& [category, templates] : all)
        if (category == Category::drums) drums = templates.size();
    // Stops here if the catalogue has no drums templates, as the count below would then prove
    // nothing.
    ASSERT_GT(drums, 0u);
    bool sawDrums = false;
    for (const auto& [category, templates] : shown) {
        if (category == Category::drums) {
            sawDrums = true;
            EXPECT_EQ(templates.size(), drums);
            continue;
        }
        // Other sections only keep templates that name drums themselves.
        for (const auto& t : templates) {
            // Borrows the query function for its lower-casing; the space keeps the end of a name
            // and the start of a subtitle from joining into a false "drums".
            const std::string text = templateSearchQuery(t.name + " " + t.subtitle);
            EXPECT_NE(text.find("drums"), std::string::npos) << t.name;
        }
    }
    EXPECT_TRUE(sawDrums);
    // "Route Drums to Ch 10" names drums in another category's order too.
    EXPECT_EQ(templateSearchQuery("  DRUMS\n"), "drums");
}

TEST(TemplatePickerRules, SubtitlesMatchAndEmptiedGroupsAreDropped) {
    const TemplateGroups shown = filteredGroups(PresetTemplate::groupedByCategory(), "mod wheel");
    // An empty result would let the loop pass without checking anything.
    ASSERT_FALSE(shown.empty());
    for (const auto& [category, templates] : shown) {
        EXPECT_FALSE(templates.empty());
        // The bar has the same task as a separator: "mod wheel" contains none, so it must lie
        // within one field.
        for (const auto& t : templates)
            EXPECT_NE(templateSearchQuery(t.name + "|" + t.subtitle).find("mod wheel"), std::string::npos);
    }
    // Expects no groups at all, not a list of empty ones.
    EXPECT_TRUE(filteredGroups(PresetTemplate::groupedByCategory(), "zzz-nothing").empty());
    // The id and the icon are never searched.
    EXPECT_TRUE(filteredGroups(PresetTemplate::groupedByCategory(), "split-c4").empty());
}

TEST(TemplatePickerRules, TextsAndSymbols) {
    // The spaces around "xyz" must survive, since the message quotes the typed text and not the
    // trimmed query.
    EXPECT_EQ(noTemplatesMatchText(" xyz "), "No templates match \u201C xyz \u201D");
    PresetTemplate preset;
    preset.name = "Looper";
    EXPECT_EQ(templateCardLabel(preset), "Looper template");
    // One check for each case the switch names, so a swapped symbol is caught.
    EXPECT_EQ(categorySymbol(Category::keyboard), "pianokeys");
    EXPECT_EQ(categorySymbol(Category::producer), "slider.horizontal.3");
    EXPECT_EQ(categorySymbol(Category::drums), "circle.grid.3x3.fill");
    EXPECT_EQ(categorySymbol(Category::soundDesign), "waveform.path.ecg");
    EXPECT_EQ(categorySymbol(Category::live), "music.mic");
    EXPECT_EQ(categorySymbol(Category::utility), "wrench.and.screwdriver");
}

}  // namespace
}  // namespace qv::window
