/*
 * Runs the strip of device segments and the panel that opens under each. State changes of the
 * devices, the live state and the icon settings all lead to refreshSegments, which rebuilds the
 * segments, the strip's size and the tray icon. A click on a segment opens or closes its panel,
 * and event monitors schedule a delayed close on clicks elsewhere unless a visible panel is
 * pinned. Entries, panels and levels are parallel lists sharing one index. Callbacks kept by
 * others hold the controller weakly, so they do nothing once it is gone.
 */
#include "kestrul/ui/StatusItemController.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "kestrul/core/AbbreviatedDeviceName.h"
#include "kestrul/core/KSDeviceState.h"
#include "kestrul/core/KSLiveMIDIState.h"
#include "kestrul/core/KSSettings.h"
#include "kestrul/core/KSWorkspace.h"
#include "kestrul/ui/KSMonitorPopupView.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/text/Graphemes.h"
#include "platform/ui/FloatingPanel.h"
#include "platform/ui/LocalEventMonitor.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/QtStatusItem.h"
#include "platform/ui/core/Events.h"
#include "platform/ui/core/Menu.h"

namespace qv::kestrul {

namespace {

// The controller whose panel is open. Being weak, it keeps no controller alive and reads as null
// after one is destroyed.
std::weak_ptr<StatusItemController> gActiveController;

std::string firstCharacters(std::string_view text, std::size_t count) {
    // Counts graphemes, not bytes, so an accented letter or an emoji is not cut in half.
    return std::string(text::graphemePrefix(text, count));
}

// Nothing to tell: no text, and either no symbol or the "ear" one. liveSegmentWidth then uses the
// narrow width.
bool isIdleLook(const KSLiveMIDIState& live) {
    const auto& symbol = live.symbolName().get();
    return live.displayText().get().empty() && (!symbol || *symbol == "ear");
}

}  // namespace

// On a 1440 screen the budget is 504, of which the live segment takes 70.56 and leaves 433.44.
// Three devices would get 144 each and are held to 44, 15 get about 28.9, and 30 end at the lower
// limit of 24.
KSItemWidths computeItemWidths(std::size_t count, std::optional<double> screenWidth) {
    const double budget = screenWidth.value_or(1440.0) * 0.35;
    const double liveW = std::min(std::max(budget * 0.14, 70.0), 90.0);
    const double rest = budget - liveW;
    const double n = static_cast<double>(count);
    // The divisor is at least 1, so an empty list does not divide by zero and comes out at the
    // upper limit.
    double itemW = std::max(n * 24, rest) / std::max(n, 1.0);
    itemW = std::max(std::min(itemW, 44.0), 24.0);
    return {itemW, liveW};
}

std::shared_ptr<StatusItemController> StatusItemController::create(std::vector<Entry> entries,
                                                                   std::shared_ptr<KSLiveMIDIState> liveState,
                                                                   std::function<void()> onSettings,
                                                                   Services services) {
    auto controller = std::make_shared<StatusItemController>(Token{}, std::move(entries), std::move(liveState),
                                                             std::move(onSettings), std::move(services));
    // A separate step, because setUp needs weak_from_this and shared_from_this, which do not work
    // until a shared_ptr owns the object.
    controller->setUp();
    return controller;
}

StatusItemController::StatusItemController(Token, std::vector<Entry> entries,
                                           std::shared_ptr<KSLiveMIDIState> liveState, std::function<void()> onSettings,
                                           Services services)
    : entries_(std::move(entries)),
      onSettings_(std::move(onSettings)),
      liveState_(std::move(liveState)),
      services_(std::move(services)) {
    // A width given in the services wins over the primary screen's; with neither,
    // computeItemWidths assumes 1440. The widths are worked out once, here, and are not updated
    // when the screen changes.
    std::optional<double> screenWidth = services_.screenWidth;
    if (QScreen* screen = QGuiApplication::primaryScreen(); screen && !screenWidth)
        screenWidth = screen->geometry().width();
    const auto widths = computeItemWidths(entries_.size(), screenWidth);
    itemW_ = widths.itemW;
    liveW_ = widths.liveW;
}

StatusItemController::~StatusItemController() {
    // Covers a controller that is dropped without teardown.
    cancelPendingClose();
    removeEventMonitors();
}

std::shared_ptr<StatusItemController> StatusItemController::activeController() {
    return gActiveController.lock();
}

void StatusItemController::setUp() {
    statusItem_ = std::make_unique<ui::QtStatusItem>(services_.trayMenus, QIcon());
    setupBarView();
    // The panels must exist before the observers below, since setPinned looks them up by index.
    createPanels();

    std::weak_ptr<StatusItemController> weak = weak_from_this();
    auto self = shared_from_this();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& state = entries_[i].state;
        cancellables_.push_back(observe<bool, StatusItemController>(
            state->isActive(), self, [](StatusItemController& c, const bool&) { c.refreshSegments(); }));
        // The index is captured by value and stays valid because entries and panels keep their
        // order.
        cancellables_.push_back(observe<bool, StatusItemController>(
            state->isPinned(), self,
            [i](StatusItemController& c, const bool& pinned) { c.setPinned(static_cast<int>(i), pinned); }));
    }
    // Posted on any thread in principle; the refresh runs on the main loop.
    auto& center = NotificationCenter::defaultCenter();
    const auto id =
        center.addObserver(std::string(kIconConfigChangedNotification), nullptr, [weak](const Notification&) {
            // The weak pointer is checked on the main loop, when the refresh runs, as the
            // controller may have gone since the post.
            runtime::RunLoop::main()->post([weak] {
                if (auto c = weak.lock()) c->refreshSegments();
            });
        });
    // Kept with the other subscriptions, so clearing the list in teardown removes this observer
    // too.
    cancellables_.emplace_back([id] { NotificationCenter::defaultCenter().removeObserver(id); });

