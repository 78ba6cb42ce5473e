// ModularCanvasNSView: the layer-drawn canvas of one studio. It keeps a fixed
// layer tree (a content layer carrying the viewport transform, over it grid,
// wires, value wires, particles, nodes and the interaction layer), renders on
// demand from a redraw timer on the main-queue scheduler (1/60 s while
// something is dragged or a gesture runs, 0.125 s otherwise, stopped when
// idle or occluded), and diffs the scene against change signatures so each
// tick rebuilds only what changed. Its fields are the ones every canvas part
// reads and writes. Main thread only; callbacks from elsewhere hop to the
// main queue and hold the view weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QPointer>

#include "Quorvane/canvas/CanvasPortKind.h"
#include "Quorvane/canvas/view/CanvasHitTesting.h"
#include "Quorvane/engine/CanvasGeometry.h"
#include "Quorvane/engine/ToolType.h"
#include "platform/base/Observable.h"
#include "platform/base/UUID.h"
#include "platform/ui/ActionRouter.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/core/Menu.h"
#include "platform/ui/core/Scheduler.h"

class QFrame;
class QLineEdit;

namespace qv {

class AccessibilityActionProxyView;
class CanvasState;
class NodeCALayer;
class NotesNodeView;
class SpecialNodeSubview;
class SpecialNodeViewFactory;
class NodeControl;
class ControlHostingView;
class NodeControlFactory;
class NodeControlHost;
class ParticleDotLayer;
class PlayheadsEditorPanels;

namespace ui {
class ActionRouter;
class Layer;
class Menu;
class MenuPresenter;
class Popover;
class ShapeLayer;
class VisibilityWatcher;
}  // namespace ui

class ModularCanvasNSView : public ui::LayerHost, public ui::KeyEquivalentResponder, private ui::LayerHost::Delegate {
public:
    // The palette's drag type.
    static constexpr const char* kPaletteToolType = "app.quorvane.palette-tool";
    static constexpr double kFastInterval = 1.0 / 60.0;
    static constexpr double kIdleInterval = 0.125;
    // The most frames a second shown outside drags and gestures: what moves
    // by itself then (the wires' dots, a sequencer's playhead redrawn every
    // 33 ms) shares one frame.
    static constexpr double kAnimationFrameInterval = 1.0 / 30.0;
    static constexpr double kParticleLifetime = 0.6;
    static constexpr double kParticleSpacing = 0.06;
    static constexpr std::size_t kMaxLiveParticles = 60;

    using ResizeDirection = canvasinput::ResizeDirection;
    using NodeMove = canvasinput::NodeMove;
    using CableDrag = canvasinput::CableDrag;
    using Lasso = canvasinput::Lasso;
    using Pan = canvasinput::Pan;
    using Resizing = canvasinput::Resizing;
    using NoDrag = canvasinput::NoDrag;
    using DragType = canvasinput::DragType;

    static constexpr double kMinimumZoom = 0.25;
    static constexpr double kMaximumZoom = 3.0;

    struct LiveParticle {
        UUID connectionID;
        std::shared_ptr<ParticleDotLayer> layer;
        double spawnTime = 0;  // media time, seconds
    };

    // What the view runs on; tests give virtual time and their own rows.
    struct Services {
        ui::Scheduler* scheduler = nullptr;            // null: the main queue
        std::function<double()> mediaTime;             // null: the scheduler's clock
        std::shared_ptr<NodeControlFactory> controls;  // null: the control dispatcher
    };

    explicit ModularCanvasNSView(QWidget* parent = nullptr);
    ModularCanvasNSView(QWidget* parent, Services services);
    // Where menus are shown; null: a Qt presenter of the view's own.
    void setMenuPresenter(ui::MenuPresenter* menus);
    // Who makes the hosted node views; null: the application's.
    void setSpecialNodeViewFactory(std::shared_ptr<SpecialNodeViewFactory> factory);
    ~ModularCanvasNSView() override;

