// ChromeTabStrip: the row of window tabs along the top of the main window,
// one tab per tab of the root model in its order, then the new-tab button
// whose popover shows the host's new-tab menu. The strip keeps presentation
// state only (hover, drag, rename, close confirmation); every change to the
// tabs goes through the root model. It re-reads the model in one coalesced
// refresh per loop turn, reusing each tab's widgets by the tab's id.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/base/UUID.h"
#include "platform/ui/core/Binding.h"

class QMimeData;

namespace qv {
class ActivityViewModel;
class AppTab;
}  // namespace qv

namespace qv::ui {
class ActionRouter;
class MenuPresenter;
class Popover;
}  // namespace qv::ui

namespace qv::window {

class ChromeTab;

class ChromeTabStrip : public QWidget {
    Q_OBJECT
public:
    // Builds the content of the new-tab popover each time it opens.
    using NewTabMenuContent = std::function<std::unique_ptr<QWidget>()>;
    // Runs a drag of a tab carrying `mimeData` and returns when it has ended
    // (a drop, or abandoned). The default runs a QDrag.
    using DragRunner = std::function<void(QWidget* source, QMimeData* mimeData)>;

    // `showNewTabMenu` is the host's flag for the new-tab popover; after the
    // host writes it, call syncNewTabMenu() (or let the next refresh do it).
    ChromeTabStrip(ActivityViewModel& viewModel, ui::Binding<bool> showNewTabMenu, NewTabMenuContent newTabMenuContent,
                   QWidget* parent = nullptr);
    ~ChromeTabStrip() override;

    // Context and options menus go through this presenter (it must outlive
    // the strip); without one the strip shows them with its own Qt presenter.
    void setMenuPresenter(ui::MenuPresenter* presenter);

    // Re-reads the model now / on the next loop turn (coalesced). The strip
    // follows the tab list, titles, studios and activity states by itself;
    // a host that changes only the selection from elsewhere calls this.
    void refresh();
    void setNeedsRefresh();
    void syncNewTabMenu();

    // Presentation state.
    const std::optional<UUID>& hoveredID() const { return hoveredID_; }
    const std::optional<UUID>& renamingTabID() const { return renamingTabID_; }
    const std::string& renameText() const { return renameText_; }
    const std::optional<UUID>& confirmingCloseID() const { return confirmingCloseID_; }
    const std::shared_ptr<AppTab>& draggedTab() const { return draggedTab_; }

    // Tab operations, as the tab's controls run them.
    void setHoveredID(std::optional<UUID> id);
    void beginRename(const UUID& id);
    void commitRename();
    void cancelRename();
    void setConfirmingCloseID(std::optional<UUID> id);
    void startDrag(const UUID& id);
    void setDragRunner(DragRunner runner) { dragRunner_ = std::move(runner); }

    // The tab widgets in model order; the widget of one tab, or null.
    std::vector<QWidget*> tabWidgets() const;
    QWidget* tabWidget(const UUID& id) const;
    QWidget* newTabButton() const { return newTabButton_; }
    // Each tab's width at the strip's current width.
    double currentTabWidth() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class ChromeTab;
    void rebuildTabs();
    void layoutTabs(bool animated);
    void observeTabs();
    ui::MenuPresenter& menus();
    void runAnimated(const std::function<void()>& change);
    void showContextMenu(const UUID& id, QPoint globalPos);
    std::shared_ptr<AppTab> findTab(const UUID& id) const;

    ActivityViewModel& viewModel_;
    std::weak_ptr<ActivityViewModel> weakModel_;
    ui::Binding<bool> showNewTabMenu_;
    NewTabMenuContent newTabMenuContent_;

    std::optional<UUID> hoveredID_;
    std::shared_ptr<AppTab> draggedTab_;
    std::optional<UUID> renamingTabID_;
    std::string renameText_;
    std::optional<UUID> confirmingCloseID_;

    QWidget* newTabButton_ = nullptr;
    ui::Popover* newTabPopover_ = nullptr;
    std::map<UUID, ChromeTab*> tabs_;
    std::vector<UUID> order_;
    Subscription tabsSubscription_;
    std::vector<Subscription> tabSubscriptions_;
    ui::MenuPresenter* presenter_ = nullptr;
    std::unique_ptr<ui::ActionRouter> ownRouter_;
    std::unique_ptr<ui::MenuPresenter> ownPresenter_;
    DragRunner dragRunner_;
    bool refreshPending_ = false;
    bool animateNextLayout_ = false;
};

}  // namespace qv::window
