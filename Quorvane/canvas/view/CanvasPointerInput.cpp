// The canvas's mouse, scroll-wheel and pinch handling: hover, the press and
// what it hits (in a fixed order), the drags, the release with its grid and
// wiring, and panning and zooming around the pointer.
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/view/CanvasHitTesting.h"
#include "Quorvane/canvas/view/CanvasSceneGeometry.h"
#include "Quorvane/canvas/view/ModularCanvasNSView.h"
#include "Quorvane/controls/sequencers/PlayheadsEditorPanel.h"
#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/controls/messagelist/MessageListControl.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "platform/ui/PointerState.h"
#include "platform/ui/QtEventTranslation.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/ShortcutKeys.h"
#include "platform/ui/TextLayer.h"

namespace qv {

namespace {

using namespace canvasinput;

// Where the hover of a control is sent to clear its look.
constexpr ui::Point kFarAway{-10000, -10000};

ui::Point minus(ui::Point a, ui::Point b) {
    return {a.x - b.x, a.y - b.y};
}

// Null when the node has no layer or its layer has no control host, so callers test the result
// before using it.
NodeControlHost* hostOf(const ModularCanvasNSView& view, const UUID& id) {
    const auto it = view.nodeLayers.find(id);
    return it == view.nodeLayers.end() || !it->second ? nullptr : it->second->controlHost();
}

// Every control is told, not just the one under the pointer, so those the pointer has left can
// drop their hover look. The point is given relative to each control's own frame.
void hoverAll(NodeControlHost& host, ui::Point body) {
    for (const auto& control : host.controls()) {
        const ui::Rect frame = control->layer()->frame();
        control->hover(minus(body, frame.origin), frame);
    }
}

// Rectangles overlap with some area; an empty one meets nothing.
bool rectsIntersect(const ui::Rect& a, const ui::Rect& b) {
    // The comparisons are strict, so touching edges do not count: 0 to 10 and 10 to 20 fail on 10
    // < 10. A lasso that has no width or no height therefore selects nothing.
    if (a.size.width <= 0 || a.size.height <= 0 || b.size.width <= 0 || b.size.height <= 0) return false;
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Qt has no drag type of its own; a drag is a move with a button held, which the default covers.
QEvent::Type qtMouseType(ui::MouseEvent::Kind kind) {
    switch (kind) {
        case ui::MouseEvent::Kind::down:
            return QEvent::MouseButtonPress;
        case ui::MouseEvent::Kind::up:
            return QEvent::MouseButtonRelease;
        default:
            return QEvent::MouseMove;
    }
}

}  // namespace

// --- dispatch ---------------------------------------------------------------------

void ModularCanvasNSView::mouseEvent(const ui::MouseEvent& event) {
    using K = ui::MouseEvent::Kind;
    // Drags and releases are passed on for the left button alone. The right button acts on its
    // press, so no drag state has to be kept for it.
    const bool left = event.button == ui::MouseButton::left;
    switch (event.kind) {
        case K::moved:
            mouseMoved(event);
            return;
        case K::exited:
            mouseExited(event);
            return;
        case K::down:
            if (left)
                mouseDown(event);
            else if (event.button == ui::MouseButton::right)
                rightMouseDown(event);
            return;
        case K::dragged:
            if (left) mouseDragged(event);
            return;
        case K::up:
            if (left) mouseUp(event);
            return;
        case K::entered:
            return;
    }
}

// Reads the state without a check, so callers make sure one is bound first.
ui::Point ModularCanvasNSView::canvasPoint(ui::Point viewPoint) const {
    const CanvasPoint c = canvasState->viewToCanvas({viewPoint.x, viewPoint.y});
    return {c.x, c.y};
}

// --- hit tests ------------------------------------------------------------------------

std::optional<CanvasPortKind> ModularCanvasNSView::hitTestPort(ui::Point p) const {
    return canvasState ? canvasinput::hitTestPort(*canvasState, p) : std::nullopt;
}

std::optional<ResizeHit> ModularCanvasNSView::hitTestResizeHandle(ui::Point p) const {
    return canvasState ? canvasinput::hitTestResizeHandle(*canvasState, nodeLayers, p) : std::nullopt;
}

std::optional<UUID> ModularCanvasNSView::hitTestConnection(ui::Point p) const {
    return canvasState ? canvasinput::hitTestConnection(*canvasState, p) : std::nullopt;
}

std::optional<UUID> ModularCanvasNSView::hitTestValueConnection(ui::Point p) const {
    return canvasState ? canvasinput::hitTestValueConnection(*canvasState, p) : std::nullopt;
}

// --- hover ------------------------------------------------------------------------------

void ModularCanvasNSView::updateResizeCursor(ui::Point p) {
    // The cursor is left alone during a drag, so it keeps its shape when the pointer runs off the
    // edge being resized.
    if (!std::holds_alternative<NoDrag>(dragType)) return;
    if (const auto hit = hitTestResizeHandle(p)) {
        // Only the bottom edge gets the up-down cursor; any other direction shows left-right.
        ui::setCursor(
            *this, hit->direction == ResizeDirection::bottom ? ui::Cursor::resizeUpDown : ui::Cursor::resizeLeftRight);
        isShowingResizeCursor = true;
    } else if (isShowingResizeCursor) {
        // Restores the arrow only if a resize cursor was set here, which keeps plain moves from
        // resetting the cursor each time.
        ui::setCursor(*this, ui::Cursor::arrow);
        isShowingResizeCursor = false;
    }
}

void ModularCanvasNSView::setHoveredPort(std::optional<CanvasPortKind> port) {
    if (!canvasState) return;
    const std::optional<CanvasPortKind> old = canvasState->hoveredPort();
    // Pointer moves arrive constantly; with the port unchanged, neither the state nor the controls
    // are touched.
    if (old == port) return;
    canvasState->setHoveredPort(port);
    // The old port is cleared before the new one is lit. In the reverse order, moving between two
    // value ports of one node would end with the new highlight wiped out.
    if (old) {
        if (const auto* input = old->as<CanvasPortKind::ValueInput>())
            if (auto* host = hostOf(*this, input->nodeID)) host->setHoveredValuePortID(std::nullopt);
        if (const auto* input = old->as<CanvasPortKind::ValueInput>(); input && playheadsEditors_)
            playheadsEditors_->setHoveredValuePort(input->nodeID, std::nullopt);
    }
    if (port) {
        if (const auto* input = port->as<CanvasPortKind::ValueInput>())
            if (auto* host = hostOf(*this, input->nodeID)) host->setHoveredValuePortID(input->portID);
        // A value port may also be shown in the playheads editor, so both places get the same
        // highlight.
        if (const auto* input = port->as<CanvasPortKind::ValueInput>(); input && playheadsEditors_)
            playheadsEditors_->setHoveredValuePort(input->nodeID, input->portID);
    }
}

void ModularCanvasNSView::hoverControlsAway(const UUID& nodeID) {
    if (auto* host = hostOf(*this, nodeID)) hoverAll(*host, kFarAway);
}

void ModularCanvasNSView::mouseMoved(const ui::MouseEvent& event) {
    if (!isActiveCanvas || !canvasState) return;
    const ui::Point p = canvasPoint(event.location);
    updateResizeCursor(p);
    // While something is being dragged no port is highlighted, and an earlier highlight is
    // cleared.
    setHoveredPort(std::holds_alternative<NoDrag>(dragType) ? hitTestPort(p) : std::nullopt);

    std::optional<UUID> hovered;
    if (const auto node = topmostNodeAt(*canvasState, p)) {
        const ui::Point body = bodyPoint(*node, p);
        // A negative body y means the pointer is over the header, which counts as being off the
        // controls.
        if (auto* host = hostOf(*this, node->id()); host && body.y >= 0) {
            hoverAll(*host, body);
            hovered = node->id();
        }
    }
    // The node just left gets one far-away hover. Without it, its last control would keep its
    // hover look, since later moves go to other nodes.
    if (hovered != lastHoveredControlNodeID) {
        if (lastHoveredControlNodeID) hoverControlsAway(*lastHoveredControlNodeID);
        lastHoveredControlNodeID = hovered;
    }
}

// Takes no account of whether the canvas is active, so hover looks left from before are still
// cleared when the pointer leaves.
void ModularCanvasNSView::mouseExited(const ui::MouseEvent&) {
    if (!canvasState) return;
    setHoveredPort(std::nullopt);
    if (isShowingResizeCursor) {
        ui::setCursor(*this, ui::Cursor::arrow);
        isShowingResizeCursor = false;
    }
    if (lastHoveredControlNodeID) hoverControlsAway(*lastHoveredControlNodeID);
    lastHoveredControlNodeID.reset();
}

// --- embedded text fields -------------------------------------------------------------

QWidget* ModularCanvasNSView::textInputSubviewAt(ui::Point viewPoint) const {
    // Rounds down and not toward zero: -0.5 becomes -1, outside the view, where a plain cast would
    // give 0 and could hit a child at the edge.
    QWidget* child =
        childAt(QPoint(static_cast<int>(std::floor(viewPoint.x)), static_cast<int>(std::floor(viewPoint.y))));
    if (!child || child == this || dynamic_cast<ModularCanvasNSView*>(child)) return nullptr;
    // Anything inside the rename overlay counts as text input, whether or not it is a line edit.
    if (inlineRenameOverlay_ && (child == inlineRenameOverlay_ || inlineRenameOverlay_->isAncestorOf(child)))
        return child;
    // The hit may be a widget nested in a line edit, so the parents are searched up to this view.
    // The widget actually hit is returned, as it is the one that should get the event.
    for (QWidget* w = child; w && w != this; w = w->parentWidget())
        if (qobject_cast<QLineEdit*>(w)) return child;
    return nullptr;
}

void ModularCanvasNSView::forwardMouseEvent(QWidget& target, const ui::MouseEvent& event) {
    const QPointF local = target.mapFrom(this, QPointF(event.location.x, event.location.y));
    const QPointF global = mapToGlobal(QPointF(event.location.x, event.location.y));
    // Follows Qt's convention: a move names no button but lists the left one as held, and a
    // release names the left button with none held any more.
    const Qt::MouseButton button = event.kind == ui::MouseEvent::Kind::dragged ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held =
        event.kind == ui::MouseEvent::Kind::up ? Qt::MouseButtons(Qt::NoButton) : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent qt(qtMouseType(event.kind), local, global, button, held, ui::qtModifiers(event.modifierFlags));
    // Qt passes a mouse event that a widget ignores on to its parent, which is this view.
    // sendEvent returns only after delivery, so the flag covers exactly that time and the handlers
    // can drop the returning event.
    isForwardingSubviewMouseEvent = true;
    QApplication::sendEvent(&target, &qt);
    isForwardingSubviewMouseEvent = false;
}

// --- press ------------------------------------------------------------------------------

void ModularCanvasNSView::mouseDown(const ui::MouseEvent& event) {
    if (!isActiveCanvas || !canvasState) return;
    if (isForwardingSubviewMouseEvent) return;  // our own event, back from a subview
    // 1-2. Hover ends; a text field under the pointer takes the press.
    setHoveredPort(std::nullopt);
    const ui::Point v = event.location;
    if (QWidget* field = textInputSubviewAt(v)) {
        // Remembered so that the drag and release go to the same widget, even when the pointer has
        // left it.
        activeSubviewMouseTarget = field;
        field->setFocus(Qt::MouseFocusReason);
        forwardMouseEvent(*field, event);
        return;
    }
    // 3. A rename under way.
    if (renamingNodeID) {
        // The name field is still being brought up, so the press is dropped and does not commit
        // the rename at once.
        if (renameActivationPending) return;
        if (inlineRenameOverlay_ && inlineRenameOverlay_->isVisible() &&
            inlineRenameOverlay_->geometry().contains(QPoint(static_cast<int>(v.x), static_cast<int>(v.y))))
            return;
        // A press outside the field accepts the name and then goes on as an ordinary press.
        commitInlineRename();
    }
    CanvasState& state = *canvasState;
    // 4. Where and how the press began.
    const ui::Point p = canvasPoint(v);
    // Kept in view coordinates, because panning shifts the canvas point under a resting pointer.
    // Drags measure their distance from here.
    mouseDownLocation = v;
    mouseDownWorldLocation = p;
    isOptionDown = (event.modifierFlags & ui::modifier::option) != 0;
    isDragging = false;
    const bool shift = (event.modifierFlags & ui::modifier::shift) != 0;

    // 5. A double click on a name renames the node.
    if (event.clickCount == 2) {
        if (const auto node = topmostHeaderAt(state, p)) {
            const auto it = nodeLayers.find(node->id());
            if (it != nodeLayers.end() && it->second) {
                const ui::Rect name = it->second->nameLayer().frame();
                // The name's area is widened by 2 on each side and by 4 above and below, so a 50
                // by 12 name accepts clicks in 54 by 20.
                const ui::Rect grown{{name.minX() - 2, name.minY() - 4}, {name.size.width + 4, name.size.height + 8}};
                const ui::Rect r = nodeRect(*node);
                if (grown.contains(minus(p, r.origin))) {
                    beginInlineRename(node->id());
                    return;
                }
            }
        }
    }
    // 6.
    setFocus(Qt::MouseFocusReason);
    // 7. Resize zones.
    if (const auto hit = hitTestResizeHandle(p)) {
        const auto node = state.node(hit->nodeID);
        const CanvasSize s = node ? node->size() : CanvasSize{};
        // Keeps the size at the press; each drag step works from it and not from the size reached
        // so far.
        dragType = Resizing{hit->nodeID, {s.width, s.height}, hit->direction};
        return;
    }
    // 8. Headers, even under the body of a node above.
    if (const auto node = topmostHeaderAt(state, p)) {
        const UUID id = node->id();
        const auto it = nodeLayers.find(id);
        std::optional<NodeCALayer::HeaderButton> button;
        if (it != nodeLayers.end() && it->second) button = it->second->headerButtonAt(minus(p, nodeRect(*node).origin));
        // A header press that misses the buttons selects the node and gets ready to move it.
        if (!button) {
            pressNode(id, event);
            return;
        }
        switch (*button) {
            case NodeCALayer::HeaderButton::power:
                state.setNodeEnabled(id, !node->isEnabled(), true);
                break;
            case NodeCALayer::HeaderButton::help:
                toggleHelpPopover(id);
                break;
            case NodeCALayer::HeaderButton::menu:
                showNodeHeaderMenu(id, event);
                break;
            case NodeCALayer::HeaderButton::filter:
                showMessageListFilterPopover(id);
                break;
            case NodeCALayer::HeaderButton::clear:
                // The state's captured messages and the list control's own rows are cleared
                // separately, as clearing one is not relied on to empty the other.
                state.clearCapturedMessages(id);
                if (auto* host = hostOf(*this, id))
                    if (auto* list = dynamic_cast<MessageListControl*>(messageListControl(*host)))
                        list->clearMessages();
                break;
        }
        return;
    }
    // 9-10. Inline controls of the topmost node, then its body.
    if (const auto node = topmostNodeAt(state, p)) {
        const UUID id = node->id();
        const ui::Point body = bodyPoint(*node, p);
        // The host reports whether a control took the press. If not, the body acts like the header
        // and the node can be moved by it.
        if (auto* host = hostOf(*this, id); host && body.y >= 0 && host->mouseDown(body, event.clickCount)) {
            // Skipped when the node is already selected and on top, so working a control in a
            // selected group leaves the group alone, even with Shift held.
            if (!(state.selectedNodeIDs().count(id) && state.topNodeID() == id)) selectForControlPress(id, event);
            // From now on drags and the release go to this node's control, and clearing the drag
            // type keeps the node itself still.
            activeControlNodeID = id;
            dragType = NoDrag{};
            return;
        }
        pressNode(id, event);
        return;
    }
    // 11. Ports, grabbed from outside their node.
    if (const auto port = hitTestPort(p)) {
        beginCableDrag(*port);
        return;
    }
    // 12-13. Wires.
    if (const auto wire = hitTestConnection(p)) {
        // Selecting one kind of wire clears the other kind and the nodes, so Delete has a single
        // target.
        state.setSelectedConnectionID(wire);
        state.setSelectedValueConnectionID(std::nullopt);
        state.setSelectedNodeIDs({});
        return;
    }
    if (const auto wire = hitTestValueConnection(p)) {
        state.setSelectedValueConnectionID(wire);
        state.setSelectedConnectionID(std::nullopt);
        state.setSelectedNodeIDs({});
        return;
    }
    // 14-15. Empty canvas: pan with Option, else a lasso.
    if (isOptionDown) {
        // The starting pan is stored, and the drag adds the pointer's whole movement to it.
        dragType = Pan{{state.pan().x, state.pan().y}};
        return;
    }
    // With Shift the lasso adds to what was selected at the press; otherwise it starts from
    // nothing and the old selection is cleared below.
    dragType = Lasso{p, shift ? state.selectedNodeIDs() : std::set<UUID>{}};
    dragEndPoint = p;
    if (!shift) {
        state.setSelectedNodeIDs({});
        state.setSelectedConnectionID(std::nullopt);
        state.setSelectedValueConnectionID(std::nullopt);
    }
    requestRender();
}

void ModularCanvasNSView::pressNode(const UUID& nodeID, const ui::MouseEvent& event) {
    CanvasState& state = *canvasState;
    // A node that is already selected keeps the selection as it is, so a whole group can be
    // dragged by any of its members.
    if (!state.selectedNodeIDs().count(nodeID)) {
        if (event.modifierFlags & ui::modifier::shift) {
            auto ids = state.selectedNodeIDs();
            ids.insert(nodeID);
            state.setSelectedNodeIDs(std::move(ids));
        } else {
            state.setSelectedNodeIDs({nodeID});
        }
    }
    state.setTopNodeID(nodeID);
    std::map<UUID, ui::Point> starts;
    // Every selected node's start is recorded, so the group moves by one common distance. An ID
    // without a node gets a zero point, which the drag skips.
    for (const UUID& id : state.selectedNodeIDs()) {
        const auto node = state.node(id);
        starts[id] = node ? ui::Point{node->position().x, node->position().y} : ui::Point{};
    }
    dragType = NodeMove{nodeID, std::move(starts)};
    updateDisplayRate();
}

// Unlike pressNode, this clears the wire selection, lets Shift also deselect, and starts no move,
// because the control owns the drag.
void ModularCanvasNSView::selectForControlPress(const UUID& nodeID, const ui::MouseEvent& event) {
    CanvasState& state = *canvasState;
    auto ids = state.selectedNodeIDs();
    if (event.modifierFlags & ui::modifier::shift) {
        // erase returns 0 when the node was not selected, so this one line toggles it: selected
        // goes out, unselected comes in.
        if (!ids.erase(nodeID)) ids.insert(nodeID);
        state.setSelectedNodeIDs(std::move(ids));
    } else if (!ids.count(nodeID)) {
        state.setSelectedNodeIDs({nodeID});
    }
    state.setSelectedConnectionID(std::nullopt);
    state.setSelectedValueConnectionID(std::nullopt);
    state.setTopNodeID(nodeID);
}

// Pressing a connected port picks up its wire: the wire is removed and the cable hangs from its
// other end. With Shift held, or with no wire there, a new cable starts from the port itself.
void ModularCanvasNSView::beginCableDrag(const CanvasPortKind& port) {
    CanvasState& state = *canvasState;
    // Shift as held now: the press event may be older than the keyboard's state.
    const bool shift = (ui::currentModifierFlags() & ui::modifier::shift) != 0;
    const UUID n = port.nodeID();
    const auto node = state.node(n);
    if (!node) return;
    // Returns a copy of the first matching wire, because the caller removes it from the state and
    // still needs its far end.
    const auto pickMidi = [&](bool bySource) -> std::optional<CanvasConnection> {
        if (shift) return std::nullopt;
        for (const auto& [id, wire] : state.connections())
            if ((bySource ? wire.sourceNodeID : wire.targetNodeID) == n) return wire;
        return std::nullopt;
    };
    if (port.as<CanvasPortKind::Output>()) {
        if (const auto wire = pickMidi(true)) {
            state.removeConnection(wire->id);
            // For a wire from A to B, pressing A's output leaves the cable fixed at B's input and
            // looking for a new source.
            dragType = CableDrag{wire->targetNodeID, false, false, std::nullopt};
        } else {
            dragType = CableDrag{n, true, false, std::nullopt};
        }
    } else if (port.as<CanvasPortKind::Input>()) {
        if (const auto wire = pickMidi(false)) {
            state.removeConnection(wire->id);
            dragType = CableDrag{wire->sourceNodeID, true, false, std::nullopt};
        } else {
            dragType = CableDrag{n, false, false, std::nullopt};
        }
    } else if (port.as<CanvasPortKind::ValueOutput>()) {
        // Holds a copy, so its IDs stay valid after the wire is removed below.
        std::optional<CanvasValueConnection> picked;
        if (!shift)
            for (const auto& [id, wire] : state.valueConnections())
                if (wire.sourceNodeID == n) {
                    picked = wire;
                    break;
                }
        if (picked) {
            state.removeValueConnection(picked->id);
            dragType = CableDrag{picked->targetNodeID, false, true, picked->targetPortID};
        } else {
            dragType = CableDrag{n, true, true, std::nullopt};
        }
    } else if (const auto* input = port.as<CanvasPortKind::ValueInput>()) {
        // The port is compared as well as the node, since wires to other value inputs of the same
        // node must stay.
        std::optional<CanvasValueConnection> picked;
        if (!shift)
            for (const auto& [id, wire] : state.valueConnections())
                if (wire.targetNodeID == n && wire.targetPortID == input->portID) {
                    picked = wire;
                    break;
                }
        if (picked) {
            state.removeValueConnection(picked->id);
            dragType = CableDrag{picked->sourceNodeID, true, true, std::nullopt};
        } else {
            // The input's port ID travels with the cable, as the release needs it to know which
            // input to connect.
            dragType = CableDrag{n, false, true, input->portID};
        }
    }
    // The free end begins at the pressed port, even when a picked-up wire is anchored elsewhere,
    // so the cable first appears where the wire was.
    dragEndPoint = portAnchor(*node, port);
    updateDisplayRate();
}

void ModularCanvasNSView::updateCableSnap(ui::Point p) {
    const auto* cable = std::get_if<CableDrag>(&dragType);
    if (!cable || !canvasState) return;
    // With a target the free end jumps to its anchor. Without one the end point is left alone, so
    // the caller sets it to the pointer beforehand.
    const auto snap = cableSnapTarget(*canvasState, *cable, p);
    if (snap) {
        snapTargetNodeID = snap->nodeID;
        snapPortID = snap->portID;
        dragEndPoint = snap->anchor;
    } else {
        snapTargetNodeID.reset();
        snapPortID.reset();
    }
}

// --- drag ---------------------------------------------------------------------------------

void ModularCanvasNSView::mouseDragged(const ui::MouseEvent& event) {
    if (!isActiveCanvas || !canvasState) return;
    if (isForwardingSubviewMouseEvent) return;
    if (activeSubviewMouseTarget) {
        forwardMouseEvent(*activeSubviewMouseTarget, event);
        return;
    }
    CanvasState& state = *canvasState;
    isDragging = true;
    const ui::Point v = event.location;
    const ui::Point p = canvasPoint(v);

    if (activeControlNodeID) {
        const auto node = state.node(*activeControlNodeID);
        NodeControlHost* host = node ? hostOf(*this, node->id()) : nullptr;
        if (host) {
            // With a host but no active control the drag is still swallowed, so it cannot turn
            // into a canvas drag.
            if (const auto& control = host->activeControl()) {
                const ui::Point body = bodyPoint(*node, p);
                const ui::Rect frame = control->layer()->frame();
                control->mouseDragged(minus(body, frame.origin), frame);
                // A pressed control looks released while the pointer is outside its frame and
                // pressed again once it returns.
                if (auto* press = dynamic_cast<PressFeedbackControllable*>(control.get()))
                    press->setPressed(frame.contains(body));
            }
            return;
        }
    }

    // Pointer travel is in view points and node positions are in canvas units: at zoom 2, moving
    // 30 points shifts a node by 15. A zoom of zero or less counts as 1, which avoids dividing by
    // zero.
    const double zoom = state.zoom() > 0 ? state.zoom() : 1;
    const ui::Point delta{(v.x - mouseDownLocation.x) / zoom, (v.y - mouseDownLocation.y) / zoom};
    if (const auto* move = std::get_if<NodeMove>(&dragType)) {
        // Straight into the nodes, unannounced: the fast redraw shows them.
        for (const auto& [id, start] : move->startPositions)
            if (const auto node = state.node(id)) node->setPosition({start.x + delta.x, start.y + delta.y});
        requestRender();
    } else if (std::holds_alternative<CableDrag>(dragType)) {
        // Set before the snap is tried, which replaces it only if a target is near.
        dragEndPoint = p;
        updateCableSnap(p);
        requestRender();
    } else if (const auto* lasso = std::get_if<Lasso>(&dragType)) {
        dragEndPoint = p;
        // Smaller corner and absolute size make the rectangle valid in any direction: from (100,
        // 100) to (40, 160) gives origin (40, 100) and size 60 by 60.
        const ui::Rect area{{std::min(lasso->startWorld.x, p.x), std::min(lasso->startWorld.y, p.y)},
                            {std::abs(p.x - lasso->startWorld.x), std::abs(p.y - lasso->startWorld.y)}};
        // Rebuilt from the starting selection at each step, so a node drops out again when the
        // lasso shrinks away from it, while nodes kept by Shift stay.
        std::set<UUID> ids = lasso->baseSelection;
        for (const UUID& id : state.nodeOrderRef()) {
            const auto node = state.node(id);
            if (!node) continue;
            if (rectsIntersect(nodeRect(*node), area)) ids.insert(id);
        }
        state.setSelectedNodeIDs(std::move(ids));
        requestRender();
    } else if (const auto* pan = std::get_if<Pan>(&dragType)) {
        // The pan is in view points, so the movement is not divided by the zoom and the canvas
        // follows the pointer exactly.
        state.setPan({pan->startPan.x + (v.x - mouseDownLocation.x), pan->startPan.y + (v.y - mouseDownLocation.y)});
    } else if (const auto* resize = std::get_if<Resizing>(&dragType)) {
        const auto node = state.node(resize->nodeID);
        if (!node) return;
        const ui::Size m = minimumNodeSize(node->toolType());
        ui::Size size = resize->startSize;
        // The right edge changes just the width and the bottom just the height; the remaining
        // direction changes both.
        if (resize->direction != ResizeDirection::bottom) size.width += delta.x;
        if (resize->direction != ResizeDirection::right) size.height += delta.y;
        // Limited before the centre is worked out; otherwise a node at its minimum size would keep
        // sliding as the drag goes on.
        size.width = std::max(size.width, m.width);
        size.height = std::max(size.height, m.height);
        const CanvasSize now = node->size();
        const CanvasPoint c = node->position();
        // The position is the centre, so it moves by half the growth to hold the top left corner
        // still: from 200 to 240 wide, the centre shifts by 20.
        node->setPosition({c.x + (size.width - now.width) / 2, c.y + (size.height - now.height) / 2});
        node->setSize({size.width, size.height});
        state.setNode(node);
    }
}

// --- release ----------------------------------------------------------------------------

void ModularCanvasNSView::mouseUp(const ui::MouseEvent& event) {
    if (!isActiveCanvas || !canvasState) return;
    if (isForwardingSubviewMouseEvent) return;
    if (activeSubviewMouseTarget) {
        // Cleared before the release is forwarded, so whatever the field does in reply finds no
        // press still under way.
        QPointer<QWidget> target = std::exchange(activeSubviewMouseTarget, nullptr);
        forwardMouseEvent(*target, event);
        return;
    }
    // The release may drop the last reference to the state: keep it until done.
    const std::shared_ptr<CanvasState> keep = canvasState;
    CanvasState& state = *keep;
    const ui::Point p = canvasPoint(event.location);
    if (activeControlNodeID) {
        const auto node = state.node(*activeControlNodeID);
        // The control gets the release wherever the pointer is, so a drag that ended outside it is
        // finished too.
        if (NodeControlHost* host = node ? hostOf(*this, node->id()) : nullptr) {
            host->mouseUp(bodyPoint(*node, p));
            activeControlNodeID.reset();
            resetSignatures();
            requestRender();
        }
    }
    if (std::holds_alternative<NodeMove>(dragType)) {
        // The map is a copy, but the nodes in it are shared, so snapping changes the real ones.
        // Handing the map back then gives the state the final positions after a drag that went
        // past it.
        auto nodes = state.nodes();
        for (const UUID& id : state.selectedNodeIDs()) {
            const auto it = nodes.find(id);
            if (it == nodes.end() || !it->second) continue;
            const CanvasPoint c = it->second->position();
            // Nodes are snapped one by one, so distances within a group can change slightly. A
            // plain click snaps as well, because the press had already set up the move.
            it->second->setPosition({snapToGrid(c.x), snapToGrid(c.y)});
        }
        state.setNodes(std::move(nodes));
    } else if (const auto* cable = std::get_if<CableDrag>(&dragType)) {
        // Without a target no wire is made, so a wire picked up and dropped on empty canvas stays
        // removed.
        if (snapTargetNodeID) {
            // A cable pulled from an output has its source at the anchor; one pulled from an input
            // has it at the snapped node. For a value wire the snapped port is used if there is
            // one, else the port the cable started from.
            const UUID source = cable->fromOutput ? cable->anchorNodeID : *snapTargetNodeID;
            const UUID target = cable->fromOutput ? *snapTargetNodeID : cable->anchorNodeID;
            if (cable->isValue)
                (void)state.addValueConnection(source, target, snapPortID.value_or(cable->valuePortID.value_or("")));
            else
                (void)state.addConnection(source, target);
        }
    } else if (std::holds_alternative<Lasso>(dragType)) {
        // The selection was already made during the drag; only the drawn rectangle is left to
        // remove.
        if (lassoLayer) {
            lassoLayer->removeFromSuperlayer();
            lassoLayer.reset();
        }
    } else if (const auto* resize = std::get_if<Resizing>(&dragType)) {
        if (const auto node = state.node(resize->nodeID)) {
            const CanvasSize s = node->size();
            const CanvasPoint c = node->position();
            // Size and centre are snapped independently, so the corner held still during the drag
            // may shift a little here.
            node->setSize({snapToGrid(s.width), snapToGrid(s.height)});
            node->setPosition({snapToGrid(c.x), snapToGrid(c.y)});
            state.setNode(node);
        }
    }
    // Comes after the branches above, because their cable and resize pointers point into dragType
    // and assigning to it would invalidate them.
    dragType = NoDrag{};
    isDragging = false;
    snapTargetNodeID.reset();
    snapPortID.reset();
    updateDisplayRate();
}

// --- scroll and zoom ----------------------------------------------------------------------

void ModularCanvasNSView::scrollWheel(const ui::ScrollEvent& event) {
    if (!canvasState) return;
    CanvasState& state = *canvasState;
    const bool command = (event.modifierFlags & ui::modifier::command) != 0;
    const bool precise = event.hasPreciseDeltas;
    // Precise deltas in points; a wheel's in lines, as the controls expect them.
    const double dx = precise ? event.deltaX : event.deltaX / ui::pointsPerWheelNotch;
    const double dy = precise ? event.deltaY : event.deltaY / ui::pointsPerWheelNotch;
    // With Command held the controls are passed over, so zooming works with the pointer over a
    // control too.
    if (!command) {
        const ui::Point p = canvasPoint(event.location);
        if (const auto node = topmostNodeAt(state, p)) {
            const ui::Point body = bodyPoint(*node, p);
            if (NodeControlHost* host = hostOf(*this, node->id()); host && body.y >= 0) {
                const auto& controls = host->controls();
                // Goes from the last control to the first and asks just the first scrollable one
                // under the pointer. If it neither scrolls nor captures the wheel, the canvas
                // pans.
                for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
                    auto* scrolling = dynamic_cast<ScrollWheelResponsiveControl*>(it->get());
                    if (!scrolling || !(*it)->layer()->frame().contains(body)) continue;
                    // A control that captures the wheel stops the event even when it had nothing
                    // to scroll, so the canvas does not move under it.
                    if (scrolling->scrollWheel(dx, dy, precise) || scrolling->capturesScrollWheel()) return;
                    break;
                }
            }
        }
    }
    // Plain wheel events carry no phase and leave the gesture flag alone. Momentum after the
    // fingers lift has its own phase and raises the flag again.
    if (event.phase != ui::gesturephase::none || event.momentumPhase != ui::gesturephase::none) {
        hasActiveTrackpadGesture = true;
        updateDisplayRate();
    }
    if (command) {
        // One wheel notch changes the zoom by 0.05 and one precise point by 0.01, so from zoom 1 a
        // notch up gives 1.05. The result is then held within the limits.
        const double z = std::clamp(state.zoom() + dy * (precise ? 0.01 : 0.05), kMinimumZoom, kMaximumZoom);
        // clamp brings an infinite value within the limits but lets a NaN through, which would
        // spoil both pan and zoom.
        if (std::isfinite(z)) zoomAroundPointer(event.location, z);
    } else if (std::isfinite(dx) && std::isfinite(dy)) {
        // Precise deltas pan one to one; a wheel's delta, counted in lines, moves 8 points per
        // line.
        const double f = precise ? 1 : 8;
        CanvasPoint pan = state.pan();
        pan.x += dx * f;
        state.setPan(pan);
        pan.y += dy * f;
        state.setPan(pan);
    }
    // Checked last, so a closing event still pans or zooms before the gesture flag is dropped.
    if ((event.phase & (ui::gesturephase::ended | ui::gesturephase::cancelled)) ||
        (event.momentumPhase & ui::gesturephase::ended)) {
        hasActiveTrackpadGesture = false;
        updateDisplayRate();
    }
}

void ModularCanvasNSView::magnifyWithEvent(const ui::MagnifyEvent& event) {
    if (!canvasState) return;
    // The flag is raised once per gesture, so the display rate is not updated again with every
    // change.
    if ((event.phase & (ui::gesturephase::began | ui::gesturephase::changed)) && !hasActiveTrackpadGesture) {
        hasActiveTrackpadGesture = true;
        updateDisplayRate();
    }
    // The magnification is added to the zoom, not multiplied: 0.1 takes zoom 1 to 1.1 and zoom 2
    // to 2.1.
    const double z = std::clamp(canvasState->zoom() + event.magnification, kMinimumZoom, kMaximumZoom);
    if (std::isfinite(z)) zoomAroundPointer(event.location, z);
    if (event.phase & (ui::gesturephase::ended | ui::gesturephase::cancelled)) {
        hasActiveTrackpadGesture = false;
        updateDisplayRate();
    }
}

// Keeps the canvas point under the pointer in place. With the pointer at x 300, pan 100 and zoom
// going from 1 to 2, the point there is 200; the new pan is 300 - 200 * 2 = -100, and 200 * 2 -
// 100 is 300 again.
void ModularCanvasNSView::zoomAroundPointer(ui::Point a, double newZoom) {
    if (!canvasState) return;
    CanvasState& state = *canvasState;
    const double current = state.zoom();
    // Uses the zoom from before the change, so it is read before setZoom. A current zoom of zero
    // or less gives a ratio of 1, which leaves the pan as it is.
    const double r = current > 0 ? newZoom / current : 1;
    const CanvasPoint pan = state.pan();
    state.setPan({a.x - (a.x - pan.x) * r, a.y - (a.y - pan.y) * r});
    state.setZoom(newZoom);
}

}  // namespace qv
