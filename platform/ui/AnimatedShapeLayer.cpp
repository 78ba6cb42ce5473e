/*
 * Applies opacity and scale animations to a shape layer while it paints, leaving the layer's own
 * values untouched. Adding or removing an animation reports a change, and each draw samples the
 * set at the current clock time.
 */
#include "platform/ui/AnimatedShapeLayer.h"

#include <utility>

#include "platform/clock/HostClock.h"

namespace qv::ui {

// Set the clock before adding animations: begin times already stamped from another clock are not
// converted.
void AnimatedShapeLayer::setClock(std::function<double()> clock) {
    clock_ = std::move(clock);
}

double AnimatedShapeLayer::currentTime() const {
    return clock_ ? clock_() : clock::mediaTimeNow();
}

void AnimatedShapeLayer::addAnimation(const std::string& key, Animation animation) {
    if (animation.beginTime == 0) animation.beginTime = currentTime();
    animations_.add(key, animation);
    changed();
}

void AnimatedShapeLayer::removeAnimation(const std::string& key) {
    if (!animations_.find(key)) return;
    animations_.remove(key);
    changed();
}

void AnimatedShapeLayer::draw(Painter& painter, bool flippedContext) const {
    if (animations_.empty()) {
        ShapeLayer::draw(painter, flippedContext);
        return;
    }
    // Read once, so that opacity and scale are sampled at the same instant.
    const double now = currentTime();
    const double opacity = animations_.value(Animation::Property::opacity, 1.0, now);
    const double scale = animations_.value(Animation::Property::scale, 1.0, now);
    const Rect b = bounds();
    painter.save();
    if (opacity < 1) painter.multiplyOpacity(opacity < 0 ? 0 : opacity);
    // Moves the centre to the origin, scales, and moves it back. With bounds from 0 to 100 and a
    // scale of 0.5, the edge at 0 lands on (0 - 50) * 0.5 + 50 = 25.
    if (scale != 1) {
        painter.translate(b.midX(), b.midY());
        painter.concat(AffineTransform::scale(scale, scale));
        painter.translate(-b.midX(), -b.midY());
    }
    ShapeLayer::draw(painter, flippedContext);
    painter.restore();
}

}  // namespace qv::ui