    // Generic in its second parameter, so one lambda serves the text, the symbol and the two
    // flags.
    auto refresh = [](StatusItemController& c, const auto&) { c.refreshSegments(); };
    cancellables_.push_back(observe<std::string, StatusItemController>(liveState_->displayText(), self, refresh));
    cancellables_.push_back(
        observe<std::optional<std::string>, StatusItemController>(liveState_->symbolName(), self, refresh));
    cancellables_.push_back(observe<bool, StatusItemController>(liveState_->isActive(), self, refresh));
    cancellables_.push_back(observe<bool, StatusItemController>(liveState_->isConnected(), self, refresh));

    // The controller owns the menu, so actions holding it strongly would make a cycle and neither
    // would be freed.
    menu_ = std::make_shared<ui::Menu>();
    menu_->addAction("Open Quorvane\u2026", [weak] {
        if (auto c = weak.lock()) c->openQuorvane();
    });
    menu_->addAction("Settings\u2026", [weak] {
        if (auto c = weak.lock()) c->openSettings();
    });
    menu_->addSeparator();
    menu_->addAction(
        "Quit Kestrul",
        [weak] {
            if (auto c = weak.lock()) c->quitApp();
        },
        ui::command(ui::keycode::q));
    statusItem_->setMenu(menu_);
}

void StatusItemController::setupBarView() {
    barView_ = new KSBarView();  // owned by the strip from the next line on
    statusItem_->setStripContent(barView_);
    std::weak_ptr<StatusItemController> weak = weak_from_this();
    barView_->onLeftClick = [weak](int index) {
        if (auto c = weak.lock()) c->handleItemClick(index);
    };
    barView_->onRightClick = [weak] {
        if (auto c = weak.lock()) c->showMenu();
    };
    std::string tip = "Kestrul";
    // Gives "Kestrul: A, B" for two devices and plain "Kestrul" for none.
    for (std::size_t i = 0; i < entries_.size(); ++i) tip += (i ? ", " : ": ") + entries_[i].state->name();
    statusItem_->setToolTip(tip);
    refreshSegments();
}

// The panels start without content; ensurePanelContent fills one when it is opened.
void StatusItemController::createPanels() {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        auto panel = std::make_unique<ui::FloatingPanel>(QSize(kPanelWidth, kPanelHeight));
        panel->setObjectName(QString::fromStdString("ks_panel_" + std::to_string(i)));
        panels_.push_back(std::move(panel));
        levels_.push_back(kPopUpLevel);
    }
}

double StatusItemController::liveSegmentWidth() const {
    return isIdleLook(*liveState_) ? kIdleLiveWidth : liveW_;
}

std::size_t StatusItemController::visibleItemCount() const {
    const auto n = static_cast<long>(std::floor((kMaxItemWidth - liveSegmentWidth()) / itemW_));
    // When not all fit, one place is given up for the "+N" segment: room for 5 with 8 devices
    // shows 4. The inner maximum keeps one device visible even where there is room for none.
    const auto count = static_cast<long>(entries_.size());
    if (std::max(n, 1L) < count) return static_cast<std::size_t>(std::max(n, 2L) - 1);
    return entries_.size();
}

