#include "platform/ui/QtStatusItem.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "platform/log/SystemLog.h"
#include "platform/ui/QtMenuPresenter.h"

namespace qv::ui {

QtStatusItem::QtStatusItem(QtMenuPresenter& menus, const QIcon& icon, QObject* parent)
    : QObject(parent), menus_(menus) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        SystemLog("com.velmorra.quorvane", "StatusItem").notice("no system tray on this desktop; no status item");
        return;
    }
    tray_ = new QSystemTrayIcon(icon, this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger || !onClick_) return;
        const QRect g = tray_->geometry();
        onClick_(Rect{{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}});
    });
}

QtStatusItem::~QtStatusItem() {
    if (menu_) menu_->deleteLater();
}

void QtStatusItem::setToolTip(const std::string& text) {
    if (tray_) tray_->setToolTip(QString::fromStdString(text));
}

void QtStatusItem::setMenu(std::shared_ptr<Menu> menu) {
    if (!tray_) return;
    if (menu_) menu_->deleteLater();
    menu_ = menu ? menus_.makeMenu(std::move(menu), nullptr) : nullptr;
    tray_->setContextMenu(menu_);
}

void QtStatusItem::setOnClick(std::function<void(Rect)> handler) {
    onClick_ = std::move(handler);
}

void QtStatusItem::setVisible(bool visible) {
    if (tray_) tray_->setVisible(visible);
}

void QtStatusItem::setIcon(const QIcon& icon) {
    if (tray_) tray_->setIcon(icon);
}

}  // namespace qv::ui
