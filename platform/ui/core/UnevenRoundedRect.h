// UnevenRoundedRect: a rectangle whose four corners have radii of their own
// (chat bubbles, cards joined on one side). Radii larger than half the
// shorter side are cut down to it, so the outline never crosses itself.
#pragma once

#include "platform/ui/core/Events.h"
#include "platform/ui/core/Path.h"

namespace qv::ui {

struct CornerRadii {
    double topLeft = 0;
    double topRight = 0;
    double bottomLeft = 0;
    double bottomRight = 0;
    bool operator==(const CornerRadii&) const = default;
};

// Clockwise from the top-left corner, y down; one closed subpath.
Path unevenRoundedRect(Rect rect, CornerRadii radii);

}  // namespace qv::ui
