// StatusItem over QSystemTrayIcon. Where the desktop has no tray the item is
// unavailable: that is logged once and every call does nothing.
//
// The strip: a small frameless window, on top and out of the taskbar, that
// holds the item's whole content (a status bar of several segments). With a
// tray it is shown beside the icon when the icon is activated; without one
// it stays shown at the top right of the primary screen, so an item that the
// user switched on never vanishes.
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
    // Pixels between a strip shown alone and the screen's right edge.
    static constexpr int kStripEdgeGap = 4;

    QtStatusItem(QtMenuPresenter& menus, const QIcon& icon, QObject* parent = nullptr);
    ~QtStatusItem() override;

    bool isAvailable() const override { return tray_ != nullptr; }
    void setToolTip(const std::string& text) override;
    void setMenu(std::shared_ptr<Menu> menu) override;
    void setOnClick(std::function<void(Rect)> handler) override;
    void setVisible(bool visible) override;

    void setIcon(const QIcon& icon);

    // The strip's content; the strip owns it and takes its size.
    void setStripContent(QWidget* content);
    QWidget* strip() const;
    // Sizes the strip to its content, keeps it in place (right-aligned where
    // it sits at the screen's right edge) and, without a tray, shows it.
    void updateStrip();
    // Shows the strip beside the icon (or at the top right without a tray).
    void showStrip();
    void hideStrip();

private:
    QtMenuPresenter& menus_;
    QSystemTrayIcon* tray_ = nullptr;  // owned by this object
    QPointer<QMenu> menu_;
    std::unique_ptr<QWidget> strip_;
    QWidget* stripContent_ = nullptr;
    std::function<void(Rect)> onClick_;
};

}  // namespace qv::ui
