/*
 * Draws the node canvas as a tree of layers, redrawn by a timer that runs while there is something
 * to show. State changes, posted to the scheduler, ask for a render; renderTick then compares
 * hashes of viewport, nodes, wires and special views with the last ones to choose which passes to
 * run. bind hooks the view to a CanvasState; unbind, a bind to another state and the destructor
 * tear the scene down. Posted blocks hold a weak pointer to the view, and the timer starts only
 * for an active, unoccluded view in a window.
 */
#include "Quorvane/canvas/view/ModularCanvasNSView.h"

#include <QAccessible>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Quorvane/canvas/CanvasNode.h"
#include "Quorvane/canvas/CanvasState.h"
#include "Quorvane/canvas/CanvasToolPorts.h"
#include "Quorvane/canvas/view/AccessibilityActionProxyView.h"
#include "Quorvane/canvas/view/CanvasSceneGeometry.h"
#include "Quorvane/canvas/view/HostedNodeViewFactory.h"
#include "Quorvane/canvas/view/MessageListDetailViews.h"
#include "Quorvane/canvas/view/NodeCALayer.h"
#include "Quorvane/canvas/view/NodeControlFactory.h"
#include "Quorvane/canvas/view/NotesNodeView.h"
#include "Quorvane/canvas/view/ParticleDotLayer.h"
#include "Quorvane/controls/ControlHostingView.h"
#include "Quorvane/controls/LayerHostHostingView.h"
#include "Quorvane/controls/NativeViewPlacement.h"
#include "Quorvane/controls/NodeControl.h"
#include "Quorvane/controls/NodeControlDispatcher.h"
#include "Quorvane/controls/NodeControlHost.h"
#include "Quorvane/controls/messagelist/MessageListControl.h"
#include "Quorvane/controls/sequencers/PlayheadsEditorPanel.h"
#include "Quorvane/midi/MIDILearnBindingStore.h"
#include "Quorvane/midi/MIDILearnCoordinator.h"
#include "Quorvane/midi/MIDIMessageFilter.h"
#include "Quorvane/processors/DefaultProcessorFactory.h"
#include "Quorvane/session/NodeSizeMeasure.h"
#include "QuorvaneCore/RenderGate.h"
#include "platform/defaults/Defaults.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/Fonts.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ShapeLayer.h"
#include "platform/ui/Theme.h"
#include "platform/ui/Transaction.h"
#include "platform/ui/VisibilityWatcher.h"
#include "platform/ui/core/MainQueueScheduler.h"

