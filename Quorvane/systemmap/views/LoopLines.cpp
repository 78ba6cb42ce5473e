/*
 * Builds and strokes the circuit's two paths and their chevrons. Every shape is recomputed from
 * the struct's points on each call, so moving a card edge needs no other update.
 */
#include "Quorvane/systemmap/views/LoopLines.h"

#include "platform/ui/Painter.h"
#include "platform/ui/Theme.h"

namespace qv {

ui::Path LoopLines::forwardPath() const {
    return ui::Path().addLine(srcRight, dstLeft);
}

ui::Path LoopLines::returnPath() const {
    return ui::Path().moveTo(dstRight).curveTo(control1(), control2(), srcLeft);
}

// Takes its height from srcRight alone, so it sits on the line only while both edges share one y.
std::array<ui::Point, 3> LoopLines::forwardChevron() const {
    const double x = (srcRight.x + dstLeft.x) / 2;
    const double y = srcRight.y;
    return {ui::Point{x - 5, y - 4}, ui::Point{x + 5, y}, ui::Point{x - 5, y + 4}};
}

std::array<ui::Point, 3> LoopLines::returnChevron() const {
    // On the curve's middle (its lowest point), so it marks the line it
    // points along rather than floating below it.
    const double x = mx();
    // The cubic Bezier at its halfway parameter, with weights 1/8, 3/8, 3/8, 1/8. Ends at y = 100
    // and loopBottom = 200 give 25 + 157.5 = 182.5.
    const double y = 0.125 * (dstRight.y + srcLeft.y) + 0.375 * (control1().y + control2().y);
    return {ui::Point{x + 5, y - 4}, ui::Point{x - 5, y}, ui::Point{x + 5, y + 4}};
}

void LoopLines::draw(ui::Painter& painter) const {
    const ui::Color red = ui::Theme::systemRed();
    ui::StrokeStyle glow;
    glow.color = red.withAlpha(0.12);
    glow.width = 10;
    ui::StrokeStyle core;
    core.color = red.withAlpha(0.5);
    core.width = 2;
    // The glow goes first so that the thin core stays on top of it; the chevrons follow over both
    // lines.
    for (const auto& path : {forwardPath(), returnPath()}) {
        painter.strokePath(path, glow);
        painter.strokePath(path, core);
    }
    ui::StrokeStyle chevron;
    chevron.color = red.withAlpha(0.7);
    chevron.width = 2;
    chevron.cap = ui::LineCap::round;
    chevron.join = ui::LineJoin::round;
    for (const auto& c : {forwardChevron(), returnChevron()})
        painter.strokePath(ui::Path().moveTo(c[0]).lineTo(c[1]).lineTo(c[2]), chevron);
}

}  // namespace qv
