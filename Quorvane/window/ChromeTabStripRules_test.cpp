/*
 * Checks the strip's rules as plain values, with no window or event loop. Widths, dividers and
 * rectangles are compared with worked figures; the power glyph is drawn into a painter that
 * records its calls as text, so paths, colour and stroke can be compared exactly.
 */
#include "Quorvane/window/ChromeTabStripRules.h"

#include <gtest/gtest.h>

#include <numbers>

#include "platform/ui/RecordingPainter.h"

namespace qv::window {
namespace {

TEST(ChromeTabStripRules, TabsShareTheRoomBetween120And255) {
    struct Case {
        double stripWidth;
        std::size_t tabs;
        double width;
    };
    // Of 1000, 842 is left to share: one tab is capped at 255, five get 168.4, eight would get
    // 105.25 and are held at 120. No tabs counts as one. At 157 the fixed parts (158) already
    // exceed the strip, and a negative width ends at the minimum too.
    const Case cases[] = {
        {1000, 1, 255}, {1000, 5, 168.4}, {1000, 8, 120}, {1000, 0, 255}, {157, 1, 120}, {0, 3, 120}, {-50, 1, 120},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(chrome_tabs::tabWidth(c.stripWidth, c.tabs), c.width) << c.stripWidth << " " << c.tabs;
}

TEST(ChromeTabStripRules, DividersGiveWayToTheSelectedAndTheHoveredTab) {
    const UUID a = UUID::random(), b = UUID::random(), c = UUID::random();
    const std::vector<UUID> ids{a, b, c};
    const auto dividers = [&](std::optional<UUID> selected, std::optional<UUID> hovered) {
        std::vector<bool> out;
        for (std::size_t i = 0; i < ids.size(); ++i)
            out.push_back(chrome_tabs::showsDivider(ids, i, selected, hovered));
        return out;
    };
    EXPECT_EQ(dividers(std::nullopt, std::nullopt), (std::vector<bool>{true, true, false}));
    // With b hovered, a gives way to its neighbour, b to itself, and c is last, so none is left.
    EXPECT_EQ(dividers(std::nullopt, b), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(dividers(c, std::nullopt), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(dividers(a, c), (std::vector<bool>{false, false, false}));
    // An empty list has no tab at index 0, so the answer must come before the list is read.
    EXPECT_FALSE(chrome_tabs::showsDivider({}, 0, std::nullopt, std::nullopt));
}

TEST(ChromeTabStripRules, TheSquarcleIs28HighWhateverTheTabsHeight) {
    EXPECT_EQ(ChromeSquarcle::frame({{10, 0}, {168.4, 41}}), (ui::Rect{{14, 6}, {160.4, 28}}));
    // The tab is just 5 high here, yet the shape keeps its 28 and starts 6 below the tab's top at
    // 2.
    EXPECT_EQ(ChromeSquarcle::frame({{0, 2}, {120, 5}}), (ui::Rect{{4, 8}, {112, 28}}));
    EXPECT_EQ(ChromeSquarcle::path({{0, 0}, {120, 41}}), ui::Path::roundedRect({{4, 6}, {112, 28}}, 10));
    EXPECT_EQ(chrome_tabs::dividerRect({{8, 0}, {255, 41}}), (ui::Rect{{254, 10}, {1, 16}}));
}

TEST(ChromeTabStripRules, ThePowerGlyphIsAnArcOpenAtTheTopAndAStem) {
    ui::RecordingPainter painter;
    chrome_tabs::drawPowerGlyph(painter, 16, 16, chrome_tabs::powerGlyphColor(true));
    const double r = 0.38 * 16;
    const ui::Path arc = ui::Path().addArc({8, 8}, r, -std::numbers::pi / 4, 5 * std::numbers::pi / 4, true);
    const ui::Path stem = ui::Path().addLine({8, 8 - 0.2 * r}, {8, 8 - 1.35 * r});
    ASSERT_EQ(painter.calls().size(), 2u);
    // 0.196, 0.843 and 0.294 of 255 round to 50, 215 and 75, which is 32d74b in hex; ff is full
    // opacity.
    EXPECT_EQ(painter.calls()[0], "strokePath " + arc.describe() + " #32d74bff width=1.6 cap=round");
    EXPECT_EQ(painter.calls()[1], "strokePath " + stem.describe() + " #32d74bff width=1.6 cap=round");
    // The arc starts at the upper right and ends at the upper left, passing
    // below the centre: its opening is at the top.
    const auto& elements = arc.elements();
    EXPECT_NEAR(elements.front().p[0].x, 8 + r * std::cos(-std::numbers::pi / 4), 1e-9);
    EXPECT_LT(elements.front().p[0].y, 8);
    EXPECT_GT(arc.controlPointBounds().maxY(), 8 + r - 1e-9);
    EXPECT_EQ(chrome_tabs::powerGlyphColor(false), ui::Color::rgb(0.35, 0.35, 0.35));
}

TEST(ChromeTabStripRules, AccessibilityTexts) {
    const UUID id = *UUID::parse("0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d");
    // Parsing accepts lower case, but the text comes out in upper case, so an identifier has one
    // spelling.
    EXPECT_EQ(chrome_tabs::tabIdentifier(id), "tab-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D");
    EXPECT_EQ(chrome_tabs::tabLabel("Studio 1"), "Studio 1 tab");
    EXPECT_EQ(chrome_tabs::tabAccessibilityValue(false, false), "Disabled");
    EXPECT_EQ(chrome_tabs::tabAccessibilityValue(true, false), "Selected, Disabled");
    EXPECT_EQ(chrome_tabs::tabAccessibilityValue(true, true), "Selected, Enabled");
    EXPECT_EQ(chrome_tabs::tabAccessibilityValue(false, true), "Enabled");
}

}  // namespace
}  // namespace qv::window