    // --- the hosting bridge's operations ---------------------------------------
    void bind(std::shared_ptr<CanvasState> state);
    void setActive(bool active);
    // After the canvas moved in the window's Tab order: its nodes follow it again.
    void chainKeyboardStops();
    void unbind();
    // The first of the host's rows that is a message list, or null.
    static NodeControl* messageListControl(const NodeControlHost& host);

    // --- frame ----------------------------------------------------------------------
    bool hasWindow() const { return inWindow_; }
    bool acceptsFirstResponder() const { return isActiveCanvas; }
    bool isFirstResponder() const;
    // Null while inactive, so clicks go through; else the layer under p.
    ui::Layer* hitTest(ui::Point p) const;
    // Whether a palette drag over the view would copy.
    bool acceptsDrag() const { return isActiveCanvas; }
    // The drop: the payload is the palette string, the point in view space.
    bool performPaletteDrop(const std::optional<std::string>& payload, ui::Point viewPoint);

    void requestRender();
    void updateDisplayRate();
    void setDisplayInterval(double seconds);
    // Frames follow the redraw rate: the screen's refresh at the fast rate,
    // kAnimationFrameInterval otherwise.
    void applyFrameInterval();
    void startDisplayTimerIfNeeded();
    bool needsContinuousRendering() const;
    void resumeRenderingIfNeeded();
    void teardownScene();
    void renderTick();
    bool hasDisplayTimer() const { return displayTimer_.isLive(); }
    void handleMIDILearnStateChanged();
    void handleWindowOcclusionChanged() { resumeRenderingIfNeeded(); }
    void updatePaletteDropRegistration();
    void applyCanvasBackground();
    double mediaTime() const;

    // --- scene -----------------------------------------------------------------------
    void syncNodeLayers(CanvasState& state);
    void refreshDirtyNodes(CanvasState& state, const std::set<UUID>& nodeIDs);
    void syncWireLayers(CanvasState& state);
    void syncNativeControlViews(CanvasState& state);
    void updateInteractionLayers(CanvasState& state);
    void observeCanvasState(const std::shared_ptr<CanvasState>& state);
    // The special node views and the accessibility tree come with their own
    // parts; the tick calls them where they belong.
    void syncSpecialNodeViews(CanvasState& state);
    void syncAccessibilityElements(CanvasState& state);
    // The scene changed (only `nodes`, when given): with an accessibility
    // client present the proxies follow now, else at the next query or when
    // a client appears.
    void accessibilityDidChange(CanvasState& state, const std::set<UUID>* nodes = nullptr);
    std::int64_t specializedViewSignature(const CanvasState& state) const;
    std::int64_t viewportSignature(const CanvasState& state) const;

    // --- particles -------------------------------------------------------------------
    void spawnParticles(CanvasState& state);
    void removeLiveParticles();
    void removeExpiredParticles(double now);
    // Shows the dots where their travel has them at `time`, on whole pixels.
    void presentParticles(double time);

    // --- pointer (CanvasPointerInput.cpp) ------------------------------------------
    void mouseMoved(const ui::MouseEvent& event);
    void mouseExited(const ui::MouseEvent& event);
    void mouseDown(const ui::MouseEvent& event);
    void mouseDragged(const ui::MouseEvent& event);
    void mouseUp(const ui::MouseEvent& event);
    std::optional<CanvasPortKind> hitTestPort(ui::Point canvasPoint) const;
    std::optional<canvasinput::ResizeHit> hitTestResizeHandle(ui::Point canvasPoint) const;
    std::optional<UUID> hitTestConnection(ui::Point canvasPoint) const;
    std::optional<UUID> hitTestValueConnection(ui::Point canvasPoint) const;
    void updateResizeCursor(ui::Point canvasPoint);
    void setHoveredPort(std::optional<CanvasPortKind> port);
    void pressNode(const UUID& nodeID, const ui::MouseEvent& event);
    void selectForControlPress(const UUID& nodeID, const ui::MouseEvent& event);
    void beginCableDrag(const CanvasPortKind& port);
    void updateCableSnap(ui::Point canvasPoint);
    // The header's help, menu and filter buttons (also the accessibility presses).
    void toggleHelpPopover(const UUID& nodeID);
    void showNodeHeaderMenu(const UUID& nodeID, const ui::MouseEvent& event);
    void showMessageListFilterPopover(const UUID& nodeID);
    bool isHelpPopoverShown() const;
    ui::Popover* helpPopover() const { return helpPopover_.get(); }

