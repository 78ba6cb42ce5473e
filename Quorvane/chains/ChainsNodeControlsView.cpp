/*
 * Shows the inline controls of one canvas node inside a widget, by hosting their layers and
 * passing Qt's mouse and wheel events on to them. An update binds the view to a node and compares
 * a signature of it with the last one: a difference rebuilds the controls, a match keeps them and
 * only refreshes their runtime state. Between updates a repeating timer polls the node for the
 * same two things. Native views and spin buttons are real widgets laid over the layers, so they
 * are placed again after layout and after input that may move a control. Height reports are
 * posted, so they reach the owner on a later turn.
 */
#include "Quorvane/chains/ChainsNodeControlsView.h"

#include <QMouseEvent>
#include <QPointer>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/DocumentBridge.h"
#include "Quorvane/controls/AdjustableSpinButton.h"
#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/LabelControl.h"
#include "Quorvane/controls/LayerHostHostingView.h"
#include "Quorvane/controls/NativeViewPlacement.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/engine/EngineThread.h"
#include "Quorvane/session/Modular.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/Layer.h"
#include "platform/ui/QtEventTranslation.h"
#include "platform/ui/QtMenuPresenter.h"
#include "platform/ui/SpinButton.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/Scheduler.h"

namespace qv {
namespace {

// Same owner, or both empty; a freed object never equals a new one at its address.
bool sameObject(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
    // Compares control blocks, not addresses. A weak pointer keeps its control block allocated
    // after the object dies, so a new object cannot take on the old identity.
    return !a.owner_before(b) && !b.owner_before(a);
}

// Turns a point in the view into one relative to a control's frame: 30, 50 in a frame that starts
// at 10, 40 becomes 20, 10.
ui::Point localPoint(ui::Point p, ui::Rect frame) {
    return {p.x - frame.minX(), p.y - frame.minY()};
}

// Any button but the right one is reported as left, including the absent button of a plain move,
// so for moves it is the kind that counts.
ui::MouseEvent mouseEventOf(const ChainsNodeControlsView& view, const QMouseEvent& e, ui::MouseEvent::Kind kind) {
    ui::MouseEvent m;
    m.kind = kind;
    m.location = view.hostPoint(e.position());
    m.button = e.button() == Qt::RightButton ? ui::MouseButton::right : ui::MouseButton::left;
    m.clickCount = 1;
    return m;
}

}  // namespace

// Decides whether the present controls can stay. The engine takes part because controls are made
// with it, so a canvas that changes engines needs new ones even if the node is the same.
bool ChainsNodeControlsView::Signature::operator==(const Signature& other) const {
    return nodeID == other.nodeID && toolType == other.toolType && dynamic == other.dynamic &&
           sameObject(node, other.node) && sameObject(canvas, other.canvas) && sameObject(engine, other.engine);
}

ChainsNodeControlsView::ChainsNodeControlsView(QWidget* parent)
    : ui::LayerHost(parent),
      // The hosting view is made once with a presenter reference; this
      // forwards to whichever presenter the view currently uses.
      presenterProxy_(
          std::make_unique<ui::ForwardingMenuPresenter>([this]() -> ui::MenuPresenter& { return menus(); })) {
    setObjectName("chains-node-controls");
    rootLayer().setMasksToBounds(true);
    // Click focus keeps the view itself out of the Tab order.
    setFocusPolicy(Qt::ClickFocus);
    hostingView_ = std::make_shared<LayerHostHostingView>(*this, *presenterProxy_);
    attachHostingView(rootLayerPtr(), hostingView_);
}

// The timer stops first so that no poll meets a half-destroyed view. The hosting view was made
// with a reference to this one, so it is detached before the controls go.
ChainsNodeControlsView::~ChainsNodeControlsView() {
    runtimeTimer_.cancel();
    attachHostingView(rootLayerPtr(), {});
    tearDownHost();
}

// Read each time a menu opens, so a change applies from the next menu on. Null goes back to the
// view's own presenter.
void ChainsNodeControlsView::setMenuPresenter(ui::MenuPresenter* presenter) {
    presenter_ = presenter;
}

// Used only when spin buttons are made, so it must be set before the update that builds them.
// Existing buttons keep their place in the Tab order.
void ChainsNodeControlsView::setKeyboardPredecessor(QWidget* stop) {
    keyboardPredecessor_ = stop;
}

std::vector<ui::SpinButton*> ChainsNodeControlsView::spinButtons() const {
    std::vector<ui::SpinButton*> buttons;
    for (const auto& button : spinButtons_)
        if (button) buttons.push_back(button.data());
    return buttons;
}

// Makes one spin button for each adjustable item, in control order, and links them for Tab one
// after another, starting from the predecessor. placeSpinButtons relies on this same order to
// match buttons to items.
void ChainsNodeControlsView::makeSpinButtons() {
    if (!host_) return;
    QWidget* previous = keyboardPredecessor_.data();
    for (const auto& control : host_->controls()) {
        for (const auto& item : control->accessibilityActionItems()) {
            if (!item.adjustable) continue;
            auto* button = new ui::SpinButton(this);
            ui::setAccessibilityIdentifier(button, item.identifier);
            button->setLabel(item.label);
            QPointer<ChainsNodeControlsView> self(this);
            QPointer<ui::SpinButton> back(button);
            // The callbacks hold guarded pointers, since a rebuild can delete the button, or the
            // view can go, while the actions still exist. A step refreshes all the buttons, not
            // just its own.
            button->setActions(adjustableSpinButton(
                control, item.identifier,
                [self] {
                    if (self) self->refreshSpinButtons();
                },
                [back] {
                    if (back) back->setFocus(Qt::OtherFocusReason);
                }));
            // Made after the chip's buttons, they would come last in the window.
            if (previous) QWidget::setTabOrder(previous, button);
            previous = button;
            button->show();
            spinButtons_.emplace_back(button);
        }
    }
    placeSpinButtons();
}

// Walks controls and items exactly as makeSpinButtons did, matching by position. An item's frame
// is relative to its control, so an item at 4, 2 in a control at 8, 20 lands at 12, 22.
void ChainsNodeControlsView::placeSpinButtons() {
    if (!host_) return;
    auto next = spinButtons_.begin();
    for (const auto& control : host_->controls()) {
        const ui::Point at = control->layer()->frame().origin;
        for (const auto& item : control->accessibilityActionItems()) {
            if (!item.adjustable) continue;
            if (next == spinButtons_.end()) return;
            // Advances even when the button is already gone, which keeps the later buttons lined
            // up with their items.
            if (auto* button = (next++)->data()) {
                const ui::Rect f = item.frame;
                // Rounds outwards to whole pixels, so a fractional frame is fully covered: from
                // 12.5 with width 16 it becomes 12 to 29.
                button->setGeometry(
                    QRectF(at.x + f.minX(), at.y + f.minY(), f.size.width, f.size.height).toAlignedRect());
                button->raise();
            }
        }
    }
}

void ChainsNodeControlsView::refreshSpinButtons() {
    for (const auto& button : spinButtons_)
        if (button) button->refresh();
}

ui::MenuPresenter& ChainsNodeControlsView::menus() {
    if (presenter_) return *presenter_;
    if (!ownPresenter_) {
        // The router comes first because the presenter is built on a reference to it. Both are
        // made on first need and then kept.
        ownRouter_ = std::make_unique<ui::ActionRouter>();
        ownPresenter_ = std::make_unique<ui::QtMenuPresenter>(*ownRouter_, nullptr);
    }
    return *ownPresenter_;
}

// Binds the view to a node, and may be called again at any time, with the same node or another. A
// height report follows only when controls are installed, so a new callback given with an
// unchanged signature waits for the next rebuild.
void ChainsNodeControlsView::update(const UUID& nodeID, const std::shared_ptr<Modular>& modular,
                                    std::function<void(double)> onHeightChanged) {
    nodeID_ = nodeID;
    onHeightChanged_ = std::move(onHeightChanged);

    const auto canvas = modular ? DocumentBridge::canvasOf(*modular) : nullptr;
    canvas_ = canvas;
    modular_ = modular;
    const auto node = canvas ? canvas->node(nodeID) : nullptr;
    // With no node there is nothing to poll, so a node that turns up later is picked up by the
    // next update. The empty pointers in this signature cannot match a real node's, which makes
    // that update rebuild.
    if (!node) {
        runtimeTimer_.cancel();
        // Always reinstalled, so the chip gets its height report.
        installControls({LabelControl::make(kMissingNodeLabel, "")},
                        Signature{nodeID, ToolType::midiIn, {}, {}, {}, {}});
        layoutControls();
        return;
    }

    const auto& engine = canvas->engine();
    Signature next{nodeID,
                   node->toolType(),
                   dynamicInlineControlSignature(*node),
                   std::static_pointer_cast<const void>(node),
                   std::static_pointer_cast<const void>(canvas),
                   std::static_pointer_cast<const void>(engine)};
    if (!host_ || !signature_ || !(*signature_ == next))
        installControls(makeNodeControls(node, engine), std::move(next));

    // Forced, because freshly built controls have not seen the runtime state even when it equals
    // the last one shown.
    deliverRuntime(true);
    layoutControls();
    // Between updates the controls follow the engine (a clock started from
    // elsewhere, a playhead moving), as the canvas's nodes do.
    if (!runtimeTimer_.isLive()) {
        QPointer<ChainsNodeControlsView> self(this);
        runtimeTimer_ = nodeControlScheduler().repeating(kRuntimeInterval, [self] {
            if (self) self->poll();
        });
    }
}

void ChainsNodeControlsView::poll() {
    const auto modular = modular_.lock();
    const auto canvas = canvas_.lock();
    const auto node = canvas && nodeID_ ? canvas->node(*nodeID_) : nullptr;
    // A changed control set is left alone while a control is being pressed or dragged, since a
    // rebuild would destroy it in the user's hand. The signature still differs on later ticks, so
    // the rebuild happens after the release.
    if (modular && node && signature_ && !(host_ && host_->activeControl()) &&
        dynamicInlineControlSignature(*node) != signature_->dynamic) {
        // The callback is passed as a copy, so update can move it back into the member it came
        // from.
        update(*nodeID_, modular, onHeightChanged_);
        return;
    }
    deliverRuntime(false);
}

// Unless forced, an unchanged state costs nothing beyond the comparison. Otherwise the overlaid
// widgets are brought up to date after the controls.
void ChainsNodeControlsView::deliverRuntime(bool always) {
    const auto canvas = canvas_.lock();
    if (!host_ || !canvas || !nodeID_) return;
    auto runtime = canvas->nodeRuntimeState(*nodeID_);
    if (!always && runtime == shownRuntime_) return;
    host_->updateRuntime(runtime);
    shownRuntime_ = std::move(runtime);
    placeNativeViews();
    refreshSpinButtons();
}

void ChainsNodeControlsView::installControls(std::vector<std::shared_ptr<NodeControl>> controls, Signature signature) {
    // A rebuilt panel keeps where the user was in it.
    if (host_) carryViewState(host_->controls(), controls);
    // Comes after the view state was copied, because this destroys the old controls it is read
    // from.
    tearDownHost();
    host_ = std::make_unique<NodeControlHost>();
    host_->setControls(std::move(controls));
    rootLayer().addSublayer(host_->containerLayer());
    signature_ = std::move(signature);
    makeSpinButtons();
    layoutControls();

    // Two controls of 20 and 30 give 54, unless the minimum is larger.
    double height = 4;
    for (const auto& control : host_->controls()) height += control->height();
    reportHeight(std::max(kMinimumHeight, height));
}

void ChainsNodeControlsView::reportHeight(double height) {
    // Never during the update itself: the chip's state changes on a later turn.
    QPointer<ChainsNodeControlsView> self(this);
    // The height is fixed now but the callback is looked up when the task runs, so the report goes
    // to the latest one. It is dropped if the view has gone.
    nodeControlScheduler().post([self, height] {
        if (self && self->onHeightChanged_) self->onHeightChanged_(height);
    });
}

void ChainsNodeControlsView::tearDownHost() {
    // Later: a spin button's own key may have led here.
    for (const auto& button : spinButtons_) {
        if (!button) continue;
        button->hide();
        button->deleteLater();
    }
    // Forgotten at once, though their deletion is still pending, so that placing and refreshing no
    // longer touch them. Calling this again without a host does nothing more.
    spinButtons_.clear();
    if (!host_) return;
    host_->removeAllControls();
    host_->containerLayer()->removeFromSuperlayer();
    host_.reset();
}

// Empties the view but leaves it usable. With no host and no signature, the next update rebuilds
// the controls and starts the timer again.
void ChainsNodeControlsView::dismantle() {
    runtimeTimer_.cancel();
    tearDownHost();
    signature_.reset();
}

void ChainsNodeControlsView::layoutControls() {
    if (!host_) return;
    const ui::Size size{static_cast<double>(width()), static_cast<double>(height())};
    host_->containerLayer()->setFrame({{0, 0}, size});
    // Sets the controls' frames, which the two placements below read. The spin buttons come last
    // so that raising them puts them above the native views.
    host_->layout(size);
    placeNativeViews();
    placeSpinButtons();
}

void ChainsNodeControlsView::placeNativeViews() {
    if (!host_) return;
    for (const auto& control : host_->controls()) placeNativeView(*control, *this);
}

void ChainsNodeControlsView::resizeEvent(QResizeEvent* event) {
    ui::LayerHost::resizeEvent(event);
    layoutControls();
}

bool ChainsNodeControlsView::mouseDown(const ui::MouseEvent& event) {
    // A double click reaches the control as a single press.
    const bool taken = host_ && host_->mouseDown(event.location, 1);
    placeNativeViews();
    return taken;
}

void ChainsNodeControlsView::mouseDragged(const ui::MouseEvent& event) {
    if (!host_) return;
    const auto active = host_->activeControl();
    if (!active) return;
    const ui::Rect frame = active->layer()->frame();
    // Dragging goes on outside the frame, as the active control keeps the pointer until release.
    // Only its pressed look follows the pointer out and back in.
    active->mouseDragged(localPoint(event.location, frame), frame);
    if (auto* press = dynamic_cast<PressFeedbackControllable*>(active.get()))
        press->setPressed(frame.contains(event.location));
    placeNativeViews();
}

void ChainsNodeControlsView::mouseUp(const ui::MouseEvent& event) {
    if (!host_) return;
    host_->mouseUp(event.location);
    placeNativeViews();
    // A press may have stepped a value, here or in another row.
    refreshSpinButtons();
}

void ChainsNodeControlsView::mouseMoved(const ui::MouseEvent& event) {
    if (!host_) return;
    // Every control is told, not just the one under the pointer, so a control that was left can
    // drop its hover look.
    for (const auto& control : host_->controls()) {
        const ui::Rect frame = control->layer()->frame();
        control->hover(localPoint(event.location, frame), frame);
    }
}

// False, when no menu belongs to the spot, leaves the event to the parent widget.
bool ChainsNodeControlsView::rightMouseDown(const ui::MouseEvent& event) {
    if (!host_) return false;
    const auto menu = host_->contextMenu(event.location);
    if (!menu) return false;
    const ui::Point screen = hostingView_->screenPoint(event.location);
    menus().popUp(menu, screen.x, screen.y);
    return true;
}

// Searches from the last control back, so a later one wins where frames overlap, and passes over
// controls that do not scroll. The first scroller found settles it: if it does not use the
// movement, it may still hold the event back from whatever surrounds the view.
bool ChainsNodeControlsView::scrollWheel(const ui::ScrollEvent& event) {
    if (!host_) return false;
    const auto& controls = host_->controls();
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        if (!(*it)->layer()->frame().contains(event.location)) continue;
        auto* scroller = dynamic_cast<ScrollWheelResponsiveControl*>(it->get());
        if (!scroller) continue;
        if (scroller->scrollWheel(event.deltaX, event.deltaY, event.hasPreciseDeltas)) return true;
        return scroller->capturesScrollWheel();
    }
    return false;
}

