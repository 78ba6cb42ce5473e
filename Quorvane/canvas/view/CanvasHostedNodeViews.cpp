// The widgets hosted over the bodies of notes, chord-detector and audio-unit
// nodes: one per node, reused by id, placed by the node layer's frame in view
// coordinates on every special pass, removed when their node goes.
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <set>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/view/HostedNodeViewFactory.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/NotesNodeView.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/NodeControlHost.h"

namespace qv {

namespace canvasgeometry {

// Minimums are in view points and do not grow with the zoom. {0, 0} still keeps
// specialSubviewFrame from giving a negative size.
ui::Size specialSubviewMinimumSize(ToolType kind) {
    switch (kind) {
        case ToolType::notes:
            return {40, 40};
        case ToolType::chordDetector:
            return {40, 50};
        case ToolType::auv3Host:
            return {120, 72};
        default:
            return {0, 0};
    }
}

// r is the node's frame already in view coordinates, c the height its controls take; neither c nor
// the insets are zoomed. For r = (100, 50, 200, 150) and c = 48: x = 106, y = 50 + 28 + 48 + 6 =
// 132, w = 188, h = 150 - 28 - 48 - 12 = 62. A minimum larger than the room left wins, so the
// widget may reach past a small node's edge.
ui::Rect specialSubviewFrame(ui::Rect r, double c, ui::Size minimum) {
    const double x = r.minX() + 6;
    const double y = r.minY() + 28 + c + 6;
    const double w = std::max(minimum.width, r.size.width - 12);
    const double h = std::max(minimum.height, r.size.height - 28 - c - 12);
    // Rounds the edges outward, not the size: x = 6.5 and w = 88.2 end at 94.7, so left is 6 and
    // the width 95 - 6 = 89.
    const double left = std::floor(x), top = std::floor(y);
    return {{left, top}, {std::ceil(x + w) - left, std::ceil(y + h) - top}};
}

}  // namespace canvasgeometry

namespace {

// The node layer's frame in view coordinates: the content layer's zoom and pan applied.
ui::Rect layerFrameInView(const NodeCALayer& layer, const CanvasState& state) {
    const ui::Rect f = layer.frame();
    const double z = state.zoom();
    return {{f.minX() * z + state.pan().x, f.minY() * z + state.pan().y}, {f.size.width * z, f.size.height * z}};
}

// No host gives 0, but a host without controls still gives 4. Controls of 20 and 24 give 48.
double controlsHeight(const NodeCALayer& layer) {
    const NodeControlHost* host = layer.controlHost();
    if (!host) return 0;
    double c = 4;
    for (const auto& control : host->controls()) c += control->height();
    return c;
}

QRect qrect(ui::Rect r) {
    // Converting a double outside int's range is undefined, so extreme zooms and pans are cut to a
    // million first.
    const auto clampInt = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
    return QRect(clampInt(r.minX()), clampInt(r.minY()), clampInt(r.size.width), clampInt(r.size.height));
}

std::vector<UUID> idsOfKind(const CanvasState& state, ToolType kind) {
    std::vector<UUID> ids;
    for (const UUID& id : state.nodeOrderRef()) {
        const auto node = state.node(id);
        if (node && rawValue(node->toolType()) == rawValue(kind)) ids.push_back(id);
    }
    return ids;
}

// Unparenting takes the widget off the canvas at once, while deleteLater leaves its destruction to
// the event loop, so a widget still handling an event is not destroyed beneath it.
void takeOut(QWidget* widget) {
    if (!widget) return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace

void ModularCanvasNSView::syncSpecialNodeViews(CanvasState& state) {
    syncNotesViews(state);
    syncHostedViews(state, ToolType::chordDetector, chordDetectorViews);
    accessibilityDidChange(state);
    syncHostedViews(state, ToolType::auv3Host, auv3HostViews);
}

void ModularCanvasNSView::syncNotesViews(CanvasState& state) {
    const std::vector<UUID> ids = idsOfKind(state, ToolType::notes);
    const std::set<UUID> wanted(ids.begin(), ids.end());
    for (auto it = notesViews.begin(); it != notesViews.end();) {
        // An invalidated view (it left the window) would drop every keystroke: make a new one.
        const bool dead = !it->second || it->second->isInvalidated();
        // A dead view's id is still wanted, so erasing its entry here lets the second loop make a
        // fresh view in the same pass.
        if (wanted.count(it->first) && !dead) {
            ++it;
            continue;
        }
        if (it->second) takeOut(it->second.data());
        it = notesViews.erase(it);
    }
    const ui::Size minimum = canvasgeometry::specialSubviewMinimumSize(ToolType::notes);
    for (const UUID& id : ids) {
        const auto node = state.node(id);
        const auto layer = nodeLayers.find(id);
        // Checked before notesViews[id], which would otherwise leave an empty entry for a node
        // without a layer. Such a node is tried again on the next pass.
        if (!node || layer == nodeLayers.end() || !layer->second) continue;
        QPointer<NotesNodeView>& view = notesViews[id];
        if (!view) {
            view = new NotesNodeView(this);
            view->setGeometry(0, 0, 0, 0);
            view->show();
            view->raise();
        }
        view->setGeometry(qrect(canvasgeometry::specialSubviewFrame(layerFrameInView(*layer->second, state),
                                                                    controlsHeight(*layer->second), minimum)));
        // Runs on every pass, so configure has to leave unchanged text and its caret alone, or a
        // redraw would disturb typing.
        view->configure(*node, state.engine());
    }
}

void ModularCanvasNSView::syncHostedViews(CanvasState& state, ToolType kind,
                                          std::map<UUID, std::unique_ptr<SpecialNodeSubview>>& views) {
    const std::vector<UUID> ids = idsOfKind(state, kind);
    const std::set<UUID> wanted(ids.begin(), ids.end());
    for (auto it = views.begin(); it != views.end();) {
        if (wanted.count(it->first) && it->second && it->second->widget()) {
            ++it;
            continue;
        }
        // The widget is reached through its wrapper, so it is taken out before the erase destroys
        // that wrapper.
        if (it->second) takeOut(it->second->widget());
        it = views.erase(it);
    }
    const ui::Size minimum = canvasgeometry::specialSubviewMinimumSize(kind);
    for (const UUID& id : ids) {
        const auto node = state.node(id);
        const auto layer = nodeLayers.find(id);
        if (!node || layer == nodeLayers.end() || !layer->second) continue;
        auto it = views.find(id);
        if (it == views.end()) {
            auto made = specialViews_ ? specialViews_->make(kind, this) : nullptr;
            // With no factory, no result or no widget, nothing is stored and the next pass asks
            // again. The geometry and update calls below rely on each entry having a widget.
            if (!made || !made->widget()) continue;
            made->widget()->setGeometry(0, 0, 0, 0);
            made->widget()->show();
            made->widget()->raise();
            it = views.emplace(id, std::move(made)).first;
        }
        it->second->widget()->setGeometry(qrect(canvasgeometry::specialSubviewFrame(
            layerFrameInView(*layer->second, state), controlsHeight(*layer->second), minimum)));
        it->second->update(*node, state.engine());
    }
}

void ModularCanvasNSView::removeSpecialNodeViews() {
    for (auto& [id, view] : notesViews)
        if (view) takeOut(view.data());
    notesViews.clear();
    for (auto* views : {&chordDetectorViews, &auv3HostViews}) {
        for (auto& [id, view] : *views)
            if (view) takeOut(view->widget());
        views->clear();
    }
}

}  // namespace qv