    // --- menus (CanvasContextMenus.cpp) ---------------------------------------------
    void rightMouseDown(const ui::MouseEvent& event);
    // The eight node commands (also the node element's accessibility menu).
    std::vector<ui::MenuItem> nodeContextMenuItems(const UUID& nodeID);
    std::shared_ptr<ui::Menu> powerButtonLearnMenu(const UUID& nodeID);
    // The node's header options as a menu, stored as the active one; null without options.
    std::shared_ptr<ui::Menu> nodeHeaderMenu(const UUID& nodeID);
    void toggleNodeHeaderMenuItem(const UUID& nodeID, const std::string& key);
    // The pattern editors of playheads nodes, one floating panel per node.
    void openPlayheadsEditor(const UUID& nodeID);
    PlayheadsEditorPanels& playheadsEditors();
    void contextToggleEnabled(std::optional<UUID> nodeID);
    void contextRename(std::optional<UUID> nodeID);
    void contextCopy(std::optional<UUID> nodeID);
    void contextDuplicate(std::optional<UUID> nodeID);
    void contextDelete(std::optional<UUID> nodeID);
    void contextAddTool(std::optional<std::pair<ToolType, CanvasPoint>> tool);
    void contextPaste();
    void contextSelectAll();
    void menuDidClose(const std::shared_ptr<ui::Menu>& menu);
    ui::MenuPresenter& menuPresenter();
    // Shows the menu at a view point on the next main-queue turn, as the active one.
    void popUpContextMenuLater(std::shared_ptr<ui::Menu> menu, ui::Point viewPoint);

    // --- accessibility (CanvasAccessibilityTree.cpp) ----------------------------------
    bool accessibilityPerformPress();
    std::vector<AccessibilityActionProxyView*> accessibilityChildren();
    std::vector<std::string> accessibilityControlIdentifiers(const UUID& nodeID) const;
    AccessibilityActionProxyView* accessibilityElement(const std::string& identifier);
    // The identifiers of a node element's children, as the last sync pass set them.
    std::vector<std::string> accessibilityChildIdentifiers(const UUID& nodeID);

    // --- scroll and zoom ---------------------------------------------------------------
    void scrollWheel(const ui::ScrollEvent& event);
    void magnifyWithEvent(const ui::MagnifyEvent& event);
    void zoomAroundPointer(ui::Point viewPoint, double newZoom);

    // --- keyboard (CanvasKeyboardInput.cpp) ----------------------------------------
    // True when handled; false passes the key on to the parent widgets.
    bool keyDown(const ui::KeyEvent& event);
    bool keyUp(const ui::KeyEvent& event);
    bool performKeyEquivalent(const ui::KeyEvent& event) override;
    bool forwardKeyToKeyboardInputNodes(std::uint16_t keyCode, bool isDown);

    // --- inline rename (CanvasInlineRename.cpp) -------------------------------------
    void beginInlineRename(const UUID& nodeID);
    void commitInlineRename();
    void endInlineRename();
    // The field's Return, Escape and end of editing.
    void renameFieldReturnPressed();
    void renameFieldEscapePressed();
    void renameFieldDidEndEditing();
    // The field's editing commands: "insertNewline:" and "cancelOperation:"
    // are the rename's; any other answers false and is left to the field.
    bool renameFieldDoCommand(std::string_view selector);

    // --- small parts -----------------------------------------------------------------
    void layoutInlineRenameOverlay();
    void resetInlineRename();
    void closeHelpPopover();
    void dismissActiveContextMenu();
    QFrame* inlineRenameOverlay() const { return inlineRenameOverlay_; }
    QLineEdit* inlineRenameField() const { return inlineRenameField_; }