void ChainsNodeControlsView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->setAccepted(mouseDown(mouseEventOf(*this, *event, ui::MouseEvent::Kind::down)));
    } else if (event->button() == Qt::RightButton) {
        event->setAccepted(rightMouseDown(mouseEventOf(*this, *event, ui::MouseEvent::Kind::down)));
    } else {
        event->ignore();
    }
}

// Qt sends this in place of the second press, so without it every other click of a fast series
// would be lost.
void ChainsNodeControlsView::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void ChainsNodeControlsView::mouseMoveEvent(QMouseEvent* event) {
    // Asks for the buttons held down, since a move event names no button of its own.
    if (event->buttons() & Qt::LeftButton) {
        mouseDragged(mouseEventOf(*this, *event, ui::MouseEvent::Kind::dragged));
    } else {
        mouseMoved(mouseEventOf(*this, *event, ui::MouseEvent::Kind::moved));
    }
    event->accept();
}

void ChainsNodeControlsView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) mouseUp(mouseEventOf(*this, *event, ui::MouseEvent::Kind::up));
    event->accept();
}

void ChainsNodeControlsView::wheelEvent(QWheelEvent* event) {
    // An event that is not accepted goes on to the parent, which lets a surrounding scroller move
    // instead.
    event->setAccepted(scrollWheel(ui::translateWheel(*event, hostPoint(event->position()))));
}

}  // namespace qv
