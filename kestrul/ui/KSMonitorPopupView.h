// KSMonitorPopupView: the content of a device's floating panel. From top to
// bottom: a header with the activity dot, the device name and the pin,
// dashboard, table and clear buttons; the live dashboard; the message table
// with its badge of rows that arrived while it was frozen; the detail cards
// of the selected rows; and a footer with the counts. It owns the selection
// and the jump request, and redraws in one coalesced refresh after any
// published property of its device state changes. HeaderButton is the small
// square button of the header.
#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestrul/ui/KSMessageTableCoordinator.h"
#include "platform/base/Observable.h"
#include "platform/ui/Painter.h"
#include "platform/ui/core/CoalescedTask.h"

namespace qv::ui {
class MenuPresenter;
class Pasteboard;
class Scheduler;
}  // namespace qv::ui

namespace qv::kestrul {

class KSDeviceState;
class KSDashboardSection;
class KSDetailSection;
class KSMessageTableView;
class KSPaintedView;

class HeaderButton : public QAbstractButton {
    Q_OBJECT
public:
    HeaderButton(std::string icon, bool isToggled, std::optional<ui::Color> tint, bool alwaysTinted,
                 std::function<void()> action, QWidget* parent = nullptr);
    void set(std::string icon, bool isToggled);

    const std::string& icon() const { return icon_; }
    bool isToggled() const { return toggled_; }
    ui::Color symbolColor() const;
    ui::Color backgroundColor() const;
    void draw(ui::Painter& p) const;
    QSize sizeHint() const override { return {22, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string icon_;
    bool toggled_;
    std::optional<ui::Color> tint_;
    bool alwaysTinted_;
    std::function<void()> action_;
};

// The badge of new rows over the table.
class KSNewRowsBadge : public QAbstractButton {
    Q_OBJECT
public:
    explicit KSNewRowsBadge(QWidget* parent = nullptr);
    void setCount(std::int64_t missed);
    const std::string& label() const { return label_; }
    QSize sizeHint() const override;
    void draw(ui::Painter& p) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string label_;
};

class KSMonitorPopupView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 528;
    static constexpr int kPanelHeight = 520;

    struct Services {
        ui::Scheduler& mainQueue;
        ui::Pasteboard& pasteboard;
        ui::MenuPresenter* menus = nullptr;  // the table's context menu; may be null
    };

    KSMonitorPopupView(std::shared_ptr<KSDeviceState> state, std::function<void()> onDetach, KSSelection selected,
                       bool scrollToBottom, Services services, QWidget* parent = nullptr);
    ~KSMonitorPopupView() override;

    // Re-reads the state now (otherwise once per turn after a change).
    void refresh();
    void clearAll();

    const KSSelection& selected() const { return selected_; }
    bool scrollToBottom() const { return scrollToBottom_; }
    std::vector<KSMessage> currentSelectedMessages() const;

    HeaderButton* pinButton() const { return buttons_[0]; }
    HeaderButton* dashboardButton() const { return buttons_[1]; }
    HeaderButton* tableButton() const { return buttons_[2]; }
    HeaderButton* clearButton() const { return buttons_[3]; }
    // Null while not shown.
    KSDashboardSection* dashboardSection() const;
    KSMessageTableView* table() const { return table_; }
    KSNewRowsBadge* badge() const;
    KSDetailSection* detailSection() const { return detail_; }
    std::string footerCountText() const;
    std::string footerSelectionText() const;  // empty without a selection
    KSPaintedView* header() const { return header_; }
    KSPaintedView* footer() const { return footer_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRefresh();
    KSMessageTableValue tableValue();
    void layoutBadge();
    void setSelected(KSSelection selected);

    std::shared_ptr<KSDeviceState> state_;
    std::function<void()> onDetach_;  // kept, never called
    KSSelection selected_;
    bool scrollToBottom_;
    Services services_;
    std::vector<Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ui::CoalescedTask refreshTask_{[this]() -> ui::Scheduler& { return services_.mainQueue; }, [this] { refresh(); }};

    KSPaintedView* header_ = nullptr;
    std::vector<HeaderButton*> buttons_;
    QWidget* dashboardArea_ = nullptr;
    KSDashboardSection* dashboard_ = nullptr;
    QWidget* tableArea_ = nullptr;
    KSMessageTableView* table_ = nullptr;
    KSNewRowsBadge* badge_ = nullptr;
    QWidget* detailArea_ = nullptr;
    KSDetailSection* detail_ = nullptr;
    KSPaintedView* footer_ = nullptr;
    QWidget* border_ = nullptr;
};

}  // namespace qv::kestrul