    // --- the stored fields -------------------------------------------------------
    std::shared_ptr<CanvasState> canvasState;
    bool isActiveCanvas = true;
    bool acceptsPaletteDrops = false;
    const std::shared_ptr<ui::Layer> contentLayer;
    const std::shared_ptr<ui::Layer> gridLayer;
    const std::shared_ptr<ui::Layer> wireLayer;
    const std::shared_ptr<ui::Layer> valueWireLayer;
    const std::shared_ptr<ui::Layer> particleLayer;
    const std::shared_ptr<ui::Layer> nodeContainer;
    const std::shared_ptr<ui::Layer> interactionLayer;
    std::map<UUID, std::shared_ptr<NodeCALayer>> nodeLayers;
    // A pass makes at most this many new node layers, so a large studio is
    // built over several frames and the main loop (input, a quit signal) gets
    // its turn between them; set while some are still to be made.
    static constexpr std::size_t kNewNodeLayersPerPass = 64;
    bool nodeLayersPending = false;
    std::optional<UUID> helpPopoverNodeID;
    // Closes the shown help popover (set by whoever opened it).
    std::function<void()> helpPopoverCloser;
    // Cancels the tracked context menu (set by whoever shows it).
    std::function<void()> activeContextMenuCanceller;
    std::optional<UUID> renamingNodeID;
    bool renameDidCancel = false;
    bool renameActivationPending = false;
    bool ignoreNextRenameEndEditing = false;
    std::optional<UUID> lastHoveredControlNodeID;
    bool midiLearnObserversInstalled = false;
    std::map<UUID, std::shared_ptr<ui::ShapeLayer>> wireShapeLayers;
    std::map<UUID, std::shared_ptr<ui::ShapeLayer>> valueWireShapeLayers;
    // Guarded: a control's teardown may delete its widget before the next pass.
    std::map<const QWidget*, QPointer<QWidget>> nativeControlViews;
    std::vector<LiveParticle> liveParticles;
    std::map<UUID, double> lastParticleSpawn;
    ui::Point mouseDownLocation;
    ui::Point mouseDownWorldLocation;
    bool isOptionDown = false;
    bool isDragging = false;
    DragType dragType = NoDrag{};
    bool isShowingResizeCursor = false;
    ui::Point dragEndPoint;
    std::optional<UUID> snapTargetNodeID;
    std::optional<std::string> snapPortID;
    std::shared_ptr<ui::ShapeLayer> dragPreviewLayer;
    std::shared_ptr<ui::Layer> snapIndicatorLayer;
    std::shared_ptr<ui::ShapeLayer> lassoLayer;
    std::optional<UUID> activeControlNodeID;
    QPointer<QWidget> activeSubviewMouseTarget;
    bool isForwardingSubviewMouseEvent = false;
    static constexpr double snapRadius = 30;
    static constexpr double portHitRadius = 16;
    static constexpr double gridSnap = 5;
    static constexpr double headerDragHeight = 30;
    double currentDisplayInterval = kIdleInterval;
    double refreshInterval_ = kFastInterval;  // of the screen
    bool hasActiveTrackpadGesture = false;
    bool renderRequested = false;
    std::uint64_t stateObservationVersion = 0;
    std::optional<std::int64_t> lastViewportSignature;
    std::optional<std::int64_t> lastNodeSceneSignature;
    std::optional<std::int64_t> lastWireSceneSignature;
    std::optional<std::int64_t> lastSpecializedViewSignature;
    bool interactionLayersVisible = false;
    std::shared_ptr<ui::Menu> activeContextMenu;
    std::map<UUID, QPointer<NotesNodeView>> notesViews;
    std::map<UUID, std::unique_ptr<SpecialNodeSubview>> chordDetectorViews;
    std::map<UUID, std::unique_ptr<SpecialNodeSubview>> auv3HostViews;
    std::map<UUID, QPointer<AccessibilityActionProxyView>> accessibilityNodeViews;
    std::map<std::string, QPointer<AccessibilityActionProxyView>> accessibilityControlViews;

