// DragThreshold: a press becomes a drag once the pointer has moved 1 point
// from where it went down; before that, releasing is a click. Plain
// arithmetic, shared by widgets and layer-drawn views.
#pragma once

#include <cmath>

#include "platform/ui/core/Events.h"

namespace qv::ui {

class DragThreshold {
public:
    static constexpr double kMinimumDistance = 1.0;

    void press(Point at) {
        origin_ = at;
        pressed_ = true;
        dragging_ = false;
    }
    // True from the move that reaches the distance on, until release.
    bool move(Point to) {
        if (pressed_ && !dragging_) dragging_ = std::hypot(to.x - origin_.x, to.y - origin_.y) >= kMinimumDistance;
        return dragging_;
    }
    // True when the press ended as a click (it never became a drag).
    bool release() {
        const bool click = pressed_ && !dragging_;
        pressed_ = dragging_ = false;
        return click;
    }
    bool isPressed() const { return pressed_; }
    bool isDragging() const { return dragging_; }
    Point origin() const { return origin_; }
    // Translation from the press point.
    Point translation(Point to) const { return {to.x - origin_.x, to.y - origin_.y}; }

private:
    Point origin_;
    bool pressed_ = false;
    bool dragging_ = false;
};

}  // namespace qv::ui
