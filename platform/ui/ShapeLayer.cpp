/*
 * Setters store a new path, fill or stroke value and call contentChanged() only when it differs
 * from the stored one. draw() reads those values back, painting the fill, then the stroke, and
 * then hands over to Layer::draw.
 */
#include "platform/ui/ShapeLayer.h"

#include <algorithm>
#include <cmath>

namespace qv::ui {

ShapeLayer::ShapeLayer() = default;

void ShapeLayer::setPath(Path path) {
    if (path == path_) return;
    path_ = std::move(path);
    contentChanged();
}

void ShapeLayer::setFillColor(Color c) {
    if (c == fillColor_) return;
    fillColor_ = c;
    contentChanged();
}

void ShapeLayer::setStrokeColor(Color c) {
    if (c == stroke_.color) return;
    stroke_.color = c;
    contentChanged();
}

void ShapeLayer::setLineWidth(double w) {
    // Negative widths become 0, which draw() skips: -3 gives 0. NaN and the infinities become 1; a
    // stored NaN would compare unequal to itself and signal a change on every call.
    w = std::isfinite(w) ? std::max(0.0, w) : 1.0;
    if (w == stroke_.width) return;
    stroke_.width = w;
    contentChanged();
}

void ShapeLayer::setLineCap(LineCap cap) {
    if (cap == stroke_.cap) return;
    stroke_.cap = cap;
    contentChanged();
}

void ShapeLayer::setLineJoin(LineJoin join) {
    if (join == stroke_.join) return;
    stroke_.join = join;
    contentChanged();
}

void ShapeLayer::setLineDashPattern(std::vector<double> dash) {
    // A pattern with a negative, non-finite or all-zero entry draws solid.
    const bool valid = std::all_of(dash.begin(), dash.end(), [](double d) { return std::isfinite(d) && d >= 0; }) &&
                       std::any_of(dash.begin(), dash.end(), [](double d) { return d > 0; });
    // An empty pattern lands here too, as any_of finds nothing in it. {4, -1} and {0, 0} become
    // {}, while {4, 0} is kept.
    if (!valid) dash.clear();
    if (dash == stroke_.dash) return;
    stroke_.dash = std::move(dash);
    contentChanged();
}

void ShapeLayer::setLineDashPhase(double phase) {
    // A non-finite phase leaves the previous one in place.
    if (!std::isfinite(phase) || phase == stroke_.dashPhase) return;
    stroke_.dashPhase = phase;
    contentChanged();
}

void ShapeLayer::draw(Painter& painter, bool flippedContext) const {
    if (!path_.isEmpty()) {
        if (!fillColor_.isClear()) painter.fillPath(path_, fillColor_);
        if (!stroke_.color.isClear() && stroke_.width > 0) painter.strokePath(path_, stroke_);
    }
    Layer::draw(painter, flippedContext);
}

}  // namespace qv::ui