namespace qv {

namespace {

using Weak = std::weak_ptr<ModularCanvasNSView*>;

// Turns a captured weak reference back into the view, or into null once the destructor has reset
// self_. The shared pointer owns a small cell with the address, not the view, so locking it does
// not keep the view alive: use the result at once, on the view's own thread.
ModularCanvasNSView* lockView(const Weak& weak) {
    const auto strong = weak.lock();
    return strong ? *strong : nullptr;
}

// Anchor and position both sit at the origin, so such a layer adds no offset of its own. Wires,
// particles and nodes can therefore be given plain canvas coordinates, and renderTick puts zoom
// and pan on contentLayer alone.
std::shared_ptr<ui::Layer> makeFixedLayer(const char* name) {
    auto layer = ui::Layer::make();
    layer->setName(name);
    layer->setAnchorPoint({0, 0});
    layer->setPosition({0, 0});
    return layer;
}

ui::Color particleColor(DisplayEvent::ParticleKind kind) {
    using K = DisplayEvent::ParticleKind;
    switch (kind) {
        case K::noteOn:
            return ui::Theme::systemGreen();
        case K::noteOff:
            return ui::Theme::systemOrange();
        case K::cc:
            return ui::Theme::systemYellow();
        case K::programChange:
            return ui::Theme::systemTeal();
        case K::pitchBend:
            return ui::Theme::systemPurple();
        case K::aftertouch:
            return ui::Theme::systemPink();
        case K::clock:
            return ui::Theme::systemGray();
        case K::system:
            return ui::Color::white();
    }
    // Reached only by a value outside the enumerators, since each case returns. With no default
    // label the compiler can warn when a new kind is added without a colour.
    return ui::Color::white();
}

// A lasso does not count as fast, so updateDisplayRate leaves it at the idle interval unless a
// trackpad gesture is under way.
bool isFastDrag(const ModularCanvasNSView::DragType& drag) {
    return std::holds_alternative<ModularCanvasNSView::NodeMove>(drag) ||
           std::holds_alternative<ModularCanvasNSView::CableDrag>(drag);
}

bool isNoDrag(const ModularCanvasNSView::DragType& drag) {
    return std::holds_alternative<ModularCanvasNSView::NoDrag>(drag);
}

// The rows by tool kind, from the control dispatcher.
class DispatcherNodeControlFactory final : public NodeControlFactory {
public:
    std::vector<std::shared_ptr<NodeControl>> makeNodeControls(const std::shared_ptr<CanvasNode>& node,
                                                               const std::shared_ptr<EngineThread>& engine) override {
        // The qv:: is needed here and in the two methods below: the plain name would find the
        // member itself, which hides the free function.
        return qv::makeNodeControls(node, engine);
    }
    std::optional<std::int64_t> dynamicInlineControlSignature(const CanvasNode& node) const override {
        return qv::dynamicInlineControlSignature(node);
    }
    void refreshDynamicInlineControls(const std::shared_ptr<CanvasNode>& node, NodeCALayer& layer,
                                      const std::shared_ptr<EngineThread>& engine) override {
        qv::refreshDynamicInlineControls(node, layer, engine);
    }
};

// A new node's size on the canvas: its default width, and for a kind that
// is not resizable the height its layer fits it to, from the controls a new
// node of the kind gets. Placement then leaves room for the node as shown.
std::optional<CanvasSize> measuredNodeSize(ToolType type) {
    // An empty result means that there is no measured size. It is also the answer for a kind that
    // gets no processor or no controls.
    if (NodeCALayer::isResizableKind(type)) return std::nullopt;
    const auto processor = DefaultProcessorFactory().makeProcessor(type);
    if (!processor) return std::nullopt;
    const CanvasSize size = defaultNodeSize(type);
    const auto ports = processor->valuePorts();
    const auto node = CanvasNode::make(UUID::random(), type, std::string(displayName(type)), {0, 0}, size,
                                       toolHasMIDIInput(type), toolHasMIDIOutput(type), processor->hasValueOutput(),
                                       std::vector<ValuePort>(ports.begin(), ports.end()), processor);
    // The node exists for this measurement only and no engine is at hand, so the controls must be
    // able to be built with a null engine.
    auto controls = qv::makeNodeControls(node, nullptr);
    if (controls.empty()) return std::nullopt;
    // The same rule by which syncNodeLayers fits a new layer, so the measured and the shown height
    // agree. If the minimum were 60, a needed height of 45 would give 60 and one of 130 would give
    // 130.
    const double height = std::max(NodeCALayer::kMinimumHeight, NodeCALayer::neededHeight(controls));
    // These controls go into no layer, so removeNodeLayer will not reach them; they are torn down
    // here while their node still exists.
    for (const auto& control : controls) control->teardown();
    return CanvasSize{size.width, height};
}

}  // namespace

// Lets the canvas build its accessible elements when an assistive client turns up. Qt keeps the
// address of this object from its constructor to its destructor, so it must stay in one place and
// is not copyable.
class ModularCanvasNSView::AccessibilityWatch final : public QAccessible::ActivationObserver {
public:
    AccessibilityWatch(Weak weak, ui::Scheduler& scheduler) : weak_(std::move(weak)), scheduler_(scheduler) {
        QAccessible::installActivationObserver(this);
    }
    ~AccessibilityWatch() override { QAccessible::removeActivationObserver(this); }
    AccessibilityWatch(const AccessibilityWatch&) = delete;
    AccessibilityWatch& operator=(const AccessibilityWatch&) = delete;
    void accessibilityActiveChanged(bool active) override {
        active_ = active;
        if (!active) return;
        // Posted, so that the elements are not built inside Qt's activation callback. The weak
        // reference covers a view destroyed before the block runs.
        scheduler_.post([weak = weak_] {
            if (auto* view = lockView(weak)) view->syncAccessibilityIfStale();
        });
    }
    // active_ starts false and changes only by callback, so a client that was there before this
    // object was made is seen through QAccessible::isActive.
    bool clientPresent() const { return active_ || QAccessible::isActive(); }

private:
    bool active_ = false;
    Weak weak_;
    ui::Scheduler& scheduler_;
};

// The detail view is installed before the factory exists, so a message list among the first
// controls it makes already finds it. Each call returns a new factory, while the installation
// happens once.
std::shared_ptr<NodeControlFactory> makeDefaultNodeControlFactory() {
    installMessageListDetailViews();
    return std::make_shared<DispatcherNodeControlFactory>();
}

ModularCanvasNSView::ModularCanvasNSView(QWidget* parent) : ModularCanvasNSView(parent, Services{}) {}

// Services left empty fall back to defaults here, except the clock, which may stay empty and is
// resolved in mediaTime(). This sets up what lasts as long as the view; the scene comes later,
// from bind and the first tick.
ModularCanvasNSView::ModularCanvasNSView(QWidget* parent, Services services)
    : ui::LayerHost(parent),
      contentLayer(makeFixedLayer("content")),
      gridLayer(makeFixedLayer("grid")),
      wireLayer(makeFixedLayer("wires")),
      valueWireLayer(makeFixedLayer("value-wires")),
      particleLayer(makeFixedLayer("particles")),
      nodeContainer(makeFixedLayer("nodes")),
      interactionLayer(makeFixedLayer("interaction")),
      scheduler_(services.scheduler ? services.scheduler : &ui::MainQueueScheduler::shared()),
      mediaTime_(std::move(services.mediaTime)),
      controls_(services.controls ? std::move(services.controls) : makeDefaultNodeControlFactory()),
      menus_(nullptr),
      specialViews_(makeDefaultSpecialNodeViewFactory()),
      self_(std::make_shared<ModularCanvasNSView*>(this)) {
    // Tests that give their own rows keep the default sizes.
    if (dynamic_cast<DispatcherNodeControlFactory*>(controls_.get())) setNodeSizeMeasure(&measuredNodeSize);
    // One group for assistive technology; its nodes are proxies (the sync pass).
    ui::setAccessibilityIdentifier(this, "modular-canvas");
    ui::setAccessibilityLabel(this, "Modular Canvas");
    ui::setAccessibilityRole(this, ui::AccessibilityRole::group);
    ui::addAccessibilityAction(this, "press", [this] { (void)accessibilityPerformPress(); });
    // Needs self_ and scheduler_ to be set, because it copies the weak reference and keeps the
    // scheduler by reference.
    accessibilityWatch_ = std::make_unique<AccessibilityWatch>(self_, *scheduler_);
    setDelegate(this);
    // Never more frames than the screen shows.
    double refresh = 60;
    // Without a screen, or with one that reports 1 Hz or less, 60 stands. A 144 Hz screen is held
    // to 60 and gives an interval of 1/60 s; a 50 Hz screen gives 1/50 s.
    if (const QScreen* screen = QGuiApplication::primaryScreen(); screen && screen->refreshRate() > 1)
        refresh = std::min(60.0, screen->refreshRate());
    refreshInterval_ = 1.0 / refresh;
    applyFrameInterval();
    // The hosting view wants a presenter now, while setMenuPresenter may change it later. The
    // forwarder asks menuPresenter() when it is used, so the hosting view need not be rebuilt.
    hostingMenus_ =
        std::make_unique<ui::ForwardingMenuPresenter>([this]() -> ui::MenuPresenter& { return menuPresenter(); });
    hostingView_ = std::make_shared<LayerHostHostingView>(*this, *hostingMenus_);
    attachHostingView(rootLayerPtr(), hostingView_);
    setAcceptDrops(false);
    applyCanvasBackground();
    // Zoomed and panned content can reach past the view's edges, so the root layer clips it.
    rootLayer().setMasksToBounds(true);

    // The rename field, hidden until a rename starts.
    inlineRenameOverlay_ = new QFrame(this);
    inlineRenameOverlay_->setObjectName("canvas-rename-overlay");
    inlineRenameOverlay_->setStyleSheet(
        "QFrame#canvas-rename-overlay { background: rgba(46, 46, 46, 250); border: 1px solid rgba(255, 255, 255, 46);"
        " border-radius: 6px; }");
    inlineRenameField_ = new QLineEdit(inlineRenameOverlay_);
    inlineRenameField_->setObjectName("canvas-rename-field");
    inlineRenameField_->setAccessibleDescription("canvas-rename-field");
    inlineRenameField_->setFont(ui::Fonts::qfont(ui::Font::system(13, ui::FontWeight::medium)));
    inlineRenameField_->setStyleSheet("QLineEdit { background: rgb(56, 56, 56); color: rgb(245, 245, 245); }");
    inlineRenameField_->hide();
    inlineRenameOverlay_->hide();
    installRenameFieldHandlers();

    {
        ui::Transaction transaction;
        rootLayer().addSublayer(contentLayer);
        // The order is the stacking order, back to front: wires run behind the nodes, particles
        // fly over the wires but under the nodes, and the cable preview and lasso lie on top.
        for (const auto& layer : {gridLayer, wireLayer, valueWireLayer, particleLayer, nodeContainer, interactionLayer})
            contentLayer->addSublayer(layer);
    }
    updatePaletteDropRegistration();
    if (!midiLearnObserversInstalled) {
        midiLearnObserversInstalled = true;
        // May be posted on any thread: hop to the main queue first.
        for (const std::string_view name : {kMIDILearnBindingsDidChange, kMIDILearnStateDidChange}) {
            // The observer works on its own copies of the weak reference and the scheduler
            // pointer. It must not read the view's members, since it may run on another thread
            // while the view changes or goes away; the view is looked up only in the posted block.
            Weak weak = self_;
            ui::Scheduler* scheduler = scheduler_;
            notificationObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
                std::string(name), nullptr, [weak, scheduler](const Notification&) {
                    scheduler->post([weak] {
                        if (auto* view = lockView(weak)) view->handleMIDILearnStateChanged();
                    });
                }));
        }
    }
    resetSignatures();
}

// The order matters. The sources of new calls go first, then self_, so that blocks already posted
// do nothing, then the state's callbacks and the scene. The frame callback, hosting view and
// delegate are cleared while the base class that holds them is still whole.
ModularCanvasNSView::~ModularCanvasNSView() {
    accessibilityWatch_.reset();
    for (const auto id : notificationObservers_) NotificationCenter::defaultCenter().removeObserver(id);
    notificationObservers_.clear();
    self_.reset();  // every pending block now finds no view
    stateObservation_.clear();
    if (canvasState) clearStateCallbacks(*canvasState);
    teardownScene();
    animateFrames(nullptr);
    attachHostingView(rootLayerPtr(), {});
    setDelegate(nullptr);
}

void ModularCanvasNSView::setMenuPresenter(ui::MenuPresenter* menus) {
    menus_ = menus;  // the proxies ask the view at each pop-up
}

void ModularCanvasNSView::setSpecialNodeViewFactory(std::shared_ptr<SpecialNodeViewFactory> factory) {
    specialViews_ = factory ? std::move(factory) : makeDefaultSpecialNodeViewFactory();
}

// Spawn times, expiry and drawing of particles must share this clock, since a particle's age is
// the difference of two of its values. An injected clock wins over the scheduler's time.
double ModularCanvasNSView::mediaTime() const {
    return mediaTime_ ? mediaTime_() : scheduler_->now();
}

bool ModularCanvasNSView::accessibilityClientPresent() const {
    return accessibilityWatch_ && accessibilityWatch_->clientPresent();
}

// An empty optional equals no hash, so the next tick runs the node, wire and special view passes
// whatever the state holds. The layers stay, and those passes update them in place.
void ModularCanvasNSView::resetSignatures() {
    lastViewportSignature.reset();
    lastNodeSceneSignature.reset();
    lastWireSceneSignature.reset();
    lastSpecializedViewSignature.reset();
    interactionLayersVisible = false;
}

void ModularCanvasNSView::applyCanvasBackground() {
    rootLayer().setBackgroundColor(ui::Theme::windowBackground());
    // The layers paint every pixel: Qt need not clear the area first.
    setAttribute(Qt::WA_OpaquePaintEvent, rootLayer().backgroundColor().alpha >= 1);
}

