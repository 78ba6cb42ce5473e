// The window tab strip's rules, free of Qt: tab width, which tabs draw a
// divider, the squarcle behind a tab, the power glyph and the texts of a
// tab's accessibility element.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/UUID.h"
#include "platform/ui/core/Color.h"
#include "platform/ui/core/Events.h"
#include "platform/ui/core/Path.h"

namespace qv::ui {
class Painter;
}

namespace qv::window {

namespace chrome_tabs {

inline constexpr double kStripHeight = 41;
inline constexpr double kLeadingGap = 8;
inline constexpr double kNewTabRoom = 32;
inline constexpr double kTrailingReserve = 118;
inline constexpr double kMinTabWidth = 120;
inline constexpr double kMaxTabWidth = 255;
inline constexpr double kNewTabButtonSize = 28;
inline constexpr double kNewTabButtonPadding = 2;

// Every tab gets the same width: the room left after the gap, the new-tab
// button and the trailing reserve, shared, and kept within 120...255. The row
// runs past the strip's edge rather than squeezing tabs below 120.
double tabWidth(double stripWidth, std::size_t tabCount);

// Whether the tab at `index` draws its divider: it has a next tab and neither
// it nor that next tab is selected or hovered (their fills stand in for it).
bool showsDivider(const std::vector<UUID>& tabIDs, std::size_t index, const std::optional<UUID>& selectedID,
                  const std::optional<UUID>& hoveredID);

// The divider: 1 x 16, 10 below the tab's top and 8 in from its trailing edge.
ui::Rect dividerRect(ui::Rect tab);

// Colours of the strip.
ui::Color stripBackground();
ui::Color selectedFill();
ui::Color selectedOutline();
ui::Color hoveredFill();
ui::Color dividerColor();
// Icon and title: 0.92 white selected, 0.65 hovered, else 0.5.
ui::Color titleColor(bool selected, bool hovered);
ui::Color powerGlyphColor(bool enabled);

// The power glyph on a w x h canvas: an arc of radius 0.38 w open at the top
// and the stem down from above it, stroked 1.6 wide with round caps.
ui::Path powerGlyphArc(double w, double h);
ui::Path powerGlyphStem(double w, double h);
void drawPowerGlyph(ui::Painter& painter, double w, double h, ui::Color color);

// Texts of a tab's accessibility element and controls.
std::string tabIdentifier(const UUID& id);       // "tab-<UUID>"
std::string tabLabel(const std::string& title);  // "<title> tab"
// "Selected, Enabled", or just "Enabled"/"Disabled" when not selected.
std::string tabAccessibilityValue(bool selected, bool enabled);
std::string enabledLabel(bool enabled);  // "Enabled" / "Disabled"

}  // namespace chrome_tabs

// The tab's background shape: for a rectangle r, a rounded rectangle at
// (r.minX + 4, r.minY + 6), r.width - 8 wide and always 28 high, radius 10.
struct ChromeSquarcle {
    static constexpr double kInsetX = 4;
    static constexpr double kInsetY = 6;
    static constexpr double kHeight = 28;
    static constexpr double kCornerRadius = 10;

    static ui::Rect frame(ui::Rect r);
    static ui::Path path(ui::Rect r);
};

}  // namespace qv::window
