/*
 * Builds a closed outline of a rectangle whose corners each have their own radius. The path starts
 * after the top left corner and goes along the top, right, bottom and left edges, with a curve at
 * each rounded corner. A negative width or height counts as 0.
 */
#include "platform/ui/core/UnevenRoundedRect.h"

#include <algorithm>

namespace qv::ui {

Path unevenRoundedRect(Rect rect, CornerRadii radii) {
    const double w = std::max(0.0, rect.size.width);
    const double h = std::max(0.0, rect.size.height);
    // Half the shorter side, so two corners on one edge cannot overlap: in a 40 by 10 rectangle
    // each radius stops at 5.
    const double limit = std::min(w, h) / 2;
    const auto clamp = [limit](double r) { return std::clamp(r, 0.0, limit); };
    const double tl = clamp(radii.topLeft), tr = clamp(radii.topRight);
    const double bl = clamp(radii.bottomLeft), br = clamp(radii.bottomRight);
    const double x0 = rect.origin.x, y0 = rect.origin.y, x1 = x0 + w, y1 = y0 + h;
    // Control points of a cubic that follows a quarter circle closely.
    constexpr double k = 0.5523;
    Path p;
    p.moveTo({x0 + tl, y0});
    p.lineTo({x1 - tr, y0});
    // A square corner gets no curve; the two edge lines simply meet there.
    if (tr > 0) p.curveTo({x1 - tr + tr * k, y0}, {x1, y0 + tr - tr * k}, {x1, y0 + tr});
    p.lineTo({x1, y1 - br});
    if (br > 0) p.curveTo({x1, y1 - br + br * k}, {x1 - br + br * k, y1}, {x1 - br, y1});
    p.lineTo({x0 + bl, y1});
    if (bl > 0) p.curveTo({x0 + bl - bl * k, y1}, {x0, y1 - bl + bl * k}, {x0, y1 - bl});
    p.lineTo({x0, y0 + tl});
    if (tl > 0) p.curveTo({x0, y0 + tl - tl * k}, {x0 + tl - tl * k, y0}, {x0 + tl, y0});
    p.close();
    return p;
}

}  // namespace qv::ui