// --- window, focus, hits, drops --------------------------------------------------

void ModularCanvasNSView::showEvent(QShowEvent* event) {
    ui::LayerHost::showEvent(event);
    // Qt also sends a show event when a minimised window comes back. The flag keeps the set-up to
    // real entries, the counterpart of the non-spontaneous hide below.
    if (!inWindow_) {
        inWindow_ = true;
        viewDidMoveToWindow();
    }
}

void ModularCanvasNSView::hideEvent(QHideEvent* event) {
    // A minimised window hides spontaneously; occlusion covers that case.
    if (!event->spontaneous() && inWindow_) {
        viewWillLeaveWindow();
        // Cleared before the drop registration is brought up to date, because that call reads the
        // flag to decide that drops must end.
        inWindow_ = false;
        updatePaletteDropRegistration();
    }
    ui::LayerHost::hideEvent(event);
}

bool ModularCanvasNSView::focusNextPrevChild(bool next) {
    // Tab from the canvas (or one of its stops) walks its nodes: the first
    // time, their proxies are made, even with no screen reader about.
    if (!keyboardNavigation_ && canvasState) {
        keyboardNavigation_ = true;
        // A local reference keeps the state alive for the whole pass, even if something in it
        // makes the view let go of its own.
        const std::shared_ptr<CanvasState> state = canvasState;
        syncAccessibilityElements(*state);
    }
    return ui::LayerHost::focusNextPrevChild(next);
}

void ModularCanvasNSView::resizeEvent(QResizeEvent* event) {
    ui::LayerHost::resizeEvent(event);
    // The size is part of viewportSignature, so the requested tick counts as a viewport change and
    // lays out the special and native views again.
    if (canvasState) requestRender();
}

void ModularCanvasNSView::viewDidMoveToWindow() {
    // A watcher follows one window. The old one goes before another is made for the window that
    // the view is in now.
    occlusionWatcher_.reset();
    Weak weak = self_;
    occlusionWatcher_ = std::make_unique<ui::VisibilityWatcher>(window(), [weak](bool) {
        if (auto* view = lockView(weak)) view->handleWindowOcclusionChanged();
    });
    applyCanvasBackground();
    updatePaletteDropRegistration();
    // Notes views that left the window with the canvas are made anew.
    lastSpecializedViewSignature.reset();
    // Clearing the signature makes the special view pass run on the next tick but does not bring a
    // tick about. A missing or invalidated notes view therefore asks for one at the end of this
    // method.
    const bool staleNotes = std::any_of(notesViews.begin(), notesViews.end(), [](const auto& entry) {
        return !entry.second || entry.second->isInvalidated();
    });
    if (isActiveCanvas)
        setFocus(Qt::OtherFocusReason);
    else if (isFirstResponder())
        clearFocus();
    resumeRenderingIfNeeded();
    if (staleNotes && canvasState) requestRender();
}

// Ends what makes sense only on screen: ticks, help popover, context menu, rename and occlusion
// watching. The layers and the bound state are kept for the next show.
void ModularCanvasNSView::viewWillLeaveWindow() {
    stopDisplayTimer();
    closeHelpPopover();
    dismissActiveContextMenu();
    resetInlineRename();
    occlusionWatcher_.reset();
}

bool ModularCanvasNSView::isFirstResponder() const {
    // The window's focus widget, also while the window itself is not active.
    const QWidget* w = window();
    return w && w->focusWidget() == this;
}

ui::Layer* ModularCanvasNSView::hitTest(ui::Point p) const {
    if (!isActiveCanvas) return nullptr;
    return layerAt(p);
}

// acceptsPaletteDrops mirrors what Qt was last told, so a repeated call changes nothing. Call this
// after each change to isActiveCanvas or inWindow_; both must be true for drops to be taken.
void ModularCanvasNSView::updatePaletteDropRegistration() {
    if (isActiveCanvas && inWindow_) {
        if (!acceptsPaletteDrops) {
            setAcceptDrops(true);
            acceptsPaletteDrops = true;
        }
    } else if (acceptsPaletteDrops) {
        setAcceptDrops(false);
        acceptsPaletteDrops = false;
    }
}

