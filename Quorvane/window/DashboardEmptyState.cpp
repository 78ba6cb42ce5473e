/*
 * Centres a symbol and a hint label between two equal stretches, and swaps the hint between two
 * fixed texts when told whether messages have arrived.
 */
#include "Quorvane/window/DashboardEmptyState.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Quorvane/monitor/view/MonitorViewSupport.h"
#include "platform/ui/Theme.h"

namespace qv::window {

DashboardEmptyState::DashboardEmptyState(QWidget* parent) : QWidget(parent) {
    setObjectName("dashboard-empty");
    auto* v = new QVBoxLayout(this);
    v->setSpacing(8);
    v->addStretch(1);
    auto* symbol = new monitor::PaintedBox(
        [](ui::Painter& p, ui::Rect r) { p.drawSymbol("pianokeys", r, ui::Theme::tertiaryLabel()); }, this);
    symbol->setObjectName("pianokeys");
    symbol->setFixedSize(28, 24);
    v->addWidget(symbol, 0, Qt::AlignHCenter);
    label_ = monitor::makeLabel(message, ui::Font::system(12), ui::Theme::secondaryLabel(), this);
    v->addWidget(label_, 0, Qt::AlignHCenter);
    v->addStretch(1);
}

void DashboardEmptyState::setMessagesArrived(bool arrived) {
    // The label is built with the first text and arrived_ starts false, so an initial call with
    // false has nothing to change.
    if (arrived == arrived_) return;
    arrived_ = arrived;
    label_->setText(arrived ? noKeysHeldMessage : message);
}

}  // namespace qv::window
