// ChainsNodeControlsView: the controls area of an expanded tool chip. A layer
// host that owns one NodeControlHost with the node's controls, built by the
// same dispatcher as the modular canvas, at the host's own scale (no zoom or
// pan). It keeps the control objects across updates while the node's control
// signature stays the same, hands them the node's runtime state on every
// update and whenever it changes while they are shown (the engine's display
// drain feeds it, 15 times a second), forwards pointer and scroll input, and
// reports how tall the controls want to be on a later main-queue turn. Its
// steppers are spin buttons to the keyboard and to screen readers, as on the
// canvas, and follow the keyboard stop the chip names. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QPointer>

#include "Quorvane/canvas/CanvasRuntimeStore.h"
#include "Quorvane/engine/ToolType.h"
#include "platform/base/UUID.h"
#include "platform/ui/LayerHost.h"
#include "platform/ui/core/Scheduler.h"

namespace qv::ui {
class ActionRouter;
class MenuPresenter;
class SpinButton;
}  // namespace qv::ui

namespace qv {

class CanvasState;
class Modular;
class NodeControl;
class NodeControlHost;
class LayerHostHostingView;

class ChainsNodeControlsView : public ui::LayerHost {
    Q_OBJECT
public:
    // What the installed controls were built from. Besides the node, its kind
    // and the configuration that shapes its list, it names the live node
    // object, the canvas state and the engine: a chain rebuild gives the
    // studio new nodes and a new engine under the same ids, and controls
    // bound to the old ones would send their edits nowhere.
    struct Signature {
        UUID nodeID;
        ToolType toolType = ToolType::midiIn;
        std::optional<std::int64_t> dynamic;
        std::weak_ptr<const void> node;
        std::weak_ptr<const void> canvas;
        std::weak_ptr<const void> engine;
        bool operator==(const Signature& other) const;
    };

    static constexpr double kMinimumHeight = 24;
    // How often a shown chip looks for a changed runtime state: the drain's rate.
    static constexpr double kRuntimeInterval = 1.0 / 15.0;
    static constexpr const char* kMissingNodeLabel = "Missing node";

    explicit ChainsNodeControlsView(QWidget* parent = nullptr);
    ~ChainsNodeControlsView() override;

    // Runs on every showing and every redraw of the chip: rebuilds the
    // controls when the signature changed (or none are installed), else keeps
    // them, then hands each the node's runtime state.
    void update(const UUID& nodeID, const std::shared_ptr<Modular>& modular,
                std::function<void(double)> onHeightChanged);
    // Replaces the host by a new one holding `controls` and reports their
    // height on a later main-queue turn.
    void installControls(std::vector<std::shared_ptr<NodeControl>> controls, Signature signature);
    // The chip collapsed: tears the controls down; a later update rebuilds.
    void dismantle();

    // Null before the first update and after dismantle.
    NodeControlHost* host() const { return host_.get(); }
    const std::optional<Signature>& signature() const { return signature_; }
    // Where context menus are shown; null: a presenter of the view's own.
    void setMenuPresenter(ui::MenuPresenter* presenter);
    // The keyboard stop the steppers' spin buttons follow in Tab's order.
    void setKeyboardPredecessor(QWidget* stop);
    // The steppers' spin buttons, in the controls' order.
    std::vector<ui::SpinButton*> spinButtons() const;

    // The input, in the view's coordinates. Each returns whether the view
    // took the event; an event it does not take goes on to the parent widget
    // (the chain's scroll view).
    bool mouseDown(const ui::MouseEvent& event);
    void mouseDragged(const ui::MouseEvent& event);
    void mouseUp(const ui::MouseEvent& event);
    void mouseMoved(const ui::MouseEvent& event);
    bool rightMouseDown(const ui::MouseEvent& event);
    bool scrollWheel(const ui::ScrollEvent& event);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void layoutControls();
    void placeNativeViews();
    void reportHeight(double height);
    void tearDownHost();
    // One spin button over each stepper of the installed controls.
    void makeSpinButtons();
    void placeSpinButtons();
    void refreshSpinButtons();
    ui::MenuPresenter& menus();
    // Hands the controls the node's runtime state when it differs from the last one handed.
    void deliverRuntime(bool always);
    // The timer's look: a configuration changed elsewhere rebuilds the
    // controls (never under the pointer), else the runtime state goes out.
    void poll();

    std::weak_ptr<Modular> modular_;
    std::weak_ptr<CanvasState> canvas_;
    CanvasRuntimeStore::NodeState shownRuntime_;
    ui::Cancellable runtimeTimer_;

    std::unique_ptr<NodeControlHost> host_;
    std::optional<UUID> nodeID_;
    std::optional<Signature> signature_;
    std::function<void(double)> onHeightChanged_;
    ui::MenuPresenter* presenter_ = nullptr;
    std::unique_ptr<ui::ActionRouter> ownRouter_;
    std::unique_ptr<ui::MenuPresenter> ownPresenter_;
    std::shared_ptr<LayerHostHostingView> hostingView_;
    std::unique_ptr<ui::MenuPresenter> presenterProxy_;
    QPointer<QWidget> keyboardPredecessor_;
    std::vector<QPointer<ui::SpinButton>> spinButtons_;
};

}  // namespace qv