void ModularCanvasNSView::dragEnterEvent(QDragEnterEvent* event) {
    // Qt sends move and drop events only once the enter event is accepted, so this test and the
    // one in dragMoveEvent must stay the same.
    if (acceptsDrag() && event->mimeData()->hasFormat(kPaletteToolType)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ModularCanvasNSView::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrag() && event->mimeData()->hasFormat(kPaletteToolType)) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ModularCanvasNSView::dropEvent(QDropEvent* event) {
    // Stays without a value when the format is absent, and performPaletteDrop refuses that. An
    // empty text is still a value and goes on to the raw id lookup.
    std::optional<std::string> payload;
    if (event->mimeData()->hasFormat(kPaletteToolType))
        payload = event->mimeData()->data(kPaletteToolType).toStdString();
    const QPointF at = event->position();
    if (performPaletteDrop(payload, hostPoint(at))) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

// The result tells dropEvent whether to accept the event: true once the state has been asked for a
// node, false with nothing changed for an inactive canvas, no state, no payload or an unknown id.
// The point arrives in view coordinates and is converted, because nodes are stored in canvas
// coordinates.
bool ModularCanvasNSView::performPaletteDrop(const std::optional<std::string>& payload, ui::Point viewPoint) {
    if (!isActiveCanvas || !canvasState || !payload) return false;
    // Only a known raw id: the lenient payload reading would turn unknown text into MIDI In.
    const auto type = toolTypeFromRawValue(*payload);
    if (!type) return false;
    const CanvasPoint at = canvasState->viewToCanvas({viewPoint.x, viewPoint.y});
    (void)canvasState->addNode(*type, at);
    return true;
}

// --- binding ------------------------------------------------------------------------

void ModularCanvasNSView::clearStateCallbacks(CanvasState& state) {
    // Other owners can keep the state alive after the view has let go of it, so the callbacks must
    // be taken out of it and not just left to find no view.
    state.setOnDisplayActivity(nullptr);
    state.setOnMessageListDataUpdated(nullptr);
}

// Both callbacks do no more than post, and the view is touched only in the posted block. Occlusion
// is tested when the block runs, not when the activity happens; while the main window is occluded,
// the block leaves renderRequested as it was.
void ModularCanvasNSView::installStateCallbacks(CanvasState& state) {
    Weak weak = self_;
    ui::Scheduler* scheduler = scheduler_;
    state.setOnDisplayActivity([weak, scheduler] {
        scheduler->post([weak] {
            if (RenderGate::isMainWindowOccluded.load()) return;
            if (auto* view = lockView(weak)) view->requestRender();
        });
    });
    state.setOnMessageListDataUpdated([weak, scheduler](const std::set<UUID>& nodes) {
        if (nodes.empty()) return;
        scheduler->post([weak] {
            if (RenderGate::isMainWindowOccluded.load()) return;
            if (auto* view = lockView(weak)) view->requestRender();
        });
    });
}

void ModularCanvasNSView::bind(std::shared_ptr<CanvasState> state) {
    if (!state) {
        unbind();
        return;
    }
    // Another state takes the old callbacks, subscriptions and scene with it. For the same state
    // the layers stay, and the lines below just renew the callbacks and the observation and make
    // the passes run again.
    if (!canvasState || canvasState != state) {
        ++stateObservationVersion;
        if (canvasState) clearStateCallbacks(*canvasState);
        stateObservation_.clear();
        teardownScene();
    }
    canvasState = std::move(state);
    installStateCallbacks(*canvasState);
    updatePaletteDropRegistration();
    resetSignatures();
    // Outdates change blocks posted under the earlier arming, which would otherwise arm a second
    // time. It must come before observeCanvasState, which captures the new number.
    ++stateObservationVersion;
    observeCanvasState(canvasState);
    if (inWindow_) {
        renderRequested = true;
        if (isActiveCanvas) startDisplayTimerIfNeeded();
    } else {
        renderRequested = false;
    }
}

// Safe to repeat with the same flag, as the bridge does on each update. An inactive canvas takes
// no focus, mouse events or drops and has no timer, but keeps its scene and its state.
void ModularCanvasNSView::setActive(bool active) {
    const bool wasActive = isActiveCanvas;
    isActiveCanvas = active;
    updatePaletteDropRegistration();
    setFocusPolicy(active ? Qt::StrongFocus : Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents, !active);
    if (!active) {
        if (isFirstResponder()) clearFocus();
        stopDisplayTimer();
    } else {
        // Only as the studio comes up: a refresh while it shows (a tool added
        // from the palette) leaves the keyboard where the user has it.
        if (inWindow_ && !wasActive) setFocus(Qt::OtherFocusReason);
        // requestRender starts no timer on an inactive canvas but leaves renderRequested set, so a
        // change made meanwhile is drawn now.
        if (renderRequested || needsContinuousRendering()) startDisplayTimerIfNeeded();
    }
}

// Raising the version first makes a change block that is still queued return without arming again.
// Blocks from the activity callbacks carry no version; they only ask for a render, and renderTick
// does nothing without a state. With nothing bound this is harmless, so the bridge's destructor
// may call it at any time.
void ModularCanvasNSView::unbind() {
    ++stateObservationVersion;
    stateObservation_.clear();
    if (canvasState) clearStateCallbacks(*canvasState);
    canvasState.reset();
    teardownScene();
    resetSignatures();
}

// Looks at the host's own controls, not at children of composites, and returns the first match or
// null. syncNodeLayers casts the result to MessageListControl without a check, which holds only as
// long as nothing else is returned from here.
NodeControl* ModularCanvasNSView::messageListControl(const NodeControlHost& host) {
    for (const auto& control : host.controls())
        if (dynamic_cast<MessageListControl*>(control.get())) return control.get();
    return nullptr;
}

// --- observation ----------------------------------------------------------------

void ModularCanvasNSView::observeCanvasState(const std::shared_ptr<CanvasState>& state) {
    stateObservation_.clear();
    if (!state) return;
    Weak weak = self_;
    ui::Scheduler* scheduler = scheduler_;
    // Ties the posted block to this arming. Armed at version 5, the block runs only if the number
    // is still 5, raises it to 6 and arms again with 6; if a bind came first, the number has moved
    // on and the block returns.
    const std::uint64_t version = stateObservationVersion;
    // Fires once: the first change drops every subscription of this arming.
    auto fired = std::make_shared<bool>(false);
    auto onChange = [weak, scheduler, version, fired](auto&&...) {
        if (*fired) return;
        *fired = true;
        // The subscriptions are dropped in the posted block, since clearing them here could
        // destroy the callback that is running. Changes that come in between are not lost: the
        // requested tick reads the state as it then is.
        scheduler->post([weak, version] {
            auto* view = lockView(weak);
            if (!view || version != view->stateObservationVersion) return;
            view->requestRender();
            ++view->stateObservationVersion;
            view->stateObservation_.clear();
            if (view->canvasState) view->observeCanvasState(view->canvasState);
        });
    };
    auto& subs = stateObservation_;
    subs.push_back(state->observeZoom(onChange));
    subs.push_back(state->observePan(onChange));
    subs.push_back(state->observeTopNodeID(onChange));
    subs.push_back(state->observeHoveredPort(onChange));
    subs.push_back(state->observeSelectedNodeIDs(onChange));
    subs.push_back(state->observeSelectedConnectionID(onChange));
    subs.push_back(state->observeSelectedValueConnectionID(onChange));
    subs.push_back(state->observeNodeOrder(onChange));
    subs.push_back(state->observeConnections(onChange));
    subs.push_back(state->observeValueConnections(onChange));
    subs.push_back(state->observeNodes(onChange));
    // The filter masks belong to the nodes, not to the state, so they need their own
    // subscriptions. A change to the nodes or their order arms again, and this loop then takes in
    // the filters of new nodes.
    for (const UUID& id : state->nodeOrderRef()) {
        const auto node = state->node(id);
        if (!node || !node->messageFilter()) continue;
        subs.push_back(node->messageFilter()->observeFilterMask(onChange));
        subs.push_back(node->messageFilter()->observeChannelMask(onChange));
    }
}

// --- timer ----------------------------------------------------------------------------

void ModularCanvasNSView::requestRender() {
    // Outside a window a request is dropped, not kept. On an inactive canvas in a window it is
    // kept, and setActive picks it up.
    if (!inWindow_) {
        renderRequested = false;
        return;
    }
    renderRequested = true;
    if (isActiveCanvas) startDisplayTimerIfNeeded();
}

// Call this after a change to the drag or the trackpad gesture. The interval follows those two,
// and a tick is requested so that the new state is drawn even if the rate stays the same.
void ModularCanvasNSView::updateDisplayRate() {
    setDisplayInterval(hasActiveTrackpadGesture || isFastDrag(dragType) ? kFastInterval : kIdleInterval);
    requestRender();
}

void ModularCanvasNSView::applyFrameInterval() {
    // The tolerance keeps a rounding difference from reading as slow. In a fast gesture frames may
    // come as often as refreshInterval_ allows; otherwise the longer of that and
    // kAnimationFrameInterval applies.
    const bool fast = currentDisplayInterval <= kFastInterval + 0.0001;
    setMinimumFrameInterval(fast ? refreshInterval_ : std::max(refreshInterval_, kAnimationFrameInterval));
}

void ModularCanvasNSView::setDisplayInterval(double seconds) {
    if (std::abs(seconds - currentDisplayInterval) <= 0.0001) return;
    currentDisplayInterval = seconds;
    applyFrameInterval();
    // A running timer keeps the interval it was made with, so it has to be replaced. A stopped one
    // is left stopped and gets the new interval when it next starts.
    if (displayTimer_.isLive()) {
        stopDisplayTimer();
        startDisplayTimerIfNeeded();
    }
}

void ModularCanvasNSView::startDisplayTimerIfNeeded() {
    // The one place that starts the timer, so these conditions hold for each caller. The isLive
    // test makes repeated calls harmless; without it a second call would replace a running timer.
    if (!isActiveCanvas || !inWindow_ || RenderGate::isMainWindowOccluded.load() || displayTimer_.isLive()) return;
    Weak weak = self_;
    displayTimer_ = scheduler_->repeating(currentDisplayInterval, [weak] {
        if (auto* view = lockView(weak)) view->renderTick();
    });
}

void ModularCanvasNSView::stopDisplayTimer() {
    displayTimer_.cancel();
    displayTimer_ = ui::Cancellable();
}

// Decides whether the timer goes on after a tick. Queued and flying particles, a drag, a gesture
// and node layers still to be made each keep it running, and interactionLayersVisible buys the
// extra ticks needed to clear the drag layers after the button is released.
bool ModularCanvasNSView::needsContinuousRendering() const {
    if (!canvasState) return false;
    if (renderRequested || nodeLayersPending) return true;
    if (!isNoDrag(dragType)) return true;
    if (hasActiveTrackpadGesture) return true;
    if (!canvasState->runtime().pendingParticles.empty()) return true;
    if (!liveParticles.empty()) return true;
    return interactionLayersVisible;
}

void ModularCanvasNSView::resumeRenderingIfNeeded() {
    if (RenderGate::isMainWindowOccluded.load()) {
        stopDisplayTimer();
        return;
    }
    if (renderRequested || needsContinuousRendering()) startDisplayTimerIfNeeded();
}

std::int64_t ModularCanvasNSView::viewportSignature(const CanvasState& state) const {
    SceneHasher h;
    h.add(state.zoom()).add(state.pan().x).add(state.pan().y);
    h.add(static_cast<double>(width())).add(static_cast<double>(height()));
    // The rename is part of the viewport hash because that branch of renderTick lays out the
    // rename field: starting a rename must trigger it even if zoom and pan stand still. The
    // leading 1 or 0 keeps the cases with and without a node apart.
    if (renamingNodeID)
        h.add(std::uint64_t{1}).add(*renamingNodeID);
    else
        h.add(std::uint64_t{0});
    return h.value();
}

// Covers just the four kinds listed below, with order, position and size. Moving one of them
// changes the hash; moving another kind of node does not.
std::int64_t ModularCanvasNSView::specializedViewSignature(const CanvasState& state) const {
    SceneHasher h;
    for (const UUID& id : state.nodeOrderRef()) {
        const auto node = state.node(id);
        if (!node) continue;
        const ToolType t = node->toolType();
        if (t != ToolType::notes && t != ToolType::chordDetector && t != ToolType::auv3Host && t != ToolType::playheads)
            continue;
        h.add(id)
            .add(rawValue(t))
            .add(node->position().x)
            .add(node->position().y)
            .add(node->size().width)
            .add(node->size().height);
    }
    return h.value();
}

// One frame. Nodes come first because that pass settles their order and heights; wires end at node
// ports and so follow; then come the views placed over the nodes, the particles and the drag
// layers. A tick without changes only compares hashes, refreshes dirty nodes and lets the timer
// stop.
void ModularCanvasNSView::renderTick() {
    if (RenderGate::isMainWindowOccluded.load()) {
        stopDisplayTimer();
        return;
    }
    if (!canvasState) return;
    // A pass may drop the last reference to the state; keep it for the tick.
    const std::shared_ptr<CanvasState> state = canvasState;
    ++renderTickCount_;
    // Cleared before the passes, so that a request made by one of them survives and brings another
    // tick.
    renderRequested = false;
    {
        // The changes of all passes land together, with implicit animations off, so layers jump to
        // their new places and do not glide after the pointer.
        ui::Transaction transaction;
        ui::Transaction::setDisableActions(true);

        bool viewportChanged = false;
        const std::int64_t viewport = viewportSignature(*state);
        if (lastViewportSignature != viewport) {
            const double z = state->zoom();
            // The one place where zoom and pan enter the layer tree. At zoom 2 with pan (20, 10),
            // the canvas point (100, 50) is drawn at (220, 110).
            contentLayer->setTransform({z, 0, 0, z, state->pan().x, state->pan().y});
            layoutInlineRenameOverlay();
            lastViewportSignature = viewport;
            viewportChanged = true;
            // The accessible elements sit where the canvas draws: they move with it.
            accessibilityStale_ = true;
        }

        bool nodesChanged = false;
        const std::int64_t nodes = nodeSceneSignature(*state, controls_.get());
        // nodeLayersPending forces the pass even when the hash stands still, because the last pass
        // stopped at its limit for new layers.
        if (lastNodeSceneSignature != nodes || nodeLayersPending) {
            syncNodeLayers(*state);
            // The pass may move the top node and fit heights: sign what it left.
            lastNodeSceneSignature = nodeSceneSignature(*state, controls_.get());
            nodesChanged = true;
        } else {
            // The set is swapped out before it is worked on, so ids marked dirty during the
            // refresh stay in the state for the next tick. This is the cheap path: runtime values
            // change while the layers and their order stay.
            std::set<UUID> dirty;
            dirty.swap(state->runtime().dirtyVisualNodeIDs);
            refreshDirtyNodes(*state, dirty);
        }

        const std::int64_t wires = wireSceneSignature(*state);
        // A node pass always redraws the wires too, since it can change heights and with them the
        // places of the ports.
        if (nodesChanged || lastWireSceneSignature != wires) {
            syncWireLayers(*state);
            lastWireSceneSignature = wires;
        }

        const std::int64_t special = specializedViewSignature(*state);
        if (viewportChanged || nodesChanged || lastSpecializedViewSignature != special) {
            syncSpecialNodeViews(*state);
            lastSpecializedViewSignature = special;
            if (viewportChanged || nodesChanged) syncNativeControlViews(*state);
        }

        if (!state->runtime().pendingParticles.empty() || !liveParticles.empty()) {
            spawnParticles(*state);
            // Expiry and drawing share one reading of the clock, so a dot cannot pass the first
            // and be drawn at a later time by the second.
            const double time = mediaTime();
            removeExpiredParticles(time);
            presentParticles(time);
        }

        if (!isNoDrag(dragType)) {
            updateInteractionLayers(*state);
            interactionLayersVisible = true;
        } else {
            // Winds down after a drag. In the first tick without a drag the preview or lasso is
            // still there: the update removes or hides it and the flag stays true. In the next
            // tick nothing shows, the flag turns false, and the timer may stop.
            const bool showing = dragPreviewLayer || (snapIndicatorLayer && !snapIndicatorLayer->isHidden()) ||
                                 (lassoLayer && !lassoLayer->isHidden());
            if (showing) {
                updateInteractionLayers(*state);
                interactionLayersVisible = true;
            } else if (interactionLayersVisible) {
                updateInteractionLayers(*state);
                interactionLayersVisible = false;
            }
        }
    }
    // Runs after the transaction has closed, so the elements are placed over a finished scene.
    // With no one to use them the work is put off and the stale mark stays.
    if (accessibilityStale_ && accessibilityWanted()) syncAccessibilityElements(*state);
    updateParticlePainting();
    if (!needsContinuousRendering()) stopDisplayTimer();
}

// --- teardown -------------------------------------------------------------------------

void ModularCanvasNSView::closeHelpPopover() {
    // The closer is taken out of the member before it is called, so if closing leads back here,
    // the inner call finds nothing to close. dismissActiveContextMenu does the same.
    if (auto closer = std::exchange(helpPopoverCloser, nullptr)) closer();
    helpPopoverNodeID.reset();
}

void ModularCanvasNSView::dismissActiveContextMenu() {
    if (auto cancel = std::exchange(activeContextMenuCanceller, nullptr)) cancel();
    activeContextMenu.reset();
}

// Also runs when no rename is under way, for instance from teardownScene, so it must work from any
// state. The three flags belong to a single rename and must not carry over into the next.
void ModularCanvasNSView::resetInlineRename() {
    if (inlineRenameField_) {
        inlineRenameField_->clear();
        inlineRenameField_->hide();
    }
    if (inlineRenameOverlay_) inlineRenameOverlay_->hide();
    renamingNodeID.reset();
    renameDidCancel = false;
    renameActivationPending = false;
    ignoreNextRenameEndEditing = false;
}

void ModularCanvasNSView::layoutInlineRenameOverlay() {
    if (!canvasState || !renamingNodeID || !inlineRenameField_) return;
    const auto node = canvasState->node(*renamingNodeID);
    if (!node) return;
    // Node positions are centres, so half the size is taken off to get the corner from which the
    // field is laid out.
    const CanvasPoint topLeft{node->position().x - node->size().width / 2,
                              node->position().y - node->size().height / 2};
    const CanvasPoint at = canvasState->canvasToView(topLeft);
    const double z = canvasState->zoom();
    const double fieldW = std::max((node->size().width - 95) * z, 60.0);
    const double fieldH = std::max(20 * z, 20.0);
    // The clamp comes before the conversion because extreme zoom or pan can give values that do
    // not fit an int.
    const auto round = [](double v) { return static_cast<int>(std::lround(std::clamp(v, -1e6, 1e6))); };
    // For a node 200 wide at zoom 1 the field is 105 by 20, and its frame is 113 by 24, placed 24
    // right of and 2 below the node's corner. At zoom 0.5 the width would be 52.5, so the minimum
    // of 60 takes over and keeps the text usable.
    inlineRenameOverlay_->setGeometry(round(at.x + 28 * z - 4), round(at.y + 4 * z - 2), round(fieldW + 8),
                                      round(fieldH + 4));
    inlineRenameField_->setGeometry(4, 2, round(fieldW), round(fieldH));
}

// Leaves the entry in nodeLayers alone, so that a caller can loop over the map; the caller erases
// or clears it afterwards.
void ModularCanvasNSView::removeNodeLayer(NodeCALayer& layer) {
    layer.removeControls();
    layer.removeFromSuperlayer();
}

void ModularCanvasNSView::removeWireLayers() {
    for (auto& [id, layer] : wireShapeLayers) layer->removeFromSuperlayer();
    for (auto& [id, layer] : valueWireShapeLayers) layer->removeFromSuperlayer();
    wireShapeLayers.clear();
    valueWireShapeLayers.clear();
}

// Drops the drag with its layers, targets and hover marks. These refer to nodes and subviews of
// the current scene and must not be used once those are gone.
void ModularCanvasNSView::resetInteractionState() {
    if (dragPreviewLayer) dragPreviewLayer->removeFromSuperlayer();
    if (snapIndicatorLayer) snapIndicatorLayer->removeFromSuperlayer();
    if (lassoLayer) lassoLayer->removeFromSuperlayer();
    dragPreviewLayer.reset();
    snapIndicatorLayer.reset();
    lassoLayer.reset();
    interactionLayer->removeAllSublayers();
    interactionLayersVisible = false;
    activeSubviewMouseTarget = nullptr;
    activeControlNodeID.reset();
    lastHoveredControlNodeID.reset();
    snapTargetNodeID.reset();
    snapPortID.reset();
    isDragging = false;
    dragType = NoDrag{};
}

void ModularCanvasNSView::removeLiveParticles() {
    for (auto& particle : liveParticles) particle.layer->removeFromSuperlayer();
    particleLayer->removeAllSublayers();
    liveParticles.clear();
    // With the list now empty, this call ends the per-frame callback.
    updateParticlePainting();
}

void ModularCanvasNSView::removeNodeLayers() {
    for (auto& [id, layer] : nodeLayers) removeNodeLayer(*layer);
    nodeLayers.clear();
    nodeContainer->removeAllSublayers();
}

// Brings the view back to an empty scene but leaves canvasState and the signatures to the caller.
// Popovers, menus, the rename and native widgets go before the node layers, because they belong to
// nodes and controls that removeNodeLayers takes away. It can run on a scene that is already
// empty.
void ModularCanvasNSView::teardownScene() {
    stopDisplayTimer();
    closeHelpPopover();
    if (playheadsEditors_) playheadsEditors_->closeAll();
    dismissActiveContextMenu();
    resetInlineRename();
    removeSpecialNodeViews();
    removeAccessibilityViews();
    nodeChildIdentifiers_.clear();
    for (auto& [key, widget] : nativeControlViews) {
        // A container that is gone or has been moved to another parent is left alone. The others
        // are detached, not deleted, since they came from their controls and not from this view.
        if (!widget || widget->parentWidget() != this) continue;
        widget->hide();
        widget->setParent(nullptr);
    }
    nativeControlViews.clear();
    {
        ui::Transaction transaction;
        removeWireLayers();
        resetInteractionState();
        removeLiveParticles();
        removeNodeLayers();
    }
    lastParticleSpawn.clear();
    hasActiveTrackpadGesture = false;
    renderRequested = false;
}

// --- MIDI learn -------------------------------------------------------------------------

void ModularCanvasNSView::handleMIDILearnStateChanged() {
    // A control takes part by implementing MIDILearnStateRefreshing. The others are passed over,
    // and no render pass is needed for the refresh.
    for (auto& [id, layer] : nodeLayers) {
        NodeControlHost* host = layer->controlHost();
        if (!host) continue;
        for (const auto& control : host->controls())
            if (auto* refreshing = dynamic_cast<MIDILearnStateRefreshing*>(control.get()))
                refreshing->refreshMIDILearnState();
    }
}

// --- scene passes ------------------------------------------------------------------------

void ModularCanvasNSView::syncNodeLayers(CanvasState& state) {
    std::set<UUID> inOrder(state.nodeOrderRef().begin(), state.nodeOrderRef().end());
    // Collected first and erased afterwards, because erasing would invalidate the iterator of the
    // loop over nodeLayers. The list also tells below whether the popover, rename or editor
    // belonged to a removed node.
    std::vector<UUID> removed;
    for (const auto& [id, layer] : nodeLayers)
        if (!inOrder.count(id)) removed.push_back(id);
    if (!removed.empty()) dismissActiveContextMenu();
    for (const UUID& id : removed) {
        const auto it = nodeLayers.find(id);
        removeNodeLayer(*it->second);
        nodeLayers.erase(it);
    }
    const auto wasRemoved = [&removed](const std::optional<UUID>& id) {
        return id && std::find(removed.begin(), removed.end(), *id) != removed.end();
    };
    if (wasRemoved(helpPopoverNodeID)) closeHelpPopover();
    if (wasRemoved(renamingNodeID)) resetInlineRename();
    if (playheadsEditors_)
        for (const UUID& id : removed) playheadsEditors_->close(id);

    // Makes a raise permanent: with order A, B, C and top A, the order becomes B, C, A and the top
    // id is cleared. Without the clearing, A would be raised again after a later change of order.
    // A node that is already last needs no change.
    if (const auto top = state.topNodeID()) {
        std::vector<UUID> order = state.nodeOrderRef();
        const auto it = std::find(order.begin(), order.end(), *top);
        if (it != order.end() && it + 1 != order.end()) {
            order.erase(it);
            order.push_back(*top);
            state.setNodeOrder(std::move(order));
            state.setTopNodeID(std::nullopt);
        }
    }

    const auto& selected = state.selectedNodeIDs();
    const auto& hovered = state.hoveredPort();
    const std::vector<UUID> order = state.nodeOrderRef();
    std::size_t made = 0;
    // Assumes that this pass gets through; the loop sets it again if new nodes are left over.
    nodeLayersPending = false;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const UUID& id = order[k];
        const auto node = state.node(id);
        if (!node) continue;
        node->setSelected(selected.count(id) > 0);
        const auto runtime = state.nodeRuntimeState(id);
        std::shared_ptr<NodeCALayer> layer;
        if (const auto it = nodeLayers.find(id); it != nodeLayers.end()) {
            layer = it->second;
            // Rows that depend on the node's settings are renewed before the update, so the update
            // works on the current set of controls.
            controls_->refreshDynamicInlineControls(node, *layer, state.engine());
            layer->update(*node, runtime);
        } else if (made == kNewNodeLayersPerPass) {
            nodeLayersPending = true;  // the next pass goes on
            continue;
        } else {
            ++made;
            layer = NodeCALayer::make(*node);
            layer->installControls(controls_->makeNodeControls(node, state.engine()),
                                   controls_->dynamicInlineControlSignature(*node));
            layer->update(*node, runtime);
            // The height can be known only once the controls are installed, so the layer is
            // updated, measured, and updated again at its final height. Resizable nodes keep the
            // size that the user gave them.
            if (!layer->isResizable() && layer->controlHost()) {
                const double h = NodeCALayer::neededHeight(layer->controlHost()->controls());
                CanvasSize size = node->size();
                size.height = std::max(NodeCALayer::kMinimumHeight, h);
                node->setSize(size);  // fitted, not an edit: no undo
                layer->update(*node, runtime);
            }
            nodeContainer->addSublayer(layer);
            nodeLayers.emplace(id, layer);
        }
        if (NodeControlHost* host = layer->controlHost()) {
            // Its popovers anchor in this view.
            if (auto* list = static_cast<MessageListControl*>(messageListControl(*host))) list->setCanvasView(this);
            std::optional<std::string> port;
            if (hovered) {
                if (const auto* input = hovered->as<CanvasPortKind::ValueInput>(); input && input->nodeID == id)
                    port = input->portID;
            }
            // Set on each host in each pass, also with no value, so the highlight goes away when
            // the pointer leaves the port. Only a hovered value input of this very node gives it
            // one.
            host->setHoveredValuePortID(port);
        }
        // The index in the order is the depth, so later nodes cover earlier ones, and the raised
        // top node, moved to the end above, lies in front.
        layer->setZPosition(static_cast<double>(k));
    }
    accessibilityDidChange(state);
}

void ModularCanvasNSView::refreshDirtyNodes(CanvasState& state, const std::set<UUID>& nodeIDs) {
    if (nodeIDs.empty()) return;
    for (const UUID& id : nodeIDs) {
        const auto it = nodeLayers.find(id);
        // A dirty node may have no layer yet, or none any more. Nothing is lost for a new one,
        // since its first update reads the runtime state anyway.
        if (it == nodeLayers.end()) continue;
        it->second->updateRuntime(state.runtime().state(id));
        if (playheadsEditors_) playheadsEditors_->nodeRuntimeDidUpdate(id);
        // The chord display follows the live state between full passes.
        if (const auto chord = chordDetectorViews.find(id); chord != chordDetectorViews.end() && chord->second)
            if (const auto node = state.node(id)) chord->second->update(*node, state.engine());
    }
    accessibilityDidChange(state, &nodeIDs);
}

void ModularCanvasNSView::syncWireLayers(CanvasState& state) {
    const auto applyLook = [](ui::ShapeLayer& layer, ui::Path path, ui::Color stroke, double width) {
        layer.setPath(std::move(path));
        layer.setStrokeColor(stroke);
        layer.setLineWidth(width);
    };
    // Makes a layer the first time an id is seen and afterwards only changes its look, so a wire
    // keeps its layer between passes. What never differs is set on creation; path, colour and
    // width are set each time, since node positions and the selection change them.
    const auto place = [&](std::map<UUID, std::shared_ptr<ui::ShapeLayer>>& layers, ui::Layer& parent, const UUID& id,
                           ui::Path path, ui::Color stroke, double width, const char* name) {
        if (const auto it = layers.find(id); it != layers.end()) {
            applyLook(*it->second, std::move(path), stroke, width);
            return;
        }
        auto layer = ui::ShapeLayer::make();
        layer->setName(name);
        layer->setAnchorPoint({0, 0});
        layer->setPosition({0, 0});
        layer->setFillColor(ui::Color::clear());
        layer->setLineCap(ui::LineCap::round);
        applyLook(*layer, std::move(path), stroke, width);
        parent.addSublayer(layer);
        layers.emplace(id, std::move(layer));
    };

    const auto& wires = state.connections();
    // Layers of wires that left the state go first. erase returns the next iterator, so the loop
    // advances by itself only when it keeps an entry.
    for (auto it = wireShapeLayers.begin(); it != wireShapeLayers.end();) {
        if (wires.count(it->first)) {
            ++it;
            continue;
        }
        it->second->removeFromSuperlayer();
        it = wireShapeLayers.erase(it);
    }
    for (const auto& [id, wire] : wires) {
        const auto source = state.node(wire.sourceNodeID);
        const auto target = state.node(wire.targetNodeID);
        if (!source || !target) continue;
        const bool selected = state.selectedConnectionID() == id;
        place(
            wireShapeLayers, *wireLayer, id,
            canvasgeometry::wireCurve(canvasgeometry::midiOutputPort(*source), canvasgeometry::midiInputPort(*target)),
            selected ? ui::Theme::accent() : ui::Theme::systemGreen(), selected ? 3 : 2, "wire");
    }

    const auto& valueWires = state.valueConnections();
    for (auto it = valueWireShapeLayers.begin(); it != valueWireShapeLayers.end();) {
        if (valueWires.count(it->first)) {
            ++it;
            continue;
        }
        it->second->removeFromSuperlayer();
        it = valueWireShapeLayers.erase(it);
    }
    for (const auto& [id, wire] : valueWires) {
        const auto source = state.node(wire.sourceNodeID);
        const auto target = state.node(wire.targetNodeID);
        if (!source || !target) continue;
        const auto& ports = canvasgeometry::drawnValueInputPorts(*target);
        if (ports.empty()) continue;  // playheads and port-less targets get no layer
        // The wire names its port by id, while the geometry works with a place among the drawn
        // ports, so the id is turned into an index and passed on with the port count.
        const std::size_t i = canvasgeometry::valueInputIndex(*target, wire.targetPortID);
        const bool selected = state.selectedValueConnectionID() == id;
        place(valueWireShapeLayers, *valueWireLayer, id,
              canvasgeometry::wireCurve(canvasgeometry::valueOutputPort(*source),
                                        canvasgeometry::valueInputPort(*target, i, ports.size())),
              selected ? ui::Theme::accent() : ui::Theme::systemBlue(), selected ? 2 : 1.5, "value-wire");
    }
}

void ModularCanvasNSView::syncNativeControlViews(CanvasState& state) {
    // Mark and sweep: each container placed in this pass is noted here, and the loop at the end
    // detaches those that were not.
    std::set<const QWidget*> seen;
    const double zoom = state.zoom();
    const auto visit = [&](NodeControl& control) {
        auto* native = dynamic_cast<NativeViewBackedControl*>(&control);
        // A control may be backed by a native view and still have no container; there is nothing
        // to place then.
        if (!native || !native->nativeContainerView()) return;
        QWidget* container = native->nativeContainerView();
        // When placement reports false the container is not marked, so the sweep below hides and
        // detaches it if it was shown before.
        if (placeNativeView(control, *this, zoom)) {
            seen.insert(container);
            nativeControlViews[container] = container;
        }
    };
    for (const UUID& id : state.nodeOrderRef()) {
        const auto it = nodeLayers.find(id);
        if (it == nodeLayers.end() || !it->second->controlHost()) continue;
        for (const auto& control : it->second->controlHost()->controls()) {
            visit(*control);
            if (auto* composite = dynamic_cast<CompositeNodeControl*>(control.get()))
                for (const auto& child : composite->childControls()) visit(*child);
        }
    }
    for (auto it = nativeControlViews.begin(); it != nativeControlViews.end();) {
        if (seen.count(it->first)) {
            ++it;
            continue;
        }
        if (it->second && it->second->parentWidget() == this) {
            it->second->hide();
            it->second->setParent(nullptr);
        }
        it = nativeControlViews.erase(it);
    }
}

// Matches the drag layers to dragType and may be called with any drag, including none. Layers are
// made when first needed; the preview is removed when its drag ends, while the ring and the lasso
// are only hidden, which is why renderTick tests them in different ways.
void ModularCanvasNSView::updateInteractionLayers(CanvasState& state) {
    const ui::Color green = ui::Theme::systemGreen();
    const ui::Color blue = ui::Theme::systemBlue();
    if (const auto* cable = std::get_if<CableDrag>(&dragType)) {
        const auto anchor = state.node(cable->anchorNodeID);
        if (!anchor) return;  // the preview and the ring stay as they were
        const CanvasPoint p = anchor->position();
        const CanvasSize s = anchor->size();
        const double left = p.x - s.width / 2, right = p.x + s.width / 2;
        const double top = p.y - s.height / 2, bottom = p.y + s.height / 2;
        ui::Point from, to;
        if (cable->fromOutput) {
            // For a node centred at (100, 100) and 200 by 80 in size, the MIDI output lies at
            // (204, 78) and the value output at (204, 132).
            from = {right + 4, cable->isValue ? bottom - 8 : top + 18};
            to = dragEndPoint;
        } else {
            double y = top + 18;
            if (cable->isValue) {
                const auto& ports = canvasgeometry::drawnValueInputPorts(*anchor);
                const double n = ports.size() < 2 ? 1 : static_cast<double>(ports.size());
                // With three ports n is 3, so the cable ends two spacings above the line at bottom
                // - 8. With one port or none n is 1 and it ends on that line.
                y = bottom - 8 - canvasgeometry::valueInputSpacing(ports.size(), s.height) * (n - 1);
            }
            // The curve runs from an output to an input whichever end is held, so for a drag that
            // began at an input the pointer takes the place of the output.
            from = dragEndPoint;
            to = {left - 4, y};
        }
        if (!dragPreviewLayer) {
            dragPreviewLayer = ui::ShapeLayer::make();
            dragPreviewLayer->setName("cable-preview");
            dragPreviewLayer->setAnchorPoint({0, 0});
            dragPreviewLayer->setPosition({0, 0});
            dragPreviewLayer->setFillColor(ui::Color::clear());
            dragPreviewLayer->setLineCap(ui::LineCap::round);
            dragPreviewLayer->setLineDashPattern({6, 4});
            interactionLayer->addSublayer(dragPreviewLayer);
        }
        dragPreviewLayer->setPath(canvasgeometry::wireCurve(from, to));
        // The preview layer is kept for the whole drag, so both branches set colour, width and
        // dashes in full. Otherwise a cable that leaves its snap target would stay solid.
        if (snapTargetNodeID) {
            dragPreviewLayer->setStrokeColor(green);
            dragPreviewLayer->setLineWidth(2.5);
            dragPreviewLayer->setLineDashPattern({});
        } else {
            dragPreviewLayer->setStrokeColor((cable->isValue ? blue : green).withAlpha(0.6));
            dragPreviewLayer->setLineWidth(2);
            dragPreviewLayer->setLineDashPattern({6, 4});
        }
        const auto target = snapTargetNodeID ? state.node(*snapTargetNodeID) : nullptr;
        if (target) {
            ui::Point port;
            // The ring belongs on the side opposite to where the drag began: a drag from an output
            // marks an input of the target, and one from an input marks its output. Only value
            // inputs can be several, so only they need the port id.
            if (cable->isValue && cable->fromOutput) {
                const auto& ports = canvasgeometry::drawnValueInputPorts(*target);
                const std::size_t i = snapPortID ? canvasgeometry::valueInputIndex(*target, *snapPortID) : 0;
                port = canvasgeometry::valueInputPort(*target, i, ports.size());
            } else if (cable->isValue) {
                port = canvasgeometry::valueOutputPort(*target);
            } else if (cable->fromOutput) {
                port = canvasgeometry::midiInputPort(*target);
            } else {
                port = canvasgeometry::midiOutputPort(*target);
            }
            if (!snapIndicatorLayer) {
                snapIndicatorLayer = ui::Layer::make();
                snapIndicatorLayer->setName("snap-ring");
                snapIndicatorLayer->setCornerRadius(8);
                snapIndicatorLayer->setBorderWidth(1.5);
                interactionLayer->addSublayer(snapIndicatorLayer);
            }
            const ui::Color u = cable->isValue ? blue : green;
            snapIndicatorLayer->setBackgroundColor(u.withAlpha(0.25));
            snapIndicatorLayer->setBorderColor(u);
            // A 16 by 16 frame with a corner radius of 8 is a circle centred on the port: a port
            // at (50, 40) gives a frame from (42, 32) to (58, 48).
            snapIndicatorLayer->setFrame({port.x - 8, port.y - 8, 16, 16});
            snapIndicatorLayer->setHidden(false);
        } else if (snapIndicatorLayer) {
            snapIndicatorLayer->setHidden(true);
        }
    } else {
        if (dragPreviewLayer) {
            dragPreviewLayer->removeFromSuperlayer();
            dragPreviewLayer.reset();
        }
        if (snapIndicatorLayer) snapIndicatorLayer->setHidden(true);
    }

    if (const auto* lasso = std::get_if<Lasso>(&dragType)) {
        if (!lassoLayer) {
            lassoLayer = ui::ShapeLayer::make();
            lassoLayer->setName("lasso");
            lassoLayer->setAnchorPoint({0, 0});
            lassoLayer->setPosition({0, 0});
            lassoLayer->setFillColor(ui::Theme::accent().withAlpha(0.08));
            lassoLayer->setStrokeColor(ui::Theme::accent().withAlpha(0.4));
            lassoLayer->setLineWidth(1);
            lassoLayer->setLineDashPattern({4, 2});
            interactionLayer->addSublayer(lassoLayer);
        }
        // The user may drag in any direction, so the corner is taken from the minima. From (30,
        // 20) to (10, 50) the rectangle starts at (10, 20) and is 20 by 30.
        const ui::Point a = dragEndPoint, b = lasso->startWorld;
        lassoLayer->setPath(
            ui::Path::rect({std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)}));
        lassoLayer->setHidden(false);
    } else if (lassoLayer) {
        lassoLayer->setHidden(true);
    }
}

