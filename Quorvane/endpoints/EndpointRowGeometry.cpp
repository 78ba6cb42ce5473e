/*
 * Computes the rectangles of a popover row's parts from the row's width and height, and finds
 * which action lies under a point. All of it is stateless and y-up, so drawn rectangles and tested
 * points both have to cross over through the flip functions. Labels and hit tests derive from the
 * same action areas, so moving an area moves its text and its click target together.
 */
#include "Quorvane/endpoints/EndpointRowGeometry.h"

#include <algorithm>

namespace qv::endpointrow {

namespace {
ui::Rect geomRect(double x, double y, double w, double h) {
    return {{x, y}, {w, h}};
}
ui::Rect insetRect(ui::Rect r, double dx, double dy) {
    return geomRect(r.minX() + dx, r.minY() + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
}
}  // namespace

// The height is subtracted along with y because the anchor moves from the bottom edge to the top
// one. Flipping twice with the same boundsHeight restores the rectangle.
ui::Rect flippedRowRect(ui::Rect r, double boundsHeight) {
    return geomRect(r.minX(), boundsHeight - r.minY() - r.size.height, r.size.width, r.size.height);
}

ui::Point flippedRowPoint(ui::Point p, double boundsHeight) {
    return {p.x, boundsHeight - p.y};
}

ui::Rect background(double w, double h) {
    return insetRect(geomRect(0, 0, w, h), 6, 1);
}
ui::Rect radioDot(double h) {
    return geomRect(16, h / 2 - 3.5, 7, 7);
}
// With a subtitle the title starts at h / 2 - 4, just where the subtitle ends (h / 2 - 16 + 12),
// so the two lines touch without overlapping. Alone, its 16 are centred on the midpoint.
ui::Rect choiceTitle(double w, double h, bool hasSubtitle) {
    return geomRect(30, h / 2 - (hasSubtitle ? 4 : 8), w - 60, 16);
}
ui::Rect choiceSubtitle(double w, double h) {
    return geomRect(30, h / 2 - 16, w - 60, 12);
}
ui::Rect checkMark(double w, double h) {
    return geomRect(w - 24, h / 2 - 5, 10, 10);
}

ui::Rect footerHoverBackground(double w, double h) {
    return insetRect(geomRect(0, 0, w, h), 6, 4);
}
ui::Rect footerIcon(double h) {
    return geomRect(16, h / 2 - 5.5, 11, 11);
}
ui::Rect footerTitle(double h) {
    return geomRect(34, h / 2 - 8, 200, 16);
}

ui::Rect actionArea(VirtualAction action, double w, double h) {
    const double m = h / 2;
    switch (action) {
        case VirtualAction::edit:
            return geomRect(w - 100, m - 9, 52, 18);
        case VirtualAction::remove:
            return geomRect(w - 48, m - 9, 40, 18);
        // The confirming areas run from m - 10 to m + 8, so unlike the others they are not
        // symmetric about the midpoint and an unflipped point would miss by 2.
        case VirtualAction::confirmCancel:
            return geomRect(w - 110, m - 10, 46, 18);
        case VirtualAction::confirmRemove:
            return geomRect(w - 58, m - 10, 50, 18);
        case VirtualAction::save:
            return geomRect(w - 88, m - 9, 36, 18);
        case VirtualAction::cancelEdit:
            return geomRect(w - 46, m - 9, 44, 18);
    }
    return {};
}

ui::Rect actionLabel(VirtualAction action, double w, double h) {
    const ui::Rect a = actionArea(action, w, h);
    return geomRect(a.minX(), a.minY() + 2, a.size.width, 16);
}

std::optional<VirtualAction> actionAt(VirtualRowMode mode, ui::Point p, double w, double h) {
    // Starts uninitialised, so every mode must set both entries before the loop reads them.
    VirtualAction order[2];
    switch (mode) {
        case VirtualRowMode::confirming:
            order[0] = VirtualAction::confirmCancel, order[1] = VirtualAction::confirmRemove;
            break;
        case VirtualRowMode::editing:
            order[0] = VirtualAction::save, order[1] = VirtualAction::cancelEdit;
            break;
        case VirtualRowMode::normal:
            order[0] = VirtualAction::edit, order[1] = VirtualAction::remove;
            break;
    }
    for (VirtualAction a : order)
        if (actionArea(a, w, h).contains(p)) return a;
    return std::nullopt;
}

ui::Rect virtualTitle(double w, double h) {
    return geomRect(30, h / 2 - 4, w - 90, 16);
}
ui::Rect deletePrompt(double w, double h) {
    return geomRect(12, h / 2 - 8, w - 120, 16);
}
ui::Rect fieldBox(double w, double h) {
    // The minimum takes over below a row width of 172, where w - 132 would drop under 40.
    return geomRect(34, h / 2 - 12, std::max(40.0, w - 132), 24);
}
ui::Rect nameField(double w, double h) {
    return insetRect(fieldBox(w, h), 8, 2);
}

}  // namespace qv::endpointrow