double StatusItemController::totalItemWidth() const {
    const std::size_t visible = visibleItemCount();
    double w = liveSegmentWidth() + itemW_ * static_cast<double>(visible);
    if (visible < entries_.size()) w += kOverflowWidth;
    // The cap holds the strip to its maximum even when the one guaranteed device and the overflow
    // segment need more.
    return std::min(w, kMaxItemWidth);
}

void StatusItemController::refreshSegments() {
    // The bar is null after teardown, and late notifications end here.
    if (!barView_) return;
    // Labels follow the item width: 44 allows 4 characters, 30 allows 3 and 24 allows 2.
    const std::size_t maxChars = itemW_ >= 36 ? 4 : itemW_ >= 28 ? 3 : 2;
    const bool pills = services_.settings.globalPillsMode();
    const std::size_t visible = visibleItemCount();
    std::vector<std::string> labels;
    std::vector<bool> custom;
    for (std::size_t i = 0; i < visible; ++i) {
        const std::string text = services_.settings.iconConfig(entries_[i].iconKey).text;
        // Remembers which labels the user chose, as the clash check below must leave them alone.
        custom.push_back(!text.empty());
        labels.push_back(firstCharacters(
            text.empty() ? abbreviatedDeviceName(entries_[i].state->name()) : firstCharacters(text, 4), maxChars));
    }
    // Two devices whose names shorten alike ("Virtual Input 1", "Virtual
    // Output 1") take their names' initials instead; labels the user typed stay.
    std::vector<std::string> shown = labels;
    // Compares with the untouched labels, not with the ones being changed, so both devices of a
    // clash get initials whatever their order. Devices with the very same name keep the same
    // label.
    for (std::size_t i = 0; i < visible; ++i) {
        if (custom[i]) continue;
        for (std::size_t j = 0; j < visible; ++j)
            if (j != i && labels[j] == labels[i] && entries_[j].state->name() != entries_[i].state->name()) {
                shown[i] = firstCharacters(initialledDeviceName(entries_[i].state->name()), maxChars);
                break;
            }
    }
    std::vector<KSBarView::Segment> segments;
    for (std::size_t i = 0; i < visible; ++i) {
        const auto& entry = entries_[i];
        KSBarView::Segment s;
        s.label = shown[i];
        s.isActive = entry.state->isActive().get();
        s.isPill = pills;
        s.isConnected = entry.isConnected;
        s.width = itemW_;
        // Hands the entry's index back through onLeftClick to handleItemClick.
        s.clickIndex = static_cast<int>(i);
        segments.push_back(std::move(s));
    }
    // With 8 devices and 4 visible this reads "+4".
    if (visible < entries_.size()) {
        KSBarView::Segment s;
        s.label = "+" + std::to_string(entries_.size() - visible);
        s.width = kOverflowWidth;
        segments.push_back(std::move(s));
    }
    KSBarView::Segment live;
    live.label = firstCharacters(liveState_->displayText().get(), 10);
    live.symbolName = liveState_->symbolName().get();
    live.symbolFallback = liveState_->symbolFallback().get();
    live.isActive = liveState_->isActive().get();
    live.isConnected = liveState_->isConnected().get();
    live.width = liveSegmentWidth();
    // Copied, not moved, because updateTrayIcon still needs it below.
    segments.push_back(live);

    const int w = static_cast<int>(std::lround(totalItemWidth()));
    // The size is set only when it differs, so a mere change of colour or text does not resize the
    // strip.
    if (barView_->width() != w || barView_->height() != kBarThickness) barView_->setFixedSize(w, kBarThickness);
    barView_->setSegments(std::move(segments));
    statusItem_->updateStrip();
    updateTrayIcon(live);
}

void StatusItemController::updateTrayIcon(const KSBarView::Segment& live) {
    if (!statusItem_->isAvailable()) return;
    // Disconnected devices do not count, even if their state still says active.
    const bool anyActive = std::any_of(entries_.begin(), entries_.end(),
                                       [](const Entry& e) { return e.isConnected && e.state->isActive().get(); });
    KSBarView::Segment icon = live;
    if (anyActive) {  // the accent pill while a watched device sends
        icon.isPill = true;
        icon.isActive = true;
        icon.isConnected = true;
    }
    constexpr int side = 22;
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is turned into an icon; a pixmap
        // should not be used while it is being painted on.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        ui::QtPainter p(painter);
        KSBarView::drawSegmentAlone(p, icon, side);
    }
    statusItem_->setIcon(QIcon(pixmap));
}

