/*
 * Places and paints the dots moving round the loop. `draw` asks `position` for each dot, which
 * turns the dot's `phase` into a point on one of two legs: the straight line or the Bezier curve.
 */
#include "Quorvane/systemmap/views/LoopFlowParticles.h"

#include <cmath>

#include "platform/ui/Painter.h"
#include "platform/ui/Theme.h"

namespace qv {

double LoopFlowParticles::phase(int i, double t) const {
    if (particleCount <= 0 || !std::isfinite(t)) return 0;
    // 0.4 is one circuit per 2.5 s. With 5 particles, i = 2 at t = 2 gives 0.4 + 0.8 = 1.2, so
    // phase 0.2.
    const double v = static_cast<double>(i) / particleCount + 0.4 * t;
    const double f = v - std::floor(v);
    return f >= 1.0 ? 0.0 : f;  // rounding may give 1 for a tiny negative v
}

ui::Point LoopFlowParticles::position(int i, double t) const {
    const double p = phase(i, t);
    if (p < 0.35) {
        const double s = p / 0.35;
        return {srcRight.x + s * (dstLeft.x - srcRight.x), srcRight.y + s * (dstLeft.y - srcRight.y)};
    }
    // The leg restarts at u = 0 on dstRight, so the dot jumps across the destination card from
    // dstLeft.
    const double u = (p - 0.35) / 0.65;
    const double mx = (srcLeft.x + dstRight.x) / 2;
    // These must equal LoopLines' control points, or the dots leave the stroked curve.
    const ui::Point c1{mx + 60, loopBottom + 10};
    const ui::Point c2{mx - 60, loopBottom + 10};
    const double a = (1 - u) * (1 - u) * (1 - u);
    const double b = 3 * (1 - u) * (1 - u) * u;
    const double c = 3 * (1 - u) * u * u;
    const double d = u * u * u;
    return {a * dstRight.x + b * c1.x + c * c2.x + d * srcLeft.x, a * dstRight.y + b * c1.y + c * c2.y + d * srcLeft.y};
}

void LoopFlowParticles::draw(ui::Painter& painter, double t) const {
    const ui::Color red = ui::Theme::systemRed();
    for (int i = 0; i < particleCount; ++i) {
        const ui::Point p = position(i, t);
        const ui::Rect core{{p.x - 3.5, p.y - 3.5}, {7, 7}};
        // The 15-wide glow starts 7.5 before p, so it shares the core's centre.
        painter.fillPath(ui::Path::ellipse({{core.origin.x - 4, core.origin.y - 4}, {15, 15}}), red.withAlpha(0.25));
        painter.fillPath(ui::Path::ellipse(core), red.withAlpha(0.85));
    }
}

}  // namespace qv
