/*
 * Turns points of a host's root layer into screen coordinates for as long as the host widget
 * exists.
 */
#include "Quorvane/controls/LayerHostHostingView.h"

#include "platform/ui/LayerHost.h"

namespace qv {

LayerHostHostingView::LayerHostHostingView(ui::LayerHost& host, ui::MenuPresenter& presenter)
    : host_(&host), presenter_(presenter) {}

QWidget* LayerHostHostingView::widget() const {
    return host_.data();
}

ui::Point LayerHostHostingView::screenPoint(ui::Point p) const {
    // The QPointer is null once the widget is destroyed; the point then comes back unconverted.
    if (!host_) return p;
    // With a flipped root in a host 300 high, y 20 becomes 280.
    const double y = host_->isFlippedRoot() ? host_->height() - p.y : p.y;
    const QPointF global = host_->mapToGlobal(QPointF(p.x, y));
    return {global.x(), global.y()};
}

}  // namespace qv