QWidget* StatusItemController::barWindow() const {
    return barView_ ? barView_->window() : nullptr;
}

void StatusItemController::handleItemClick(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return;
    const auto& entry = entries_[static_cast<std::size_t>(index)];
    if (!entry.isConnected) return;
    // A press on the strip counts as outside the panels in handleLocalClick. The close it
    // scheduled would otherwise shut the panel that this click opens.
    cancelPendingClose();
    // A second click on the segment closes its panel, and a pin does not prevent that.
    if (panels_[static_cast<std::size_t>(index)]->isVisible()) {
        entry.state->setIsPinned(false);
        closeAll();
        return;
    }
    showPanel(index);
    services_.workspace.post(kItemClickedNotification, entry.iconKey);
}

void StatusItemController::hidePanel(std::size_t index) {
    panels_[index]->hide();
    // Dropping the content means the next opening builds a new popup with an empty selection.
    panels_[index]->setContent(nullptr);
}

void StatusItemController::showPanel(int index) {
    QWidget* strip = barWindow();
    if (!strip || !strip->isVisible()) return;
    const auto i = static_cast<std::size_t>(index);
    // Panels of another controller are closed first, so that two controllers do not have panels
    // open together.
    if (auto other = gActiveController.lock(); other && other.get() != this) other->closeAll();
    gActiveController = weak_from_this();
    // The other panels are hidden even when pinned, but their pin flag is left as it was.
    for (std::size_t j = 0; j < panels_.size(); ++j) {
        if (j == i) continue;
        hidePanel(j);
        entries_[j].state->setPanelVisible(false);
    }
    ensurePanelContent(i);

    // Centred under the segment, hanging from the strip; above it where the
    // screen ends below, and kept within the screen sideways.
    const QRect bar = strip->geometry();
    // With the strip at 1000 and items 44 wide, index 1 has its middle at 1066, and the panel
    // starts half its width to the left. QRect's bottom() is the last row inside, hence the + 1.
    QPoint at(static_cast<int>(std::lround(bar.left() + (index + 0.5) * itemW_ - kPanelWidth / 2.0)), bar.bottom() + 1);
    if (QScreen* screen = QGuiApplication::screenAt(bar.center())) {
        const QRect area = screen->availableGeometry();
        if (at.y() + kPanelHeight > area.bottom() + 1) at.setY(bar.top() - kPanelHeight);
        // The inner maximum keeps the upper bound from falling below the lower one on a screen
        // narrower than the panel, which std::clamp does not allow.
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - kPanelWidth)));
    }
    panels_[i]->showAt(at);
    entries_[i].state->setPanelVisible(true);
    // Removed first, so that opening one panel after another does not leave two sets of monitors.
    removeEventMonitors();
    installEventMonitors();
}

void StatusItemController::ensurePanelContent(std::size_t index) {
    auto& panel = *panels_[index];
    // A popup already in place is kept, and with it its selection.
    if (dynamic_cast<KSMonitorPopupView*>(panel.content())) return;
    auto popup = std::make_unique<KSMonitorPopupView>(
        entries_[index].state, [] {}, KSSelection{}, false,
        KSMonitorPopupView::Services{services_.mainQueue, services_.pasteboard, &services_.menus});
    panel.setContent(std::move(popup));
}

void StatusItemController::installEventMonitors() {
    std::weak_ptr<StatusItemController> weak = weak_from_this();
    localMonitor_ = std::make_unique<ui::LocalEventMonitor>(
        std::initializer_list<QEvent::Type>{QEvent::MouseButtonPress}, [weak](QObject* receiver, QEvent* event) {
            auto* widget = qobject_cast<QWidget*>(receiver);
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (!widget || !(mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton)) return false;
            // Passes the top-level window, so a click on a widget deep inside a panel is
            // recognised as the panel's.
            if (auto c = weak.lock()) c->handleLocalClick(widget->window());
            return false;  // always passed on
        });
    // Clicks in other programs are not seen on this desktop; the helper losing
    // activation to a window not its own stands for them.
    globalMonitor_ = std::make_unique<QObject>();
    // The monitor object is the connection's context, so resetting it is enough to disconnect.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, globalMonitor_.get(),
                     [weak](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive) return;
                         if (auto c = weak.lock()) c->handleOutsideClick();
                     });
}

