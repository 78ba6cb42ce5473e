// ChainsToolChip: one user tool of a chain in the chains view. Collapsed, a
// small tag with the tool's icon and name; tapped, it expands in place into a
// card with help, collapse and delete buttons over the node's controls. Kind
// and name are read live from the studio's canvas (the chain's snapshot is
// the fall-back), so a rename elsewhere shows at once. The chip keeps only its
// presentation state: the row decides what expanding and removing do.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Quorvane/engine/ToolType.h"
#include "Quorvane/session/ModularGraphSnapshot.h"
#include "platform/base/Observable.h"
#include "platform/ui/core/CoalescedTask.h"
#include "platform/ui/core/Events.h"

class QLabel;

namespace qv::ui {
class MenuPresenter;
class Popover;
}  // namespace qv::ui

namespace qv {

ui::Scheduler& nodeControlScheduler();  // the node controls' main queue

class ChainsNodeControlsView;
class Modular;
class TextMeasurer;
class ToolHelpPopover;

// What a chip opens and measures with; tests give their own.
struct ChainsToolChipServices {
    const TextMeasurer* measurer = nullptr;    // null: the system font
    std::function<void()> showScriptingGuide;  // null: the scripting guide window
    std::function<void()> showLooperManual;    // null: the looper manual window
    ui::MenuPresenter* menus = nullptr;        // null: the controls' own
};

class ChainsToolChip : public QWidget {
    Q_OBJECT
public:
    using Services = ChainsToolChipServices;

    // Until the controls report their height.
    static constexpr double kStartingBodyHeight = 44;
    static constexpr double kChromeHeight = 54;
    static constexpr int kHelpWidth = 348;
    static constexpr int kHelpHeight = 440;

    ChainsToolChip(ModularGraphNodeSnapshot node, std::shared_ptr<Modular> modular, bool isExpanded,
                   std::function<void()> onToggleExpand, std::function<void()> onDelete, Services services = {},
                   QWidget* parent = nullptr);
    ~ChainsToolChip() override;

    // The row passes whether the studio lists the node as expanded.
    void setExpanded(bool expanded);
    bool isExpanded() const { return isExpanded_; }

    ToolType liveToolType() const;
    std::string liveName() const;
    // None while collapsed.
    std::optional<ui::Size> expandedSize() const;
    double bodyHeight() const { return bodyHeight_; }
    bool showingHelp() const { return showingHelp_; }
    bool showingDeleteConfirmation() const { return showingDeleteConfirmation_; }

    // The actions, as the buttons and the header run them.
    void tapHeader();
    void collapse();
    void showHelp();
    void askToDelete();
    void cancelDelete();
    void confirmDelete();

    // Re-reads the live node; runs by itself when the canvas's nodes change.
    void refresh();

    ChainsNodeControlsView* controlsView() const { return controls_; }
    ui::Popover* deleteConfirmation() const { return confirmation_; }
    ToolHelpPopover* helpPopover() const { return help_.get(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Header;
    class SymbolButton;

    void build();
    void applyExpansion();
    void applyFrame();
    void setShowingHelp(bool shown);
    void setShowingDeleteConfirmation(bool shown);
    void watchCanvas();
    void scheduleRefresh();

    ModularGraphNodeSnapshot node_;
    std::shared_ptr<Modular> modular_;
    bool isExpanded_;
    std::function<void()> onToggleExpand_;
    std::function<void()> onDelete_;
    Services services_;

    double bodyHeight_ = kStartingBodyHeight;
    bool showingHelp_ = false;
    bool showingDeleteConfirmation_ = false;

    Header* header_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    SymbolButton* helpButton_ = nullptr;
    SymbolButton* collapseButton_ = nullptr;
    SymbolButton* deleteButton_ = nullptr;
    QWidget* divider_ = nullptr;
    QWidget* body_ = nullptr;
    ChainsNodeControlsView* controls_ = nullptr;
    ui::Popover* confirmation_ = nullptr;  // owned by the delete button
    std::unique_ptr<ToolHelpPopover> help_;

    std::optional<ToolType> shownType_;
    const void* watchedCanvas_ = nullptr;
    Subscription nodesSubscription_;
    ui::CoalescedTask refreshTask_{&nodeControlScheduler, [this] { refresh(); }};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qv
