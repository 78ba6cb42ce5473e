// The rules of the knob touch view, free of Qt: a press and its drag report
// points, the release reports none; the second press of a double click calls
// the double-click callback instead and swallows its own release.
#pragma once

#include <functional>
#include <optional>

#include "platform/ui/core/Events.h"

namespace qv::widgets {

class KnobTouch {
public:
    using Callback = std::function<void(std::optional<ui::Point>)>;

    // Points count from the view's top-left corner, y growing downwards.
    void mouseDown(int clickCount, ui::Point at);
    void mouseDragged(ui::Point at);
    void mouseUp();

    Callback callback = [](std::optional<ui::Point>) {};
    std::function<void()> doubleClickCallback;
    bool suppressNextMouseUp = false;
};

}  // namespace qv::widgets