    // Renders so far (tests and benchmarks read it).
    int renderTickCount() const { return renderTickCount_; }
    NodeControlFactory& controlFactory() const { return *controls_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The host's input, by kind.
    void mouseEvent(const ui::MouseEvent& event) override;
    void scrollEvent(const ui::ScrollEvent& event) override { scrollWheel(event); }
    void magnifyEvent(const ui::MagnifyEvent& event) override { magnifyWithEvent(event); }
    bool keyEvent(const ui::KeyEvent& event) override;
    ui::Point canvasPoint(ui::Point viewPoint) const;
    // Whether a subview under the point takes the press itself (text fields).
    QWidget* textInputSubviewAt(ui::Point viewPoint) const;
    void forwardMouseEvent(QWidget& target, const ui::MouseEvent& event);
    void hoverControlsAway(const UUID& nodeID);
    void installRenameFieldHandlers();
    void removeSpecialNodeViews();
    void removeAccessibilityViews();
    AccessibilityActionProxyView* makeProxy();
    void syncNotesViews(CanvasState& state);
    void syncHostedViews(CanvasState& state, ToolType kind, std::map<UUID, std::unique_ptr<SpecialNodeSubview>>& views);
    void syncAccessibilityNode(CanvasState& state, const UUID& nodeID);
    void syncAccessibilityIfStale();
    // Reads the node's element providers again (after one of its controls acted).
    void refreshNodeAccessibility(const UUID& nodeID);
    bool accessibilityClientPresent() const;
    // The proxies are kept when a client reads them or the keyboard walks the canvas.
    bool accessibilityWanted() const { return keyboardNavigation_ || accessibilityClientPresent(); }
    // The keyboard's order: each node, then its buttons in reading order, after the canvas.
    void orderKeyboardStops(const CanvasState& state);

    void resetSignatures();
    void viewDidMoveToWindow();
    void viewWillLeaveWindow();
    void stopDisplayTimer();
    void removeNodeLayer(NodeCALayer& layer);
    void removeWireLayers();
    void resetInteractionState();
    void removeNodeLayers();
    void installStateCallbacks(CanvasState& state);
    static void clearStateCallbacks(CanvasState& state);
    void removeParticlesOfWires(const std::set<UUID>& wires);
    void updateParticlePainting();

    ui::Scheduler* scheduler_;
    std::function<double()> mediaTime_;
    std::shared_ptr<NodeControlFactory> controls_;
    ui::MenuPresenter* menus_;
    std::unique_ptr<ui::ActionRouter> ownRouter_;
    std::unique_ptr<ui::MenuPresenter> ownMenus_;
    // What proxies show their menus through: the view's presenter, found
    // only when a menu is shown, so no presenter of our own is made before.
    std::unique_ptr<ui::MenuPresenter> proxyMenus_;
    // The view node controls find from their layers to open menus and
    // popovers (pickers, steppers, the endpoint picker).
    std::unique_ptr<ui::MenuPresenter> hostingMenus_;
    std::shared_ptr<ControlHostingView> hostingView_;
    std::shared_ptr<SpecialNodeViewFactory> specialViews_;
    std::unique_ptr<ui::Popover> helpPopover_;
    std::unique_ptr<PlayheadsEditorPanels> playheadsEditors_;
    bool helpPopoverPresented_ = false;
    ToolType helpPopoverToolType_ = ToolType::midiIn;
    std::map<UUID, std::vector<std::string>> nodeChildIdentifiers_;
    // The proxies lag the scene (no accessibility client asked yet).
    bool accessibilityStale_ = true;
    // Set once Tab enters the canvas: the proxies are its keyboard stops from then on.
    bool keyboardNavigation_ = false;
    // Brings them up to date when a client appears.
    class AccessibilityWatch;
    std::unique_ptr<AccessibilityWatch> accessibilityWatch_;
    // Held weakly by every timer block, main-queue hop and callback.
    std::shared_ptr<ModularCanvasNSView*> self_;
    ui::Cancellable displayTimer_;
    std::vector<Subscription> stateObservation_;
    std::vector<std::uint64_t> notificationObservers_;
    std::unique_ptr<ui::VisibilityWatcher> occlusionWatcher_;
    QFrame* inlineRenameOverlay_ = nullptr;
    QLineEdit* inlineRenameField_ = nullptr;
    bool inWindow_ = false;
    int renderTickCount_ = 0;
};

}  // namespace qv
