#include "Quorvane/canvas/view/ParticleDotLayer.h"

#include <utility>

#include "platform/ui/Painter.h"

namespace qv {

std::shared_ptr<ParticleDotLayer> ParticleDotLayer::make(const ui::Path& path, ui::Color color,
                                                         std::function<double()> clock) {
    auto layer = std::shared_ptr<ParticleDotLayer>(new ParticleDotLayer());
    const ui::Rect box = path.controlPointBounds();
    const double pad = kDotSize / 2;
    layer->setFrame({box.minX() - pad, box.minY() - pad, box.size.width + kDotSize, box.size.height + kDotSize});
    if (!path.isEmpty()) layer->start_ = path.elements().front().p[0];
    layer->dotColor_ = color;
    layer->clock_ = std::move(clock);
    layer->setName("particle");
    return layer;
}

void ParticleDotLayer::addAnimation(ui::AnimationGroup group) {
    const double now = clock_ ? clock_() : 0;
    if (group.beginTime == 0) group.beginTime = now;
    travel_ = std::move(group);
    setNeedsDisplay();
}

ui::Point ParticleDotLayer::presentationPosition(double time) const {
    if (travel_) {
        if (const auto p = travel_->positionAt(time)) return *p;
    }
    return start_;
}

double ParticleDotLayer::presentationOpacity(double time) const {
    return travel_ ? travel_->value(ui::Animation::Property::opacity, 1.0, time) : 1.0;
}

void ParticleDotLayer::draw(ui::Painter& painter, bool flippedContext) const {
    const double now = clock_ ? clock_() : 0;
    const double opacity = presentationOpacity(now);
    if (!(opacity > 0)) return;
    // Superlayer space to this layer's bounds: the frame's origin is bounds (0, 0).
    const ui::Point p = presentationPosition(now);
    const ui::Rect f = frame();
    const ui::Rect dot{{p.x - f.minX() - kDotSize / 2, p.y - f.minY() - kDotSize / 2}, {kDotSize, kDotSize}};
    withUprightContent(painter, flippedContext, [&] {
        painter.save();
        painter.multiplyOpacity(opacity);
        painter.fillPath(ui::Path::roundedRect(dot, kDotSize / 2), dotColor_);
        painter.restore();
    });
}

}  // namespace qv
