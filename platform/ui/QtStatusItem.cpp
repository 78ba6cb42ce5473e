/*
 * Puts an item in the system tray or, on a desktop without one, keeps its content on screen in a
 * small window. The constructor decides once: tray_ stays null when no tray is found, and the
 * tooltip, menu, icon and visibility setters then have no effect. The strip works either way,
 * built on the first setStripContent(). A click on the tray icon toggles the strip first and then
 * calls the handler with the icon's rectangle.
 */
#include "platform/ui/QtStatusItem.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

#include "platform/log/SystemLog.h"
#include "platform/ui/QtMenuPresenter.h"

namespace qv::ui {

QtStatusItem::QtStatusItem(QtMenuPresenter& menus, const QIcon& icon, QObject* parent)
    : QObject(parent), menus_(menus) {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Said once per process: a program rebuilds its item many times.
        static bool said = false;
        if (!said) {
            said = true;
            SystemLog("com.velmorra.quorvane", "StatusItem")
                .notice("the desktop has no system tray; the status item stays shown as a strip at the top right");
        }
        return;
    }
    tray_ = new QSystemTrayIcon(icon, this);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        if (stripContent_) {
            if (strip_->isVisible()) {
                hideStrip();
            } else {
                showStrip();
            }
        }
        if (!onClick_) return;
        const QRect g = tray_->geometry();
        onClick_(Rect{{double(g.x()), double(g.y())}, {double(g.width()), double(g.height())}});
    });
}

QtStatusItem::~QtStatusItem() {
    if (menu_) menu_->deleteLater();
}

void QtStatusItem::setStripContent(QWidget* content) {
    if (!strip_) {
        strip_ = std::make_unique<QWidget>(
            nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        strip_->setObjectName("status_item_strip");
        strip_->setAttribute(Qt::WA_ShowWithoutActivating);
        strip_->setAutoFillBackground(true);
        QPalette dark = strip_->palette();
        dark.setColor(QPalette::Window, QColor(36, 36, 38));
        strip_->setPalette(dark);
        auto* layout = new QHBoxLayout(strip_.get());  // owned by the strip
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    if (stripContent_) delete stripContent_;
    stripContent_ = content;
    if (content) strip_->layout()->addWidget(content);
    updateStrip();
}

QWidget* QtStatusItem::strip() const {
    return strip_.get();
}

void QtStatusItem::updateStrip() {
    if (!strip_ || !stripContent_) return;
    const QSize size = stripContent_->size().expandedTo(QSize(1, 1));
    const bool shown = strip_->isVisible();
    // Read before setFixedSize(), which keeps the left edge. A 120-wide strip at x = 1316 has
    // right() 1435; grown to 200 it moves to 1435 + 1 - 200 = 1236, so right() is 1435 again.
    const QRect before = strip_->geometry();
    strip_->setFixedSize(size);
    // Without a tray a hidden strip comes back here, even after hideStrip(); with one it is only
    // resized.
    if (!tray_ && !shown) {
        showStrip();
    } else if (shown && before.width() != size.width()) {
        // Grows or shrinks to the left, so its right edge stays put.
        strip_->move(before.right() + 1 - size.width(), before.top());
    }
}

void QtStatusItem::showStrip() {
    if (!strip_) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1440, 900);
    // A few pixels in from the edge, which a screen's frame or rounded
    // corner may hide: the last segment's glyph sits one point inside it.
    QPoint at(area.right() + 1 - kStripEdgeGap - strip_->width(), area.top());
    if (tray_) {
        const QRect icon = tray_->geometry();
        if (icon.isValid()) {
            if (QScreen* s = QGuiApplication::screenAt(icon.center())) area = s->availableGeometry();
            // Beside the icon, on the side with room, level with it.
            const int left = icon.left() - strip_->width();
            // The left side is preferred: with the area starting at 0, an icon at x = 1300 puts a
            // 120-wide strip at 1180, while one at x = 50 would give -70, so the strip goes to its
            // right.
            at = QPoint(left >= area.left() ? left : icon.right() + 1, icon.top());
            // The inner max() keeps the upper bound from falling below the lower one when the
            // strip is taller than the area, which std::clamp does not allow.
            at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - strip_->height())));
        }
    }
    strip_->move(at);
    strip_->show();
    strip_->raise();
}

void QtStatusItem::hideStrip() {
    if (strip_) strip_->hide();
}

void QtStatusItem::setToolTip(const std::string& text) {
    if (tray_) tray_->setToolTip(QString::fromStdString(text));
}

void QtStatusItem::setMenu(std::shared_ptr<Menu> menu) {
    if (!tray_) return;
    if (menu_) menu_->deleteLater();
    // setContextMenu() does not take ownership, so menu_ is kept for deletion. deleteLater()
    // leaves the old menu alive until the tray has let go of it; a null model clears the tray's
    // menu.
    menu_ = menu ? menus_.makeMenu(std::move(menu), nullptr) : nullptr;
    tray_->setContextMenu(menu_);
}

void QtStatusItem::setOnClick(std::function<void(Rect)> handler) {
    onClick_ = std::move(handler);
}

// A new QSystemTrayIcon starts hidden, so the icon needs a call with true to appear; the strip is
// not touched.
void QtStatusItem::setVisible(bool visible) {
    if (tray_) tray_->setVisible(visible);
}

void QtStatusItem::setIcon(const QIcon& icon) {
    if (tray_) tray_->setIcon(icon);
}

}  // namespace qv::ui