void StatusItemController::removeEventMonitors() {
    globalMonitor_.reset();
    if (localMonitor_) {
        // Stopped at once, so no more events arrive, while the deletion waits for the event loop.
        localMonitor_->stop();
        localMonitor_.release()->deleteLater();  // may be inside its own handler
    }
}

void StatusItemController::scheduleClose() {
    // A new click starts the delay again, so no more than one close is pending.
    cancelPendingClose();
    std::weak_ptr<StatusItemController> weak = weak_from_this();
    pendingClose_ = services_.mainQueue.after(kCloseDelay, [weak] {
        if (auto c = weak.lock()) c->closeAll();
    });
}

void StatusItemController::cancelPendingClose() {
    pendingClose_.cancel();
    pendingClose_ = {};
}

// The flag alone is not enough: showPanel can hide a pinned panel without unpinning it.
bool StatusItemController::hasPinnedVisiblePanel() const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].state->isPinned().get() && panels_[i]->isVisible()) return true;
    return false;
}

void StatusItemController::handleOutsideClick() {
    if (hasPinnedVisiblePanel()) return;
    scheduleClose();
}

void StatusItemController::handleLocalClick(const QWidget* window) {
    // Clicks in the controller's own panels do not close them; the strip is not among these.
    for (const auto& panel : panels_)
        if (panel.get() == window) return;
    if (hasPinnedVisiblePanel()) return;
    scheduleClose();
}

void StatusItemController::closeAll() {
    cancelPendingClose();
    removeEventMonitors();
    // Unpinning below can call back into setPinned through the observers. The flag makes it
    // return, so it does not hide panels a second time in the middle of the loop.
    isClosingAll_ = true;
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        hidePanel(i);
        panels_[i]->setMovableByBackground(false);
        levels_[i] = kPopUpLevel;
        entries_[i].state->setPanelVisible(false);
        entries_[i].state->setIsPinned(false);
    }
    isClosingAll_ = false;
    // Another controller may have taken over since, and its entry must stay.
    if (gActiveController.lock().get() == this) gActiveController.reset();
}

void StatusItemController::setPinned(int index, bool pinned) {
    if (index < 0 || static_cast<std::size_t>(index) >= panels_.size() || isClosingAll_) return;
    const auto i = static_cast<std::size_t>(index);
    auto& panel = *panels_[i];
    if (pinned) {
        panel.setMovableByBackground(true);
        levels_[i] = kFloatingLevel;
        // A pinned panel stays open when the user clicks elsewhere, so there is nothing left to
        // watch for.
        if (panel.isVisible()) removeEventMonitors();
        return;
    }
    panel.setMovableByBackground(false);
    levels_[i] = kPopUpLevel;
    if (!panel.isVisible()) return;
    // Taking the pin out of an open panel closes it, rather than turning it back into an unpinned
    // one.
    hidePanel(i);
    entries_[i].state->setPanelVisible(false);
    // While another panel is open, the monitors and the active entry are still needed.
    for (const auto& p : panels_)
        if (p->isVisible()) return;
    removeEventMonitors();
    if (gActiveController.lock().get() == this) gActiveController.reset();
}

void StatusItemController::showMenu() {
    QWidget* strip = barWindow();
    if (!strip) return;
    const QRect g = strip->geometry();
    services_.menus.popUp(menu_, g.left(), g.bottom() + 1);
}

void StatusItemController::openSettings() {
    if (onSettings_) onSettings_();
}

void StatusItemController::quitApp() {
    if (services_.quit) services_.quit();
}

void StatusItemController::openQuorvane() {
    auto& workspace = services_.workspace;
    // Brings a running application to the front and starts one only when none runs.
    if (workspace.isMainApplicationRunning()) {
        workspace.activateMainApplication();
        return;
    }
    (void)workspace.launchMainApplication();
}

void StatusItemController::teardown() {
    cancelPendingClose();
    removeEventMonitors();
    for (std::size_t i = 0; i < panels_.size(); ++i) panels_[i]->hide();
    if (statusItem_) {
        // The pointer is cleared right after the bar is deleted. The observers go last, and a
        // refresh they trigger before then stops at the null check in refreshSegments, before it
        // reaches the status item.
        statusItem_->setStripContent(nullptr);  // deletes the bar
        barView_ = nullptr;
        statusItem_.reset();
    }
    cancellables_.clear();
}

}  // namespace qv::kestrul
