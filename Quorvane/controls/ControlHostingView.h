// The view a control's layers are shown in, as a control that opens a menu
// needs it: found from any layer by walking up its superlayers to the first
// one a view was attached to. Main thread only.
#pragma once

#include <memory>

#include "platform/ui/core/Events.h"

class QWidget;

namespace qv::ui {
class Layer;
class MenuPresenter;
}  // namespace qv::ui

namespace qv {

class ControlHostingView {
public:
    virtual ~ControlHostingView() = default;
    virtual ui::MenuPresenter& menuPresenter() = 0;
    // A point of the attached layer's space, in screen coordinates.
    virtual ui::Point screenPoint(ui::Point attachedLayerPoint) const = 0;
    // The widget the layers are shown in, for a control that anchors a
    // popover to it; none when the view has no widget.
    virtual QWidget* widget() const { return nullptr; }
};

// Attaches the view to `layer` (usually a host's root layer) while both live;
// null detaches.
void attachHostingView(const std::shared_ptr<ui::Layer>& layer, std::weak_ptr<ControlHostingView> view);
struct HostingViewLookup {
    std::shared_ptr<ControlHostingView> view;
    const ui::Layer* attachedLayer = nullptr;
    ui::Point point;  // the asked point in the attached layer's space
};
// The view of `layer` or of its nearest ancestor, and `point` (in `layer`'s
// bounds space) converted into that ancestor's space; no view: none.
HostingViewLookup findHostingView(const ui::Layer& layer, ui::Point point);

}  // namespace qv
