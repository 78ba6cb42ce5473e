// The pattern editors of a canvas's playheads nodes: one floating panel per
// node, opened from the node's header menu, holding a PlayheadsNodeView
// bound to that node's processor, the studio's engine and the node's id. The
// host refreshes an open editor on each runtime update of its node and
// passes the hovered value port on; closing a panel (its close button, the
// node going away, the canvas unbinding) runs the view's teardown once.
// Main thread only.
#pragma once

#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/UUID.h"

class QWidget;

namespace qv {

class EngineThread;
class PlayheadsNodeView;
class ToolProcessor;

namespace ui {
class FloatingPanel;
class MenuPresenter;
}  // namespace ui

class PlayheadsEditorPanels {
public:
    static constexpr int kHeaderHeight = 24;
    static constexpr int kViewWidth = 600;
    static constexpr int kViewHeight = 304;

    PlayheadsEditorPanels();
    ~PlayheadsEditorPanels();
    PlayheadsEditorPanels(const PlayheadsEditorPanels&) = delete;
    PlayheadsEditorPanels& operator=(const PlayheadsEditorPanels&) = delete;

    // Where the editors' menus open; null: their own.
    void setMenuPresenter(ui::MenuPresenter* presenter) { presenter_ = presenter; }

    // Shows the node's editor (raises the open one); null when the processor
    // is not a playheads processor. `near` places a new panel beside it.
    PlayheadsNodeView* open(const UUID& nodeID, const std::shared_ptr<ToolProcessor>& processor,
                            const std::shared_ptr<EngineThread>& engine, const std::string& title,
                            std::optional<std::string> hoveredValuePort, QWidget* near = nullptr);
    void nodeRuntimeDidUpdate(const UUID& nodeID);
    void setHoveredValuePort(const UUID& nodeID, std::optional<std::string> portID);
    void close(const UUID& nodeID);
    void closeAll();

    PlayheadsNodeView* view(const UUID& nodeID) const;
    ui::FloatingPanel* panel(const UUID& nodeID) const;
    std::size_t openCount() const { return panels_.size(); }

private:
    struct Entry {
        QPointer<ui::FloatingPanel> panel;
        QPointer<PlayheadsNodeView> view;
    };
    std::map<UUID, Entry> panels_;
    ui::MenuPresenter* presenter_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
