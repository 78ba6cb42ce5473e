// StatusItemController: the helper's one status item and all hung on it: the
// bar of device segments, the overflow counter and the live indicator; one
// floating panel per device with its monitor popover under its segment; the
// right-click menu; and the monitors that close the panels when the user
// clicks elsewhere. With a system tray the icon shows the live segment and
// activating it shows the whole bar in a strip beside it; without a tray the
// strip stays shown at the top right of the screen.
//
// Main thread only. Made by the shell at every rebuild and torn down before
// the next; observations, callbacks and timers hold it weakly, hence create().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrul/ui/KSBarView.h"
#include "platform/base/Observable.h"
#include "platform/ui/core/Scheduler.h"

class QWidget;

namespace qv::ui {
class FloatingPanel;
class LocalEventMonitor;
class Menu;
class MenuPresenter;
class Pasteboard;
class QtMenuPresenter;
class QtStatusItem;
}  // namespace qv::ui

namespace qv::kestrul {

class KSDeviceState;
class KSLiveMIDIState;
class KSSettings;
class KSWorkspace;

inline constexpr const char* kItemClickedNotification = "com.velmorra.quorvane.kestrulItemClicked";

struct KSItemWidths {
    double itemW = 0;
    double liveW = 0;
};

// The segment widths for that many entries on a screen that wide (1440 without a screen).
KSItemWidths computeItemWidths(std::size_t count, std::optional<double> screenWidth);

class StatusItemController : public std::enable_shared_from_this<StatusItemController> {
    struct Token {};

public:
    struct Entry {
        std::shared_ptr<KSDeviceState> state;
        std::string iconKey;
        bool isConnected = false;
    };

    struct Services {
        ui::Scheduler& mainQueue;
        ui::Pasteboard& pasteboard;
        ui::MenuPresenter& menus;        // the strip's menu and the popovers' context menus
        ui::QtMenuPresenter& trayMenus;  // the tray icon's context menu
        KSWorkspace& workspace;
        KSSettings& settings;
        std::function<void()> quit;
        // The screen width the segment widths follow; none: the primary screen's.
        std::optional<double> screenWidth = std::nullopt;
    };

    static constexpr double kMaxItemWidth = 320;
    static constexpr double kOverflowWidth = 30;
    static constexpr double kIdleLiveWidth = 22;
    static constexpr double kBarThickness = 22;
    static constexpr int kPanelWidth = 528;
    static constexpr int kPanelHeight = 520;
    static constexpr int kPopUpLevel = 101;
    static constexpr int kFloatingLevel = 3;
    static constexpr double kCloseDelay = 0.2;

    static std::shared_ptr<StatusItemController> create(std::vector<Entry> entries,
                                                        std::shared_ptr<KSLiveMIDIState> liveState,
                                                        std::function<void()> onSettings, Services services);
    StatusItemController(Token, std::vector<Entry> entries, std::shared_ptr<KSLiveMIDIState> liveState,
                         std::function<void()> onSettings, Services services);
    ~StatusItemController();
    StatusItemController(const StatusItemController&) = delete;
    StatusItemController& operator=(const StatusItemController&) = delete;

    // Actions of the menu and the delayed close.
    void closeAll();
    void openSettings();
    void quitApp();
    void openQuorvane();

    void handleItemClick(int index);
    void showPanel(int index);
    void setPinned(int index, bool pinned);
    void refreshSegments();
    void showMenu();
    // The monitors' handlers: the helper lost activation to another program,
    // or a press inside the helper (in `window`, null when in none).
    void handleOutsideClick();
    void handleLocalClick(const QWidget* window);
    bool hasPinnedVisiblePanel() const;
    void removeEventMonitors();
    bool hasEventMonitors() const { return localMonitor_ != nullptr; }
    bool hasPendingClose() const { return pendingClose_.isLive(); }

    // The shell's teardown: cancels the delayed close, removes the monitors,
    // hides the panels, removes the bar and the item, ends the observations.
    void teardown();

    const std::vector<Entry>& entries() const { return entries_; }
    double itemW() const { return itemW_; }
    double liveW() const { return liveW_; }
    double liveSegmentWidth() const;
    std::size_t visibleItemCount() const;
    double totalItemWidth() const;
    KSBarView* barView() const { return barView_; }
    ui::QtStatusItem* statusItem() const { return statusItem_.get(); }
    // The window that holds the bar (the strip), null after teardown.
    QWidget* barWindow() const;
    ui::FloatingPanel* panel(std::size_t index) const { return panels_.at(index).get(); }
    std::size_t panelCount() const { return panels_.size(); }
    int panelLevel(std::size_t index) const { return levels_.at(index); }
    const std::shared_ptr<ui::Menu>& menu() const { return menu_; }
    // The controller that opened the latest panel, if it still exists.
    static std::shared_ptr<StatusItemController> activeController();

private:
    void setUp();
    void setupBarView();
    void createPanels();
    void ensurePanelContent(std::size_t index);
    void hidePanel(std::size_t index);
    void installEventMonitors();
    void scheduleClose();
    void cancelPendingClose();
    void updateTrayIcon(const KSBarView::Segment& live);

    std::vector<Entry> entries_;
    std::unique_ptr<ui::QtStatusItem> statusItem_;
    KSBarView* barView_ = nullptr;  // owned by the strip of the status item
    std::vector<std::unique_ptr<ui::FloatingPanel>> panels_;
    std::vector<int> levels_;
    std::unique_ptr<ui::LocalEventMonitor> localMonitor_;
    std::unique_ptr<QObject> globalMonitor_;  // holds the activation connection
    std::vector<Subscription> cancellables_;
    bool isClosingAll_ = false;
    std::function<void()> onSettings_;
    double itemW_ = 0;
    double liveW_ = 0;
    std::shared_ptr<KSLiveMIDIState> liveState_;
    Services services_;
    std::shared_ptr<ui::Menu> menu_;
    ui::Cancellable pendingClose_;
};

}  // namespace qv::kestrul