// --- particles ---------------------------------------------------------------------------

void ModularCanvasNSView::removeParticlesOfWires(const std::set<UUID>& wires) {
    std::erase_if(liveParticles, [&](const LiveParticle& particle) {
        if (!wires.count(particle.connectionID)) return false;
        particle.layer->removeFromSuperlayer();
        return true;
    });
    // Forgets the spacing as well, so the first event after the drag can show a dot at once.
    for (const UUID& id : wires) lastParticleSpawn.erase(id);
}

void ModularCanvasNSView::spawnParticles(CanvasState& state) {
    const auto defaults = Defaults::standard();
    auto& pending = state.runtime().pendingParticles;
    // An unset preference counts as on. When off, the queue must still be emptied, because pending
    // particles alone keep the timer running.
    if (!defaults->boolean("showModularParticles").value_or(true)) {
        pending.clear();
        removeLiveParticles();
        return;
    }
    // A dot's path is fixed when it is made and would not follow a moving node. Wires with an end
    // in the moved set therefore lose their dots and get no new ones until the drag is over.
    std::set<UUID> suppressed;
    if (const auto* move = std::get_if<NodeMove>(&dragType)) {
        for (const auto& [id, wire] : state.connections())
            if (move->startPositions.count(wire.sourceNodeID) || move->startPositions.count(wire.targetNodeID))
                suppressed.insert(id);
        if (!suppressed.empty()) removeParticlesOfWires(suppressed);
    }
    const double now = mediaTime();
    // The batch is taken out by a swap, and the queue gets back the same capacity so that it need
    // not grow anew for the next batch.
    std::vector<CanvasRuntimeStore::PendingParticle> taken;
    taken.swap(pending);
    pending.clear();
    pending.reserve(taken.capacity());
    // Only an explicit false hides clock dots; an unset preference shows them.
    const bool hideClock = defaults->boolean("showClockParticles") == std::optional<bool>(false);
    for (const auto& particle : taken) {
        if (suppressed.count(particle.connectionID)) continue;
        if (particle.kind == DisplayEvent::ParticleKind::clock && hideClock) continue;
        // Events that follow closely on the same wire are thinned out: one that comes less than
        // kParticleSpacing after the last counted event is dropped, not delayed.
        if (const auto it = lastParticleSpawn.find(particle.connectionID);
            it != lastParticleSpawn.end() && now - it->second < kParticleSpacing)
            continue;
        lastParticleSpawn[particle.connectionID] = now;
        if (liveParticles.size() >= kMaxLiveParticles) break;  // the rest of the batch is dropped
        const auto wire = state.connections().find(particle.connectionID);
        if (wire == state.connections().end()) continue;
        const auto source = state.node(wire->second.sourceNodeID);
        const auto target = state.node(wire->second.targetNodeID);
        if (!source || !target) continue;
        const ui::Path path =
            canvasgeometry::wireCurve(canvasgeometry::midiOutputPort(*source), canvasgeometry::midiInputPort(*target));
        auto dot = ParticleDotLayer::make(particleColor(particle.kind));
        ui::AnimationGroup travel;
        travel.duration = kParticleLifetime;
        travel.beginTime = now;
        travel.fillsForwards = true;
        travel.position = ui::PathAnimation{path, kParticleLifetime, ui::Animation::Timing::easeInEaseOut, 0, true};
        ui::Animation fade;
        fade.property = ui::Animation::Property::opacity;
        fade.from = 1;
        fade.to = 0;
        // The fade starts at 0.42 and takes 0.18, so the dot is fully transparent at 0.60. Filling
        // forwards keeps it so until it is removed.
        fade.beginTime = 0.42;
        fade.duration = 0.18;
        fade.fillsForwards = true;
        travel.animations.push_back(fade);
        dot->addAnimation(std::move(travel));
        particleLayer->addSublayer(dot);
        liveParticles.push_back({particle.connectionID, std::move(dot), now});
        liveParticles.back().layer->applyPresentation(now);
    }
}

