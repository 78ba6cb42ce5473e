// StatusItem over QSystemTrayIcon. Where the desktop has no tray the item is
// unavailable: that is logged once and every call does nothing.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>

#include <memory>

#include "platform/ui/core/StatusItem.h"

class QMenu;
class QSystemTrayIcon;

namespace qv::ui {

class QtMenuPresenter;

class QtStatusItem : public QObject, public StatusItem {
    Q_OBJECT
public:
    QtStatusItem(QtMenuPresenter& menus, const QIcon& icon, QObject* parent = nullptr);
    ~QtStatusItem() override;

    bool isAvailable() const override { return tray_ != nullptr; }
    void setToolTip(const std::string& text) override;
    void setMenu(std::shared_ptr<Menu> menu) override;
    void setOnClick(std::function<void(Rect)> handler) override;
    void setVisible(bool visible) override;

    void setIcon(const QIcon& icon);

private:
    QtMenuPresenter& menus_;
    QSystemTrayIcon* tray_ = nullptr;  // owned by this object
    QPointer<QMenu> menu_;
    std::function<void(Rect)> onClick_;
};

}  // namespace qv::ui
