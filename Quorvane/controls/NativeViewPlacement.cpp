/*
 * Maps a control's native view frame into host widget coordinates and puts the control's container
 * widget there. The checks and the arithmetic come first and the container is touched last, so a
 * false return leaves it as it was. The zoom comes in separately because the layer transforms
 * scale only the rectangle, not the widget's content.
 */
#include "Quorvane/controls/NativeViewPlacement.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "Quorvane/controls/NodeControl.h"
#include "platform/ui/Layer.h"
#include "platform/ui/LayerHost.h"

namespace qv {

bool placeNativeView(NodeControl& control, ui::LayerHost& host, double zoom) {
    auto* native = dynamic_cast<NativeViewBackedControl*>(&control);
    if (!native) return false;
    QWidget* container = native->nativeContainerView();
    if (!container) return false;

    // The four corners up through every superlayer: transforms (the zoom)
    // included.
    const ui::Rect frame = native->nativeViewFrame();
    ui::Point corners[4] = {
        frame.origin, {frame.maxX(), frame.minY()}, {frame.minX(), frame.maxY()}, {frame.maxX(), frame.maxY()}};
    const ui::Layer* layer = control.layer().get();
    // Each pass converts the points out of `layer` before stepping up, so they end in the topmost
    // layer's coordinates.
    while (const ui::Layer* super = layer->superlayer()) {
        for (auto& p : corners) p = layer->convertToSuperlayer(p);
        layer = super;
    }
    if (layer != &host.rootLayer()) return false;
    double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const auto& p : corners) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // The pair is built from the old values before either is assigned: with h 600, a span of 100
    // to 150 becomes 450 to 500.
    if (host.isFlippedRoot()) {
        const double h = host.height();
        std::tie(minY, maxY) = std::pair(h - maxY, h - minY);
    }
    // Clamping does not remove NaN, and casting NaN to int is undefined, so this must precede the
    // casts.
    if (!std::isfinite(minX) || !std::isfinite(maxX) || !std::isfinite(minY) || !std::isfinite(maxY)) return false;
    // Outward to whole points; widget geometry is whole pixels anyway.
    const int x0 = static_cast<int>(std::clamp(std::floor(minX), -1e6, 1e6));
    const int y0 = static_cast<int>(std::clamp(std::floor(minY), -1e6, 1e6));
    const int x1 = static_cast<int>(std::clamp(std::ceil(maxX), -1e6, 1e6));
    const int y1 = static_cast<int>(std::clamp(std::ceil(maxY), -1e6, 1e6));

    if (container->parentWidget() != &host) container->setParent(&host);
    container->setGeometry(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
    native->setNativeViewZoom(zoom);
    native->layoutNativeView();
    container->raise();
    return true;
}

}  // namespace qv
