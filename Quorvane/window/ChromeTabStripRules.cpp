/*
 * Turns the strip's size, its tab ids and a tab's state into numbers, colours, shapes and texts.
 * The functions keep no state and take all they need as arguments, so their results can be checked
 * without a window. Drawing happens only for the power glyph, which strokes its arc and its stem
 * in one shared style.
 */
#include "Quorvane/window/ChromeTabStripRules.h"

#include <algorithm>
#include <numbers>

#include "platform/ui/Painter.h"

namespace qv::window {

namespace chrome_tabs {

// At 1000 wide the room is 1000 - 8 - 32 - 118 = 842, so 5 tabs get 168.4 each, while 8 would get
// 105.25 and are raised to 120. Room below zero counts as zero, and a count of 0 divides as 1.
double tabWidth(double stripWidth, std::size_t tabCount) {
    const double available = std::max(0.0, stripWidth - kLeadingGap - kNewTabRoom - kTrailingReserve);
    const double share = available / static_cast<double>(std::max<std::size_t>(tabCount, 1));
    return std::clamp(share, kMinTabWidth, kMaxTabWidth);
}

bool showsDivider(const std::vector<UUID>& tabIDs, std::size_t index, const std::optional<UUID>& selectedID,
                  const std::optional<UUID>& hoveredID) {
    // Adding to the index rather than subtracting from the size keeps an empty list from wrapping
    // around, and guards the read of the next id below.
    if (index + 1 >= tabIDs.size()) return false;
    const UUID& self = tabIDs[index];
    const UUID& next = tabIDs[index + 1];
    const auto is = [](const std::optional<UUID>& id, const UUID& tab) { return id && *id == tab; };
    return !is(selectedID, self) && !is(hoveredID, self) && !is(selectedID, next) && !is(hoveredID, next);
}

ui::Rect dividerRect(ui::Rect tab) {
    return {{tab.maxX() - 8 - 1, tab.minY() + 10}, {1, 16}};
}

ui::Color stripBackground() {
    return ui::Color::rgb(0.126, 0.129, 0.141);
}
ui::Color selectedFill() {
    return ui::Color::rgb(0.208, 0.212, 0.227);
}
ui::Color selectedOutline() {
    return ui::Color::white(0.24);
}
ui::Color hoveredFill() {
    return ui::Color::white(0.08);
}
ui::Color dividerColor() {
    return ui::Color::white(0.16);
}

ui::Color titleColor(bool selected, bool hovered) {
    return ui::Color::white(selected ? 0.92 : hovered ? 0.65 : 0.5);
}

ui::Color powerGlyphColor(bool enabled) {
    // The system green; a plain grey when the tab is off.
    return enabled ? ui::Color::rgb(0.196, 0.843, 0.294) : ui::Color::rgb(0.35, 0.35, 0.35);
}

// With y growing downwards, the sweep from -45 to 225 degrees passes below the centre. The width
// alone sets the radius (6.08 for 16); the height just places the centre.
ui::Path powerGlyphArc(double w, double h) {
    const double r = 0.38 * w;
    return ui::Path().addArc({w / 2, h / 2}, r, -std::numbers::pi / 4, 5 * std::numbers::pi / 4, true);
}

ui::Path powerGlyphStem(double w, double h) {
    const double r = 0.38 * w;
    return ui::Path().addLine({w / 2, h / 2 - 0.2 * r}, {w / 2, h / 2 - 1.35 * r});
}

void drawPowerGlyph(ui::Painter& painter, double w, double h, ui::Color color) {
    ui::StrokeStyle style;
    style.color = color;
    style.width = 1.6;
    style.cap = ui::LineCap::round;
    style.join = ui::LineJoin::miter;
    painter.strokePath(powerGlyphArc(w, h), style);
    painter.strokePath(powerGlyphStem(w, h), style);
}

std::string tabIdentifier(const UUID& id) {
    return "tab-" + id.string();
}
std::string tabLabel(const std::string& title) {
    return title + " tab";
}
std::string enabledLabel(bool enabled) {
    return enabled ? "Enabled" : "Disabled";
}

std::string tabAccessibilityValue(bool selected, bool enabled) {
    return selected ? "Selected, " + enabledLabel(enabled) : enabledLabel(enabled);
}

}  // namespace chrome_tabs

ui::Rect ChromeSquarcle::frame(ui::Rect r) {
    return {{r.minX() + kInsetX, r.minY() + kInsetY}, {r.size.width - 2 * kInsetX, kHeight}};
}

ui::Path ChromeSquarcle::path(ui::Rect r) {
    return ui::Path::roundedRect(frame(r), kCornerRadius);
}

}  // namespace qv::window
