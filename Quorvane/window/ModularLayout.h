// ModularLayout: a studio tab in the canvas mode: the canvas filling the tab,
// the studio sidebar in a glass panel over its leading edge (or the collapsed
// strip), the empty-canvas hint while the canvas has no node, and the
// template picker sheet the hint opens. A studio without a canvas is started
// when its layout is shown. Kept alive while its tab is hidden, it takes the
// pointer and keeps its canvas active only while its tab is the selected one.
#pragma once

#include <QWidget>

#include <memory>
#include <optional>

#include "platform/base/Observable.h"

class QVariantAnimation;

namespace qv {
class ActivityViewModel;
class AppTab;
class CanvasState;
class Modular;
class ModularCanvasBridge;
class ModularEmptyState;
namespace ui {
class Sheet;
}
namespace widgets {
class GlassPanel;
}
}  // namespace qv

namespace qv::window {

class CollapsedSidebarStrip;
class ModularSidebarContent;

class ModularLayout : public QWidget {
    Q_OBJECT
public:
    ModularLayout(ActivityViewModel& viewModel, std::shared_ptr<AppTab> tab, std::shared_ptr<Modular> modular,
                  bool panelRight = false, bool showTemplatePicker = false, QWidget* parent = nullptr);
    ~ModularLayout() override;

    // Re-reads the models now (the pane area calls it when the selection moves).
    void refresh();

    bool isSelected() const;
    double panelWidth() const;
    double inset() const;
    bool showTemplatePicker() const { return showTemplatePicker_; }
    void setShowTemplatePicker(bool show);

    // Off: the panel moves without the spring (for tests and grabs).
    static void setAnimationsEnabled(bool enabled);

    ModularCanvasBridge* canvas() const { return canvas_; }
    QWidget* startFill() const { return fill_; }
    ModularEmptyState* emptyState() const { return empty_; }
    widgets::GlassPanel* panel() const { return panel_; }
    ModularSidebarContent* sidebar() const { return sidebar_; }
    CollapsedSidebarStrip* collapsedStrip() const { return strip_; }
    ui::Sheet* templateSheet() const { return sheet_; }
    QVariantAnimation* panelAnimation() const { return animation_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRefresh();
    void buildCanvas();
    void buildSidebar();
    // Tab goes through the sidebar (and its palette) before the canvas and its nodes.
    void orderKeyboard();
    void layoutParts();
    void slidePanel(bool entering);

    ActivityViewModel& model_;
    std::shared_ptr<AppTab> tab_;
    std::shared_ptr<Modular> modular_;
    const bool panelRight_;
    bool showTemplatePicker_;
    std::optional<bool> builtCollapsed_;
    std::shared_ptr<CanvasState> watchedCanvas_;
    Subscription nodesSubscription_;
    ModularCanvasBridge* canvas_ = nullptr;
    QWidget* fill_ = nullptr;
    ModularEmptyState* empty_ = nullptr;
    widgets::GlassPanel* panel_ = nullptr;
    widgets::GlassPanel* leaving_ = nullptr;
    ModularSidebarContent* sidebar_ = nullptr;
    CollapsedSidebarStrip* strip_ = nullptr;
    ui::Sheet* sheet_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
    double slide_ = 1.0;  // 1: the panel in place; 0: out at its edge
    bool refreshQueued_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace qv::window