void ModularCanvasNSView::presentParticles(double time) {
    for (auto& particle : liveParticles) particle.layer->applyPresentation(time);
}

void ModularCanvasNSView::removeExpiredParticles(double now) {
    // Age must exceed the lifetime, so a dot that is exactly that old is drawn once more at the
    // end of its path. The layer leaves its parent inside the test, because the entry is erased
    // right after it.
    std::erase_if(liveParticles, [now](const LiveParticle& particle) {
        if (!(now - particle.spawnTime > kParticleLifetime)) return false;
        particle.layer->removeFromSuperlayer();
        return true;
    });
}

void ModularCanvasNSView::updateParticlePainting() {
    // Dots move at the frame rate: while any fly, each frame moves them first.
    if (liveParticles.empty() || !inWindow_) {
        animateFrames(nullptr);
        return;
    }
    // A callback already running picks up new dots by itself, since it reads liveParticles on each
    // frame.
    if (isAnimatingFrames()) return;
    // Returning false ends the callback; a later tick comes through here and starts it again if
    // dots are left. It captures the view directly, which is why the destructor clears it before
    // the base class goes.
    animateFrames([this] {
        // Only while the canvas renders: an inactive or occluded one keeps its dots still.
        if (liveParticles.empty() || !hasDisplayTimer() || RenderGate::isMainWindowOccluded.load()) return false;
        ui::Transaction transaction;
        presentParticles(mediaTime());
        return true;
    });
}

}  // namespace qv
