/*
 * Draws a tab's options button and turns a click into a popped-up menu. The tab and the model are
 * held weakly, so `showMenu` locks them anew on each click. `update` exchanges the tab and the
 * rename callback in place, while the model and the presenter stay those given at construction.
 */
#include "Quorvane/window/TabMenuButton.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "Quorvane/window/TabOptionsMenu.h"
#include "platform/ui/AccessibilitySupport.h"
#include "platform/ui/QtPainter.h"
#include "platform/ui/core/Menu.h"

namespace qv::window {

TabMenuButton::TabMenuButton(std::shared_ptr<AppTab> tab, std::shared_ptr<ActivityViewModel> viewModel,
                             std::function<void()> beginRename, ui::MenuPresenter& menus, QWidget* parent)
    : QAbstractButton(parent),
      tab_(std::move(tab)),
      viewModel_(std::move(viewModel)),
      beginRename_(std::move(beginRename)),
      menus_(menus) {
    setFixedSize(16, 16);
    setCursor(Qt::ArrowCursor);
    setToolTip("Tab options");
    ui::setAccessibilityIdentifier(this, "tab-options-button");
    ui::setAccessibilityLabel(this, "Tab options");
    connect(this, &QAbstractButton::clicked, this, &TabMenuButton::showMenu);
}

TabMenuButton::~TabMenuButton() {
    // Cuts the click connection first, so that no signal sent during the base classes' teardown
    // reaches `showMenu`.
    disconnect(this, nullptr, this, nullptr);
    beginRename_ = nullptr;
}

void TabMenuButton::update(std::shared_ptr<AppTab> tab, std::function<void()> beginRename) {
    tab_ = std::move(tab);
    beginRename_ = std::move(beginRename);
}

void TabMenuButton::showMenu() {
    auto tab = tab_.lock();
    if (!tab) return;
    QPointer<TabMenuButton> weak(this);
    // Deferred: the menu has closed by the next loop turn.
    auto rename = [weak] {
        // `beginRename_` is read when the timer fires, so an `update` made in the meantime takes
        // effect.
        QTimer::singleShot(0, [weak] {
            if (weak && weak->beginRename_) weak->beginRename_();
        });
    };
    // A model that has gone gives null here; the menu still opens, but its toggle and export then
    // do nothing.
    auto menu = makeTabOptionsMenu(viewModel_.lock(), tab, rename);
    const QPoint at = mapToGlobal(QPoint(0, height() + 4));
    menus_.popUp(menu, at.x(), at.y());
}

void TabMenuButton::paintEvent(QPaintEvent*) {
    QPainter qp(this);
    qp.setRenderHint(QPainter::Antialiasing);
    ui::QtPainter p(qp);
    // Symbol at point size 10, scaled down into the 16-point frame.
    p.drawSymbol("line.3.horizontal", {{2, 2}, {12, 12}}, ui::Color::white(0.6));
}

}  // namespace qv::window
